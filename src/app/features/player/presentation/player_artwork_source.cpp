/*
 * Resolves an artwork address to an image the view can load, and publishes it as the source.
 * Setters that affect the image go through changed() to lookUp(), which does nothing until the
 * object is attached; onAttached() then makes the first lookup from whatever was set. A file
 * address is settled on the spot, while others try the offline store first, if there is an
 * identity, and then the artwork cache. m_requested holds the key of the current request, and late
 * answers are checked against it.
 */
#include "features/player/presentation/player_artwork_source.h"

#include "core/artwork/artwork_cache_providers.h"
#include "core/artwork/artwork_cache_request.h"
#include "core/network/media_access_token.h"
#include "core/state/state.h"
#include "features/offline/application/offline_providers.h"
#include "features/player/presentation/player_presentation.h"

#include <QFileInfo>

#include <optional>

namespace velorune {

PlayerArtworkSource::PlayerArtworkSource(QObject* parent)
    : ViewModel(parent)
{
}

PlayerArtworkSource::~PlayerArtworkSource() = default;

void PlayerArtworkSource::setArtworkUrl(const QString& url)
{
    if (url == m_artworkUrl)
        return;
    m_artworkUrl = url;
    changed();
}

void PlayerArtworkSource::setIdentity(const QString& identity)
{
    if (identity == m_identity)
        return;
    m_identity = identity;
    changed();
}

void PlayerArtworkSource::setTitle(const QString& title)
{
    if (title == m_title)
        return;
    m_title = title;
    // The title only feeds the initial, so no new lookup is made.
    Q_EMIT requestChanged();
}

void PlayerArtworkSource::setSize(int size)
{
    if (size == m_size)
        return;
    m_size = size;
    changed();
}

void PlayerArtworkSource::setLocalFileAllowed(bool allowed)
{
    if (allowed == m_localFileAllowed)
        return;
    m_localFileAllowed = allowed;
    changed();
}

QColor PlayerArtworkSource::accent() const
{
    return artworkAccentFor(m_identity);
}

QString PlayerArtworkSource::initial() const
{
    return artworkInitialFor(m_title);
}

QUrl PlayerArtworkSource::localImageFile(const QUrl& uri)
{
    if (!uri.isValid() || uri.scheme().compare(QStringLiteral("file"), Qt::CaseInsensitive) != 0
        || !uri.host().isEmpty()) {
        return {};
    }
    const QString path = uri.toLocalFile();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return {};
    // Rebuilt from the path alone, so a query or fragment in the address is not passed on.
    return QUrl::fromLocalFile(path);
}

void PlayerArtworkSource::onAttached()
{
    lookUp();
}

void PlayerArtworkSource::changed()
{
    Q_EMIT requestChanged();
    if (isAttached())
        lookUp();
}

void PlayerArtworkSource::lookUp()
{
    const QUrl parsed(m_artworkUrl);
    if (m_artworkUrl.trimmed().isEmpty() || parsed.scheme().compare(QStringLiteral("file"), Qt::CaseInsensitive) == 0) {
        // A file is never handed to the cache; it is shown only where allowed.
        m_lookup.close();
        // An empty key matches no request, so queued fallbacks of the previous address are
        // dropped, and returning to that address looks it up afresh.
        m_requested.clear();
        setSource(m_localFileAllowed ? localImageFile(parsed) : QUrl());
        return;
    }
    const QString url = artworkVariantUrl(refreshMediaAccessTokenUrl(m_artworkUrl), m_size);
    // Every input of the lookup is in the key. Setting one that leaves it unchanged, such as
    // localFileAllowed for an http address, keeps the running lookup and the image.
    const QString key = m_identity + QLatin1Char('\n') + QString::number(m_size) + QLatin1Char('\n') + url;
    if (key == m_requested)
        return;
    m_requested = key;
    // The previous image goes away now, not when the new one arrives.
    setSource({});
    if (m_identity.isEmpty()) {
        lookUpCache(url);
        return;
    }
    // A downloaded or cached track shows the artwork stored with it, also
    // without the server; the file is the offline store's own.
    m_lookup = container().listen(
        offlineCachedArtworkUriProvider(m_identity),
        [this, url, key](const AsyncValue<std::optional<QUrl>>*, const AsyncValue<std::optional<QUrl>>& next) {
            if (next.isLoading() || key != m_requested)
                return;
            const std::optional<QUrl>* file = next.value();
            const QUrl local = file && *file && !next.error() ? localImageFile(**file) : QUrl();
            if (!local.isEmpty()) {
                setSource(local);
                return;
            }
            // lookUpCache() replaces m_lookup, the subscription that is calling right now, so it
            // waits until this callback has returned. The inputs may change in between, hence the
            // second look at the key.
            QMetaObject::invokeMethod(this, [this, url, key] {
                if (key == m_requested)
                    lookUpCache(url);
            }, Qt::QueuedConnection);
        },
        ListenOptions{true, {}});
}

void PlayerArtworkSource::lookUpCache(const QString& url)
{
    const ArtworkCacheRequest request{url, m_identity, m_size};
    m_lookup = container().listen(
        artworkImageUriProvider(request),
        [this](const AsyncValue<std::optional<QUrl>>*, const AsyncValue<std::optional<QUrl>>& next) {
            const std::optional<QUrl>* file = next.value();
            // No value, an empty one or an error all clear the source, which leaves the view with
            // its fallback.
            setSource(file && *file && !next.error() ? **file : QUrl());
        },
        ListenOptions{true, {}});
}

void PlayerArtworkSource::setSource(const QUrl& source)
{
    if (source == m_source)
        return;
    m_source = source;
    Q_EMIT sourceChanged();
}

} // namespace velorune
