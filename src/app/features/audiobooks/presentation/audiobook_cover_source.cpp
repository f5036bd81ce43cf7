#include "features/audiobooks/presentation/audiobook_cover_source.h"

#include "core/config/server_url.h"
#include "core/network/media_access_token.h"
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
        return appendMediaAccessToken(address).toString(QUrl::FullyEncoded);
    } catch (const AppException&) {
        return {};
    }
}

AudiobookCoverSource::AudiobookCoverSource(QObject* parent)
    : ViewModel(parent)
{
}

AudiobookCoverSource::~AudiobookCoverSource() = default;

namespace {
constexpr int kCoverSettleMs = 250;
} // namespace

void AudiobookCoverSource::onAttached()
{
    m_shownBookId = m_bookId;
    m_baseUrl = followServerBaseUrl(ref(), [this](const QString& baseUrl) {
        if (baseUrl == m_baseUrl)
            return;
        m_baseUrl = baseUrl;
        Q_EMIT urlChanged();
    });
    Q_EMIT urlChanged();
}

void AudiobookCoverSource::setBookId(const QString& bookId)
{
    if (bookId == m_bookId)
        return;
    m_bookId = bookId;
    if (!isAttached())
        return;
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
    m_settle.stop();
    m_shownBookId = m_bookId;
    Q_EMIT urlChanged();
}

QString AudiobookCoverSource::url() const
{
    return isAttached() ? audiobookCoverUrl(m_baseUrl, m_shownBookId) : QString();
}

} // namespace velorune
