#include "core/widgets/outside_image.h"

#include "core/network/dio_provider.h"
#include "core/network/outside_image_source.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QQuickAsyncImageProvider>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QThread>

namespace velorune {
namespace {

constexpr int kTransferTimeoutMs = 30000;

// One picture. It lives on the provider's thread from its start on: its
// reply is its child, and the engine's deleteLater (after finished) runs
// there too.
class OutsideImageResponse : public QQuickImageResponse {
public:
    OutsideImageResponse(QUrl url, QSize requested, qint64 limit, QNetworkAccessManager* network)
        : m_url(std::move(url))
        , m_requested(requested)
        , m_limit(limit)
        , m_network(network)
    {
        moveToThread(network->thread());
        QMetaObject::invokeMethod(this, [this] { start(); }, Qt::QueuedConnection);
    }

    QQuickTextureFactory* textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }

    QString errorString() const override { return m_error; }

    void cancel() override
    {
        QMetaObject::invokeMethod(this, [this] { fail(QStringLiteral("cancelled")); }, Qt::QueuedConnection);
    }

private:
    void start()
    {
        if (m_done)
            return;
        const QString scheme = m_url.scheme().toLower();
        if (!m_url.isValid() || m_url.host().isEmpty() || (scheme != u"http" && scheme != u"https")) {
            fail(QStringLiteral("not an http address"));
            return;
        }
        QNetworkRequest request(m_url);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setTransferTimeout(kTransferTimeoutMs);
        m_reply = m_network->get(request);
        m_reply->setParent(this);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] {
            const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > m_limit)
                fail(QStringLiteral("the picture is too large"));
        });
        connect(m_reply, &QNetworkReply::readyRead, this, [this] {
            m_bytes += m_reply->readAll();
            if (m_bytes.size() > m_limit)
                fail(QStringLiteral("the picture is too large"));
        });
        connect(m_reply, &QNetworkReply::finished, this, [this] { read(); });
    }

    void read()
    {
        if (m_done)
            return;
        if (m_reply->error() != QNetworkReply::NoError) {
            fail(m_reply->errorString());
            return;
        }
        m_bytes += m_reply->readAll();
        QString error;
        m_image = OutsideImage::decode(m_bytes, m_requested, m_limit, &error);
        m_bytes.clear();
        if (m_image.isNull()) {
            fail(error);
            return;
        }
        finish();
    }

    void fail(const QString& error)
    {
        if (m_done)
            return;
        m_error = error;
        m_image = {};
        finish();
    }

    void finish()
    {
        m_done = true;
        if (m_reply) {
            m_reply->disconnect(this);
            m_reply->abort();
            m_reply->deleteLater();
            m_reply = nullptr;
        }
        Q_EMIT finished();
    }

    QUrl m_url;
    QSize m_requested;
    qint64 m_limit;
    QNetworkAccessManager* m_network;
    QNetworkReply* m_reply = nullptr;
    QByteArray m_bytes;
    QImage m_image;
    QString m_error;
    bool m_done = false;
};

class OutsideImageProvider : public QQuickAsyncImageProvider {
public:
    explicit OutsideImageProvider(qint64 limit)
        : m_limit(limit)
    {
        m_thread.setObjectName(QStringLiteral("outside-images"));
        m_thread.start();
        m_network = new QNetworkAccessManager;
        m_network->moveToThread(&m_thread);
        // A manager of its own: its cookie jar is empty and stays so.
        QObject::connect(&m_thread, &QThread::finished, m_network, &QObject::deleteLater);
    }

    ~OutsideImageProvider() override
    {
        m_thread.quit();
        m_thread.wait();
    }

    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override
    {
        const QUrl url(QUrl::fromPercentEncoding(id.toUtf8()), QUrl::StrictMode);
        return new OutsideImageResponse(url, requestedSize, m_limit, m_network);
    }

private:
    qint64 m_limit;
    QThread m_thread;
    QNetworkAccessManager* m_network = nullptr;
};

} // namespace

qint64 OutsideImage::maxBytes()
{
    return DioClientDefaults::maxResponseBytes;
}

QImage OutsideImage::decode(const QByteArray& bytes, const QSize& requested, qint64 limitBytes, QString* error)
{
    if (bytes.size() > limitBytes) {
        *error = QStringLiteral("the picture is too large");
        return {};
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Decoded no larger than asked: a view that crops fills its box.
    if (size.isValid() && requested.isValid() && !requested.isEmpty()
        && (size.width() > requested.width() || size.height() > requested.height())) {
        QSize scaled = size.scaled(requested, Qt::KeepAspectRatioByExpanding);
        // A strip a pixel wide would grow a side without end: it fits instead.
        if (scaled.width() > size.width() || scaled.height() > size.height()
            || scaled.width() > 4 * requested.width() || scaled.height() > 4 * requested.height())
            scaled = size.scaled(requested, Qt::KeepAspectRatio);
        reader.setScaledSize(scaled.expandedTo(QSize(1, 1)));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        *error = reader.errorString();
        return image;
    }
    // A format that does not tell its size before decoding.
    if (requested.isValid() && !requested.isEmpty()
        && (image.width() > 4 * requested.width() || image.height() > 4 * requested.height()))
        image = image.scaled(requested, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

QString OutsideImage::sourceFor(const QString& address)
{
    const QString checked = outsideImageSource(address);
    if (checked.isEmpty())
        return {};
    return QStringLiteral("image://outside/") + QString::fromLatin1(QUrl::toPercentEncoding(checked));
}

QQuickAsyncImageProvider* OutsideImage::createImageProvider(qint64 limitBytes)
{
    return new OutsideImageProvider(limitBytes);
}

} // namespace velorune
