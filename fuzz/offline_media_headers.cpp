// The response headers of a media download, one "name: value" per line, as
// the transport hands them over (names in lower case). The metadata keeps
// trimmed, non-empty values; the SHA-256 the server promises is 64 lower-case
// hex digits; and the metadata as stored reads back the same.

#include "fuzz_support.h"

#include "core/util/text_codec.h"
#include "core/util/text_parse.h"
#include "features/offline/domain/offline_media_metadata.h"

#include <QJsonDocument>

#include <algorithm>

using namespace velorune;

namespace {

OfflineHttpHeaders headersOf(const QString& text)
{
    OfflineHttpHeaders headers;
    for (QString line : text.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        headers.append({line.left(colon).toLower(), line.mid(colon + 1)});
    }
    return headers;
}

void checkValue(const std::optional<QString>& value)
{
    FUZZ_CHECK(!value || (!value->isEmpty() && *value == trimText(*value)), *value);
}

bool isLowerHex64(const QString& text)
{
    if (text.size() != 64)
        return false;
    return std::all_of(text.cbegin(), text.cend(),
                       [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    const QString text = decodeUtf8Lenient(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    const OfflineMediaMetadata metadata = OfflineMediaMetadata::fromHeaders(headersOf(text));
    for (const auto& value : {metadata.eTag, metadata.digest, metadata.mediaVersion, metadata.contentType})
        checkValue(value);
    const std::optional<QString> expected = metadata.expectedSha256();
    FUZZ_CHECK(!expected || isLowerHex64(*expected), *expected);

    const QByteArray stored = metadata.toJson().toCompactJson();
    const OfflineMediaMetadata again = OfflineMediaMetadata::fromJson(QJsonDocument::fromJson(stored).object());
    FUZZ_CHECK(again == metadata, QString::fromUtf8(stored));
    FUZZ_CHECK(again.expectedSha256() == expected);
    return 0;
}
