#include "features/audiobooks/presentation/audiobook_cover_source.h"

#include "core/config/server_url.h"
#include "core/network/media_access_token.h"
#include "core/util/errors.h"
#include "features/tracks/application/server_base_url.h"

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

void AudiobookCoverSource::onAttached()
{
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
    Q_EMIT urlChanged();
}

QString AudiobookCoverSource::url() const
{
    return isAttached() ? audiobookCoverUrl(m_baseUrl, m_bookId) : QString();
}

} // namespace velorune
