/*
 * Builds the file names of offline tracks and tells from a name alone whether a file belongs to
 * the store. A track id becomes a hash key; the snapshot's texts pass the component and extension
 * filters, and the first digits of the key go between stem and extension, which keeps most tracks
 * with equal titles apart. The checks at the end match the same suffixes and the same pattern that
 * the builder writes, so both sides must change together. Nothing here reads or writes a file.
 */
#include "features/offline/data/offline_cache_names.h"

#include "core/util/text_codec.h"
#include "core/util/text_parse.h"
#include "features/offline/domain/offline_errors.h"

#include <QRegularExpression>

namespace velorune {

namespace {

constexpr qsizetype kMaxComponentUnits = 120;

const QString kMediaSuffix = QStringLiteral(".media");
const QString kLyricsSuffix = QStringLiteral(".lyrics.json");
const QString kArtworkSuffix = QStringLiteral(".artwork");

bool isForbiddenNameCharacter(char16_t ch)
{
    switch (ch) {
    case u'\\':
    case u'/':
    case u':':
    case u'*':
    case u'?':
    case u'"':
    case u'<':
    case u'>':
    case u'|':
        return true;
    default:
        return false;
    }
}

// The white space of the name rule: what trimming removes, but for U+0085.
bool isNameSpace(char16_t ch)
{
    return ch != 0x85 && isTrimSpace(ch);
}

qsizetype utf8Length(char32_t codePoint)
{
    return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

// The longest prefix within both limits that ends at a code-point boundary.
QString cutAtCodePoint(const QString& text, qsizetype maxUnits, qsizetype maxBytes)
{
    qsizetype units = 0;
    qsizetype bytes = 0;
    while (units < text.size()) {
        qsizetype width = 1;
        char32_t codePoint = text[units].unicode();
        // A valid surrogate pair is measured as one code point of two units, so the cut cannot
        // fall between its halves.
        if (QChar::isHighSurrogate(codePoint) && units + 1 < text.size() && text[units + 1].isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(text[units], text[units + 1]);
            width = 2;
        } else if (QChar::isSurrogate(codePoint)) {
            codePoint = 0xFFFD; // written as the replacement character
        }
        // Both limits are tested before advancing: with 119 units taken, a pair would make 121, so
        // the cut ends at 119.
        if (units + width > maxUnits || bytes + utf8Length(codePoint) > maxBytes)
            break;
        units += width;
        bytes += utf8Length(codePoint);
    }
    return text.left(units);
}

bool isLowerAlphanumeric(QStringView text)
{
    for (const QChar ch : text) {
        // Plain ASCII ranges, so letters of other scripts fail. An empty text passes, so the
        // caller tests for emptiness itself.
        if (!((ch >= u'a' && ch <= u'z') || (ch >= u'0' && ch <= u'9')))
            return false;
    }
    return true;
}

bool hasManagedSuffix(QStringView name)
{
    return name.endsWith(kMediaSuffix) || name.endsWith(kLyricsSuffix) || name.endsWith(kArtworkSuffix);
}

// "strm" marks a stream placeholder: the format says what the bytes are.
QString realExtension(const QString& extension, const OfflineTrackSnapshot& snapshot)
{
    if (extension != u"strm")
        return extension;
    return sanitizeOfflineExtension(snapshot.format).value_or(QStringLiteral("mp3"));
}

} // namespace

QString joinOfflinePath(const QString& directory, const QString& name)
{
    if (directory.endsWith(QLatin1Char('/')) || directory.endsWith(QLatin1Char('\\')))
        return directory + name;
    return directory + QLatin1Char('/') + name;
}

QString offlineFileNameOf(QStringView path)
{
    // With no separator both searches give -1, and mid(0) returns the whole text.
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(slash + 1).toString();
}

QString offlineTrackKey(const QString& trackId)
{
    const QString trimmed = trimText(trackId);
    if (trimmed.isEmpty())
        throw offlineArgumentError(QStringLiteral("trackId"), QStringLiteral("Must not be empty."));
    // The hash is taken after trimming, so " 42 " and "42" share one key.
    return sha256Hex(trimmed.toUtf8());
}

std::optional<QString> sanitizeOfflineFileNameComponent(const std::optional<QString>& text, qsizetype maxUtf8Bytes)
{
    if (!text || isBlank(*text))
        return std::nullopt;
    QString cleaned;
    cleaned.reserve(text->size());
    bool inSpace = false;
    for (const QChar ch : *text) {
        const char16_t unit = ch.unicode();
        // This test comes before the white-space test, so a tab vanishes without leaving a blank:
        // "a", tab, "b" gives "ab".
        if (unit < 0x20)
            continue;
        if (isNameSpace(unit)) {
            inSpace = true;
            continue;
        }
        // The pending blank is written only before the next kept character, so a run gives one
        // blank and a trailing run none: "AC/DC:  Live. " becomes "AC_DC_ Live." here and loses
        // its dot below.
        if (inSpace) {
            cleaned.append(u' ');
            inSpace = false;
        }
        cleaned.append(isForbiddenNameCharacter(unit) ? QChar(u'_') : ch);
    }
    QString result = trimText(cleaned);
    while (result.endsWith(u'.') || result.endsWith(u' '))
        result.chop(1);
    if (result.isEmpty() || result == u"." || result == u"..")
        return std::nullopt;
    // Either limit can be the one that cuts: 120 characters of three bytes each fit the unit limit
    // but take 360 bytes, so 78 of them remain.
    if (result.size() > kMaxComponentUnits || result.toUtf8().size() > maxUtf8Bytes) {
        result = trimText(cutAtCodePoint(result, kMaxComponentUnits, maxUtf8Bytes));
        // Happens when not even the first character fits into maxUtf8Bytes.
        if (result.isEmpty())
            return std::nullopt;
    }
    return result;
}

std::optional<QString> sanitizeOfflineExtension(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    QString extension = trimText(*text).toLower();
    // The first dot goes wherever it stands: ".FLAC" gives "flac" and "tar.gz" gives "targz",
    // while a second dot fails the check below.
    const qsizetype dot = extension.indexOf(u'.');
    if (dot >= 0)
        extension.remove(dot, 1);
    if (extension.isEmpty() || extension.size() > 8 || !isLowerAlphanumeric(extension))
        return std::nullopt;
    return extension;
}

QString offlineHumanMediaFileName(const QString& trackId, const OfflineTrackSnapshot& snapshot)
{
    const QString key = offlineTrackKey(trackId);
    // These 11 bytes, a dot and an extension of at most 8 bring a stem of 234 bytes to 254, within
    // the limit of 255.
    const QString suffix = QStringLiteral(" (") + key.left(8) + QLatin1Char(')');
    const std::optional<QString> extension = sanitizeOfflineExtension(snapshot.extension);

    if (const std::optional<QString> component = sanitizeOfflineFileNameComponent(snapshot.fileName)) {
        // The file name's own extension wins over the snapshot's. If it is not acceptable, the
        // whole component stays as the stem: "Mix.v1-final" with "flac" ends up as "Mix.v1-final
        // (", the digits and ").flac".
        const qsizetype dot = component->lastIndexOf(u'.');
        if (dot > 0 && dot < component->size() - 1) {
            if (const std::optional<QString> own = sanitizeOfflineExtension(component->mid(dot + 1)))
                return component->left(dot) + suffix + QLatin1Char('.') + realExtension(*own, snapshot);
        }
        if (extension)
            return *component + suffix + QLatin1Char('.') + realExtension(*extension, snapshot);
    }
    const std::optional<QString> title = sanitizeOfflineFileNameComponent(snapshot.title);
    if (title && extension)
        return *title + suffix + QLatin1Char('.') + realExtension(*extension, snapshot);
    return key + kMediaSuffix;
}

bool isOfflineHumanMediaFileName(QStringView name)
{
    static const QRegularExpression pattern(QStringLiteral(R"( \([0-9a-f]{8}\)\.[a-z0-9]{1,8}$)"));
    return pattern.match(name).hasMatch();
}

bool isSafeManagedOfflineFileName(const std::optional<QString>& name)
{
    if (!name || name->isEmpty() || *name == u"." || *name == u"..")
        return false;
    // The suffix test alone would accept "../x.media", which leads out of the directory.
    if (name->contains(u'/') || name->contains(u'\\'))
        return false;
    return hasManagedSuffix(*name) || isOfflineHumanMediaFileName(*name);
}

bool isManagedOfflineFile(QStringView path)
{
    // The suffixes contain no separator, so testing the whole path gives the same answer as
    // testing its file name.
    return hasManagedSuffix(path) || isOfflineHumanMediaFileName(offlineFileNameOf(path));
}

} // namespace velorune
