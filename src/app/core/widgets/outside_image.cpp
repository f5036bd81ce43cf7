/*
 * Loads pictures over http for a QML engine, on one thread that the provider owns. Each request
 * becomes a response object that moves to that thread, fetches its bytes through a client shared
 * by the provider's responses, decodes them and emits finished(). The client is made by the first
 * request that needs it and released as the thread ends. Size is checked while chunks arrive and
 * again before decoding. Whichever of success, failure or cancel comes first settles a response;
 * later ones change nothing.
 */
#include "core/widgets/outside_image.h"

#include "core/async/detached.h"
#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "core/network/outside_image_source.h"

#include <QBuffer>
#include <QImageReader>
#include <QPointer>
#include <QQuickAsyncImageProvider>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QThread>

#include <stdexcept>

namespace velorune {
namespace {

constexpr std::chrono::seconds kQuietLimit{30};

// Thrown out of the chunk callback once the body passes the limit; fetch() turns it into the
// response's error text.
class PictureTooLarge : public std::runtime_error {
public:
    PictureTooLarge() : std::runtime_error("the picture is too large") {}
};

// A bare client on the provider's thread: no base URL, no token, no
// cookies; a redirect is followed but never from https to http.
std::shared_ptr<HttpClient> bareClient()
{
    HttpClientOptions options;
    options.connectTimeout = kQuietLimit;
    options.receiveTimeout = kQuietLimit;
    options.responseType = HttpResponseType::stream;
    return std::make_shared<HttpClient>(std::move(options));
}

// One picture. It lives on the provider's thread from its start on; the
// engine's deleteLater (after finished) runs there too.
class OutsideImageResponse : public QQuickImageResponse {
public:
    OutsideImageResponse(QUrl url, QSize requested, qint64 limit, std::chrono::milliseconds deadline, QObject* home,
                         std::shared_ptr<std::shared_ptr<HttpClient>> client)
        : m_url(std::move(url))
        , m_requested(requested)
        , m_limit(limit)
        , m_deadline(deadline)
        , m_client(std::move(client))
    {
        // An object can only be moved from the thread it lives on, so the constructor does it.
        // start() is queued to run in the new thread's event loop, possibly before this
        // constructor has returned: nothing may be set up after that call.
        moveToThread(home->thread());
        QMetaObject::invokeMethod(this, [this] { start(); }, Qt::QueuedConnection);
    }

    QQuickTextureFactory* textureFactory() const override
    {
        // Meant to be read after finished(): from then on neither m_image nor m_error is written,
        // so the engine's threads need no lock.
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }

    QString errorString() const override { return m_error; }

    void cancel() override
    {
        // Queued because the caller may be on another thread, while m_done and the image belong to
        // the response's own. A cancelled response still has to emit finished(), which fail() does
        // unless it is already settled.
        QMetaObject::invokeMethod(this, [this] {
            m_cancel.cancel(QStringLiteral("cancelled"));
            fail(QStringLiteral("cancelled"));
        }, Qt::QueuedConnection);
    }

private:
    void start()
    {
        if (m_done)
            return;
        const QString scheme = m_url.scheme().toLower();
        // Checked here as well as in sourceFor(), since an image address can be written without
        // going through that method.
        if (!m_url.isValid() || m_url.host().isEmpty() || (scheme != u"http" && scheme != u"https")) {
            fail(QStringLiteral("not an http address"));
            return;
        }
        // The outer pointer is one slot held by the provider and its responses, so the client put
        // into it here serves the later ones too.
        if (!*m_client)
            *m_client = bareClient();
        runDetached(fetch(QPointer<OutsideImageResponse>(this), *m_client, m_url, m_limit, m_deadline, m_cancel),
                    QStringLiteral("outside picture"));
    }

