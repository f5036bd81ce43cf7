/*
 * Computes moves through a library's folder tree and the addresses of folder artwork. A move
 * returns a new selection and leaves the current one unchanged. Artwork addresses are checked
 * first, and the media token is added as the last step.
 */
#include "features/folders/domain/folder_navigation.h"

#include "core/network/media_access_token.h"

#include <QUrl>
#include <QUrlQuery>

namespace velorune {

FolderSelection FolderSelection::entered(const QString& folderName) const
{
    FolderSelection next = *this;
    // At the mount's root no slash is added: "" and "Rock" give "Rock", then "Live" gives
    // "Rock/Live".
    next.path = path.isEmpty() ? folderName : path + QLatin1Char('/') + folderName;
    return next;
}

std::optional<FolderSelection> FolderSelection::back() const
{
    FolderSelection next = *this;
    if (!path.isEmpty()) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        // "Rock/Live" becomes "Rock", and "Rock" becomes "". The test for a missing slash is
        // needed because left(-1) returns the whole string, which would leave the selection where
        // it was.
        next.path = slash < 0 ? QString() : path.left(slash);
        return next;
    }
    if (mountId) {
        next.mountId.reset();
        return next;
    }
    return std::nullopt;
}

QList<FolderBreadcrumb> breadcrumbSteps(const LibraryBrowsePage& page, const FolderSelection& selection)
{
    if (!page.breadcrumb.isEmpty())
        return page.breadcrumb;
    return {FolderBreadcrumb{selection.libraryName, QString(), page.mountId}};
}

std::optional<QString> folderArtworkUrl(const QString& serverBaseUrl, const QString& relativeUrl, int size)
{
    if (relativeUrl.isEmpty())
        return std::nullopt;
    // Only a path on the server: the token must not leave its origin.
    if (!relativeUrl.startsWith(QLatin1Char('/')) || relativeUrl.contains(QStringLiteral("//"))
        || relativeUrl.contains(QLatin1Char('\\')))
        return std::nullopt;
    QString base = serverBaseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // The base has no trailing slash and the relative part starts with one, so they join with
    // exactly one. An empty base leaves no scheme or host and gives none.
    const QUrl parsed(base + relativeUrl, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty())
        return std::nullopt;
    QUrl url = parsed;
    QUrlQuery query(url);
    // Removed before adding, so the parameter occurs once: "/art?v=2&size=64" with size 128
    // becomes "/art?v=2&size=128".
    query.removeAllQueryItems(QStringLiteral("size"));
    query.addQueryItem(QStringLiteral("size"), QString::number(size));
    url.setQuery(query);
    return appendMediaAccessToken(url).toString(QUrl::FullyEncoded);
}

int folderArtworkSize(const QString& url)
{
    bool ok = false;
    const int size = QUrlQuery(QUrl(url)).queryItemValue(QStringLiteral("size")).toInt(&ok);
    // Any integer passes as it stands, including zero and negative ones.
    return ok ? size : 128;
}

} // namespace velorune
