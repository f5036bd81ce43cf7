/*
 * Gives QML the cover of a book in two ways: as a server address, and as a local file from the
 * artwork cache for cells of a long view. Both sources follow the server's base URL and let a
 * changed book settle on a timer before they act on it, clearing the old cover meanwhile. In the
 * tile source, the setters that affect the request meet in changed(), which starts the timer, and
 * lookUp() then subscribes to the cache. A key built from the request's parts tells whether the
 * running subscription still fits.
 */
#include "features/audiobooks/presentation/audiobook_cover_source.h"

#include "core/artwork/artwork_cache_providers.h"
#include "core/artwork/artwork_cache_request.h"
#include "core/artwork/artwork_look.h"
#include "core/config/server_url.h"
#include "core/network/media_access_token.h"
#include "core/state/state.h"
#include "core/util/errors.h"
#include "features/tracks/application/server_base_url.h"

#include <QTimerEvent>

namespace velorune {

QString audiobookCoverUrl(const QString& baseUrl, const QString& bookId)
{
    if (bookId.isEmpty())
        return {};
    try {
        const QUrl address = buildServerUri(
            baseUrl, {QStringLiteral("api"), QStringLiteral("v1"), QStringLiteral("books"), bookId, QStringLiteral("cover")});
        // Fully encoded, so that escaped characters in the address stay escaped in the string.
        return appendMediaAccessToken(address).toString(QUrl::FullyEncoded);
    } catch (const AppException&) {
        // An address that can't be built counts as no cover; exceptions of other types pass
        // through.
        return {};
    }
}

std::optional<ArtworkCacheRequest> audiobookCoverRequest(const QString& baseUrl, const QString& bookId,
                                                         const QString& coverSource, int size)
{
    if (bookId.isEmpty() || baseUrl.isEmpty())
        return std::nullopt;
    const QString url = audiobookCoverUrl(baseUrl, bookId);
    if (url.isEmpty())
        return std::nullopt;
    // The identity names the book and its cover source but not the server: book "7" with source
    // "a.jpg" gives "audiobook:7:a.jpg". AudiobookCoverTileSource::identity() builds the same
    // text, so change the two together.
    return ArtworkCacheRequest{artworkVariantUrl(url, size),
                               QStringLiteral("audiobook:") + bookId + QLatin1Char(':') + coverSource, size};
}

AudiobookCoverSource::AudiobookCoverSource(QObject* parent)
    : ViewModel(parent)
{
}

AudiobookCoverSource::~AudiobookCoverSource() = default;

namespace {
// Milliseconds a book must stay unchanged; used by both sources below.
constexpr int kCoverSettleMs = 250;
} // namespace

void AudiobookCoverSource::onAttached()
{
    // A book set before attaching is taken without the wait, since setBookId() only stores it
    // until then.
    m_shownBookId = m_bookId;
    m_baseUrl = followServerBaseUrl(ref(), [this](const QString& baseUrl) {
        if (baseUrl == m_baseUrl)
            return;
        m_baseUrl = baseUrl;
        Q_EMIT urlChanged();
    });
    // url() is empty until attached, so bindings read before now must be told to read again.
    Q_EMIT urlChanged();
}

void AudiobookCoverSource::setBookId(const QString& bookId)
{
    if (bookId == m_bookId)
        return;
    m_bookId = bookId;
    if (!isAttached())
        return;
    // Shown A, then given B: the address empties at once and the timer starts. Given C 100 ms
    // later, the timer starts over without a second signal, and 250 ms after that the address is
    // C's.
    m_settle.stop();
    if (!m_bookId.isEmpty() && m_bookId != m_shownBookId)
        m_settle.start(kCoverSettleMs, this);
    if (m_bookId != m_shownBookId && !m_shownBookId.isEmpty()) {
        m_shownBookId.clear();
        Q_EMIT urlChanged();
    }
}

void AudiobookCoverSource::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_settle.timerId()) {
        ViewModel::timerEvent(event);
        return;
    }
    // A basic timer repeats until stopped; this one is to fire once.
    m_settle.stop();
    m_shownBookId = m_bookId;
    Q_EMIT urlChanged();
}

QString AudiobookCoverSource::url() const
{
    return isAttached() ? audiobookCoverUrl(m_baseUrl, m_shownBookId) : QString();
}

AudiobookCoverTileSource::AudiobookCoverTileSource(QObject* parent)
    : ViewModel(parent)
{
}

AudiobookCoverTileSource::~AudiobookCoverTileSource() = default;

void AudiobookCoverTileSource::setBookId(const QString& bookId)
{
    if (bookId == m_bookId)
        return;
    m_bookId = bookId;
    changed();
}

