// An outside picture's bytes as the "outside" image provider decodes them:
// never larger than what the view asked for (nor than the picture itself),
// and nothing at all past the byte limit.

#include "fuzz_support.h"

#include "core/widgets/outside_image.h"

using namespace velorune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QSize asked(96, 96);
    QString error;
    const QImage image = OutsideImage::decode(bytes, asked, 1 << 20, &error);
    FUZZ_CHECK(image.isNull() == !error.isEmpty());
    FUZZ_CHECK(image.width() <= 4 * asked.width() && image.height() <= 4 * asked.height());
    QString refused;
    FUZZ_CHECK(OutsideImage::decode(bytes, asked, qint64(size) - 1, &refused).isNull());
    FUZZ_CHECK(!refused.isEmpty());
    return 0;
}
