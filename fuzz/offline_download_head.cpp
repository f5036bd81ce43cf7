// The head of a media answer as the download engine reads it: header lines
// ("Name: value") become the response's headers; the length, the
// Content-Range and the media identity are read from them. Any head gives
// values or nothing, never a failure; a range read back is consistent.

#include "fuzz_support.h"

#include "features/offline/data/offline_download_manager.h"
#include "features/offline/data/offline_download_transport.h"
#include "features/offline/domain/offline_media_metadata.h"

using namespace velorune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QList<std::pair<QString, QString>> fields;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0)
            fields.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    const OfflineHttpResponse response(206, fields, nullptr);
    for (const auto& [name, value] : response.headers())
        FUZZ_CHECK(name == name.toLower());

    const std::optional<qint64> length = response.contentLength();
    FUZZ_CHECK(!length || *length >= 0);

    const std::optional<OfflineContentRange> range =
        OfflineContentRange::tryParse(response.header(QStringLiteral("content-range")));
    if (range) {
        FUZZ_CHECK(range->start >= 0);
        FUZZ_CHECK(!range->total || *range->total > range->start, QString::number(range->start));
    }

    const OfflineMediaMetadata metadata = OfflineMediaMetadata::fromHeaders(response.headers());
    const std::optional<QString> sha = metadata.expectedSha256();
    FUZZ_CHECK(!sha || sha->size() == 64);
    return 0;
}