void AudiobookCoverTileSource::setCoverSource(const QString& coverSource)
{
    if (coverSource == m_coverSource)
        return;
    m_coverSource = coverSource;
    changed();
}

void AudiobookCoverTileSource::setTitle(const QString& title)
{
    if (title == m_title)
        return;
    // The title only feeds the fallback letter, so a new one leaves the cover lookup alone.
    m_title = title;
    Q_EMIT titleChanged();
}

void AudiobookCoverTileSource::setSize(int size)
{
    if (size == m_size)
        return;
    m_size = size;
    changed();
}

void AudiobookCoverTileSource::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    changed();
}

void AudiobookCoverTileSource::setAskAtOnce(bool askAtOnce)
{
    if (askAtOnce == m_askAtOnce)
        return;
    // Read in onAttached() alone; a later change doesn't shorten a wait already running.
    m_askAtOnce = askAtOnce;
    Q_EMIT askAtOnceChanged();
}

QColor AudiobookCoverTileSource::accent() const
{
    return artworkAccentFor(identity());
}

QString AudiobookCoverTileSource::initial() const
{
    return artworkInitialFor(m_title);
}

QString AudiobookCoverTileSource::identity() const
{
    return QStringLiteral("audiobook:") + m_bookId + QLatin1Char(':') + m_coverSource;
}

QString AudiobookCoverTileSource::requestKey() const
{
    // An empty key means there is nothing to ask for: inactive, no book or no server.
    if (!m_active || m_bookId.isEmpty() || m_baseUrl.isEmpty())
        return {};
    return identity() + QLatin1Char('\n') + QString::number(m_size) + QLatin1Char('\n') + m_baseUrl;
}

// A view jumping far makes its cells anew rather than reuse them (Qt 6.4's
// grid does when it moves by more than a screen), so a new cell too asks
// only once it has stayed: cells made for a frame ask for nothing. A cell
// made while its view stands still is shown, and asks at once.
void AudiobookCoverTileSource::onAttached()
{
    // A change of server skips the wait. If the timer is still running then, its later lookUp()
    // finds the key already requested and does nothing.
    m_baseUrl = followServerBaseUrl(ref(), [this](const QString& baseUrl) {
        if (baseUrl == m_baseUrl)
            return;
        m_baseUrl = baseUrl;
        lookUp();
    });
    if (requestKey().isEmpty())
        return;
    if (m_askAtOnce)
        lookUp();
    else
        m_settle.start(kCoverSettleMs, this);
}

// Another book, size or state: the old cover goes at once, the new one is
// asked for once the request has stayed (every lookup keeps its cache entry
// for minutes and may start a download; cells flying past ask for nothing).
void AudiobookCoverTileSource::changed()
{
    // Sent before attaching too, as the accent and the properties themselves depend on it.
    Q_EMIT requestChanged();
    if (!isAttached())
        return;
    const QString key = requestKey();
    if (!key.isEmpty() && key == m_requested)
        return;
    // Closed before the source is emptied, so that a late answer for the old book doesn't fill the
    // cell again.
    m_lookup.close();
    m_requested.clear();
    setSource({});
    if (key.isEmpty())
        m_settle.stop();
    else
        m_settle.start(kCoverSettleMs, this);
}

void AudiobookCoverTileSource::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_settle.timerId()) {
        ViewModel::timerEvent(event);
        return;
    }
    m_settle.stop();
    lookUp();
}

void AudiobookCoverTileSource::lookUp()
{
    const QString key = requestKey();
    // Also true when both are empty, with nothing to ask and nothing asked.
    if (key == m_requested)
        return;
    m_lookup.close();
    m_requested.clear();
    setSource({});
    const std::optional<ArtworkCacheRequest> request =
        key.isEmpty() ? std::nullopt : audiobookCoverRequest(m_baseUrl, m_bookId, m_coverSource, m_size);
    if (!request)
        return;
    // Set only once there is a request; without one it stays empty, so a later call tries again.
    m_requested = key;
    // A book's cover is never in the offline store of tracks: the artwork
    // cache alone.
    m_lookup = container().listen(
        artworkImageUriProvider(*request),
        [this](const AsyncValue<std::optional<QUrl>>*, const AsyncValue<std::optional<QUrl>>& next) {
            // Null while there is no value, and an empty optional when the cache has no file.
            // Both, like an error, give an empty address, which leaves the fallback.
            const std::optional<QUrl>* file = next.value();
            setSource(file && *file && !next.error() ? **file : QUrl());
        },
        ListenOptions{true, {}});
}

void AudiobookCoverTileSource::setSource(const QUrl& source)
{
    if (source == m_source)
        return;
    m_source = source;
    Q_EMIT sourceChanged();
}

} // namespace velorune