    // Static and working on copies, because the response may be deleted while the coroutine waits.
    // `self` then reads as null and has to be checked after the co_await, before anything touches
    // the response.
    static QCoro::Task<void> fetch(QPointer<OutsideImageResponse> self, std::shared_ptr<HttpClient> client, QUrl url,
                                   qint64 limit, std::chrono::milliseconds deadline, HttpCancelToken cancel)
    {
        auto bytes = std::make_shared<QByteArray>();
        HttpRequest request;
        request.path = url.toString(QUrl::FullyEncoded);
        request.cancelToken = cancel;
        // The body is streamed (to stop at the limit): a client's deadline
        // leaves a stream alone, so the request names its own.
        request.deadline = deadline;
        request.onChunk = [bytes, limit](const QByteArray& chunk) {
            *bytes += chunk;
            // The chunk is added before the check, so the buffer can pass the limit by part of a
            // chunk: with a limit of 100, 90 bytes held and 20 arriving make 110 and throw.
            // Exactly 100 is accepted.
            if (bytes->size() > limit)
                throw PictureTooLarge();
        };
        QString failure;
        try {
            auto fetching = client->fetch(std::move(request));
            co_await fetching;
        } catch (const PictureTooLarge& error) {
            failure = QString::fromLatin1(error.what());
        } catch (const HttpException& error) {
            failure = error.message();
        } catch (const std::exception& error) {
            failure = QString::fromLocal8Bit(error.what());
        }
        if (!self)
            co_return;
        if (!failure.isEmpty())
            self->fail(failure);
        else
            self->read(*bytes);
    }

    void read(const QByteArray& bytes)
    {
        // A cancel may have settled the response while the body was on its way; going on would
        // replace the image and emit finished() twice.
        if (m_done)
            return;
        QString error;
        m_image = OutsideImage::decode(bytes, m_requested, m_limit, &error);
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
        // Set before the token is cancelled and the signal sent, so that a read() or fail()
        // reached from either returns at once.
        m_done = true;
        m_cancel.cancel(QStringLiteral("finished"));
        Q_EMIT finished();
    }

    QUrl m_url;
    QSize m_requested;
    qint64 m_limit;
    std::chrono::milliseconds m_deadline;
    std::shared_ptr<std::shared_ptr<HttpClient>> m_client;
    HttpCancelToken m_cancel;
    QImage m_image;
    QString m_error;
    bool m_done = false;
};

class OutsideImageProvider : public QQuickAsyncImageProvider {
public:
    OutsideImageProvider(qint64 limit, std::chrono::milliseconds deadline)
        : m_limit(limit)
        , m_deadline(deadline)
    {
        m_thread.setObjectName(QStringLiteral("outside-images"));
        m_home.moveToThread(&m_thread);
        // The client is made and let go on the thread its connections live on.
        QObject::connect(&m_thread, &QThread::finished, &m_home, [client = m_client] { client->reset(); },
                         Qt::DirectConnection);
        m_thread.start();
    }

    ~OutsideImageProvider() override
    {
        // quit() ends the event loop and wait() holds the destructor until the thread has released
        // the client. Without the wait, m_home and the QThread would be destroyed while the thread
        // still runs.
        m_thread.quit();
        m_thread.wait();
    }

    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override
    {
        // Undoes the encoding done by sourceFor(). Strict parsing leaves a malformed address as an
        // invalid QUrl, which start() refuses.
        const QUrl url(QUrl::fromPercentEncoding(id.toUtf8()), QUrl::StrictMode);
        return new OutsideImageResponse(url, requestedSize, m_limit, m_deadline, &m_home, m_client);
    }

private:
    qint64 m_limit;
    std::chrono::milliseconds m_deadline;
    QThread m_thread;
    // Lives on the thread: where the responses and the client go.
    QObject m_home;
    std::shared_ptr<std::shared_ptr<HttpClient>> m_client = std::make_shared<std::shared_ptr<HttpClient>>();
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
        // Covering the box: 400x200 asked as 100x100 becomes 200x100, which a view can crop. A
        // strip of 4000x200 would become 2000x100, over four times the box's width, so it is
        // fitted as 100x5.
        QSize scaled = size.scaled(requested, Qt::KeepAspectRatioByExpanding);
        // A strip a pixel wide would grow a side without end: it fits instead.
        if (scaled.width() > size.width() || scaled.height() > size.height()
            || scaled.width() > 4 * requested.width() || scaled.height() > 4 * requested.height())
            scaled = size.scaled(requested, Qt::KeepAspectRatio);
        // Fitting can round a side down to nothing: 5000x10 asked as 100x100 gives 100x0, raised
        // here to 100x1.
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
    // The whole address is encoded, its slashes and question mark too, so that it travels as a
    // single id. The result is plain ASCII, which Latin-1 holds unchanged.
    return QStringLiteral("image://outside/") + QString::fromLatin1(QUrl::toPercentEncoding(checked));
}

QQuickAsyncImageProvider* OutsideImage::createImageProvider(qint64 limitBytes, std::chrono::milliseconds deadline)
{
    return new OutsideImageProvider(limitBytes, deadline);
}

} // namespace velorune
