/*
 * Reads the answer of the release API and decides whether a version is newer. readVeloruneRelease
 * yields a normalized version and the page to open; isNewerThanCurrent passes that version to
 * compareVersions, which splits both sides into numbers and compares them from the left. A
 * malformed answer throws FormatError and an oversized number RangeError, so both steps can throw.
 */
#include "features/settings/domain/velorune_release.h"

#include "core/util/errors.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QRegularExpression>

namespace velorune {
namespace {

// Accepts ASCII digits only, so a sign or a digit of another script ends the number list; so does
// an empty piece, as in "1..2".
bool allDigits(QStringView piece)
{
    if (piece.isEmpty())
        return false;
    for (const QChar c : piece) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

QList<qint64> numericVersionParts(const QString& version)
{
    QString text = normalizeVersion(version);
    const qsizetype plus = text.indexOf(u'+');
    if (plus >= 0)
        text.truncate(plus);
    static const QRegularExpression separators(QStringLiteral("[.+\\-]"));
    QList<qint64> parts;
    for (const QString& piece : text.split(separators)) {
        // Stops at the first piece that is no number: "v1.4.0-beta.2+7" gives 1, 4, 0, and the
        // beta text plays no part in the comparison.
        if (!allDigits(piece))
            break;
        bool ok = false;
        const qint64 value = piece.toLongLong(&ok);
        // The piece holds digits only, so the conversion can fail only by overflow.
        if (!ok)
            throw RangeError(QStringLiteral("A version part is too large."));
        parts.append(value);
    }
    return parts;
}

} // namespace

bool VeloruneRelease::isNewerThanCurrent() const
{
    return compareVersions(version) > 0;
}

QString normalizeVersion(const QString& version)
{
    QString text = version.trimmed();
    if (text.startsWith(u'v') || text.startsWith(u'V'))
        text.remove(0, 1);
    return text;
}

int compareVersions(const QString& version, const QString& current)
{
    const QList<qint64> left = numericVersionParts(version);
    const QList<qint64> right = numericVersionParts(current);
    const qsizetype length = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < length; ++i) {
        // A missing part counts as 0, so "1.2" equals "1.2.0". Parts compare as numbers, which
        // puts "1.10" above "1.9".
        const qint64 a = i < left.size() ? left.at(i) : 0;
        const qint64 b = i < right.size() ? right.at(i) : 0;
        if (a != b)
            return a > b ? 1 : -1;
    }
    return 0;
}

VeloruneRelease readVeloruneRelease(const QJsonValue& answer, const QUrl& configuredPageUrl)
{
    if (!answer.isObject())
        throw FormatError(QStringLiteral("The latest release answer is not an object."));
    const QJsonObject object = answer.toObject();
    const QJsonValue tag = object.value(QStringLiteral("tag_name"));
    if (tag.isUndefined() || tag.isNull() || (tag.isString() && tag.toString().trimmed().isEmpty()))
        throw FormatError(QStringLiteral("The latest release has no tag name."));
    if (!tag.isString())
        throw FormatError(QStringLiteral("The latest release's tag name is not a text."));

    QUrl page = configuredPageUrl;
    const QJsonValue htmlUrl = object.value(QStringLiteral("html_url"));
    if (htmlUrl.isString()) {
        const QUrl named(htmlUrl.toString(), QUrl::StrictMode);
        // A link to another scheme or host is ignored without an error and the configured page
        // stays. The empty host is refused because it would equal the host of an unset page
        // address.
        const bool sameSite = named.isValid() && !named.host().isEmpty()
            && named.scheme().compare(configuredPageUrl.scheme(), Qt::CaseInsensitive) == 0
            && named.host().compare(configuredPageUrl.host(), Qt::CaseInsensitive) == 0;
        if (sameSite)
            page = named;
    }
    return VeloruneRelease{normalizeVersion(tag.toString()), page};
}

} // namespace velorune
