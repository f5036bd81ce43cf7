// A renderer's SOAP answers to a status read: transport state, position and
// volume. The readers answer for any bytes. Their tag scanner stands in for
// a regular expression that is quadratic on some documents; on short inputs
// it must find the same text that expression does.

#include "fuzz_support.h"

#include "core/util/text_codec.h"
#include "core/util/text_parse.h"
#include "features/output_devices/data/dlna_protocol.h"

#include <QHash>
#include <QRegularExpression>

using namespace velorune;

namespace {

// The expression of one element, as the scanner is meant to match it.
const QRegularExpression& elementPattern(QStringView name)
{
    static QHash<QString, QRegularExpression> patterns;
    auto found = patterns.find(name.toString());
    if (found == patterns.end()) {
        const QString escaped = QRegularExpression::escape(name);
        found = patterns.insert(name.toString(),
                                QRegularExpression(QStringLiteral("<(?:\\w+:)?%1(?:\\s[^>]*)?>([\\s\\S]*?)</(?:\\w+:)?%1>")
                                                       .arg(escaped),
                                                   QRegularExpression::CaseInsensitiveOption));
    }
    return *found;
}

void checkAgainstPattern(const QString& text, QStringView name)
{
    const QRegularExpressionMatch match = elementPattern(name).match(text);
    const std::optional<QString> expected =
        match.hasMatch() ? std::optional(dlna::decodeXmlEntities(trimTextView(match.capturedView(1)))) : std::nullopt;
    const std::optional<QString> found = dlna::elementText(text, name);
    FUZZ_CHECK(found == expected, QStringLiteral("<%1>: scanned %2, expected %3")
                                      .arg(name, found.value_or(QStringLiteral("none")),
                                           expected.value_or(QStringLiteral("none"))));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    const QByteArrayView answer(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)dlna::readTransportState(answer);
    (void)dlna::readPositionInfo(answer);
    if (const std::optional<int> volume = dlna::readCurrentVolume(answer)) {
        const std::optional<QString> text = dlna::elementText(decodeUtf8Lenient(answer), u"CurrentVolume");
        FUZZ_CHECK(text && parseIntText(*text) == *volume);
    }
    // The expression's backtracking makes long inputs slow, and says nothing
    // more about the scanner.
    if (size <= 4096) {
        const QString text = decodeUtf8Lenient(answer);
        for (const QStringView name : {u"CurrentTransportState", u"RelTime", u"TrackDuration", u"CurrentVolume"})
            checkAgainstPattern(text, name);
    }
    return 0;
}
