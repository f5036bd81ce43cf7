/*
 * Pure helpers that set the size parameter of an image URL, derive a colour from an identity and
 * take an initial from a title.
 */
#include "core/artwork/artwork_look.h"

#include <QStringList>
#include <QUrl>

namespace velorune {

// With size 300, the query "a=1&size=64&size=32" becomes "a=1&size=300": the first size is
// replaced in place and later ones are dropped. A size below 1 or an invalid URL returns the
// input.
QString artworkVariantUrl(const QString& url, int size)
{
    if (size < 1)
        return url;
    QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || url.trimmed().isEmpty())
        return url;
    // The other parameters keep their own encoding; only "size" is rewritten.
    const QString sizeItem = QStringLiteral("size=") + QString::number(size);
    QStringList items;
    bool replaced = false;
    if (parsed.hasQuery()) {
        const QStringList pieces = parsed.query(QUrl::FullyEncoded).split(QLatin1Char('&'), Qt::SkipEmptyParts);
        for (const QString& piece : pieces) {
            // Decoded before comparing, so "s%69ze" also counts as "size".
            const QString name = QUrl::fromPercentEncoding(piece.section(QLatin1Char('='), 0, 0).toUtf8());
            if (name != QStringLiteral("size")) {
                items << piece;
            } else if (!replaced) {
                items << sizeItem;
                replaced = true;
            }
        }
    }
    if (!replaced)
        items << sizeItem;
    parsed.setQuery(items.join(QLatin1Char('&')), QUrl::StrictMode);
    return parsed.toString(QUrl::FullyEncoded);
}

QColor artworkAccentFor(const QString& identity)
{
    qint64 sum = 0;
    for (const char32_t codePoint : identity.toUcs4())
        sum += codePoint;
    // "AB" sums to 65 + 66 = 131, giving hue 131; an empty identity gives 0.
    const int hue = int(sum % 360);
    return QColor::fromHsvF(float(hue) / 360.0f, 0.72f, 0.96f).toRgb();
}

QString artworkInitialFor(const QString& title)
{
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("\u266A");
    return QString(trimmed.at(0)).toUpper();
}

} // namespace velorune
