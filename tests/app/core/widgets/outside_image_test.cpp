// Pictures from an outside address: loaded bare from an http(s) address,
// decoded no larger than asked, and refused past the byte limit or for any
// other kind of address.

#include "core/widgets/outside_image.h"
#include "standin-server/standin_server.h"
#include "support/test_registry.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QQuickAsyncImageProvider>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

using velorune::OutsideImage;

namespace {

// The outcome of one request. A failure leaves the image null and puts the reason in error; load
// also uses error for its own two failures, a source with the wrong prefix and an answer that
// never came.
struct Loaded {
    QImage image;
    QString error;
};

// Asks the provider as the engine does and waits for its answer.
Loaded load(QQuickAsyncImageProvider& provider, const QString& source, const QSize& size)
{
    // The engine strips the scheme and the provider's name and hands over the rest as the id, so
    // the same is done here. The prefix is 16 characters long, which is the 16 in the mid(16)
    // calls of the tests.
    const QString prefix = QStringLiteral("image://outside/");
    if (!source.startsWith(prefix))
        return {{}, QStringLiteral("no source")};
    QQuickImageResponse* response = provider.requestImageResponse(source.mid(prefix.size()), size);
    // Attached before the event loop runs again, so a finish delivered through the loop cannot
    // slip by before wait starts.
    QSignalSpy finished(response, &QQuickImageResponse::finished);
    // 10 s is longer than the 5 s that the timing tests allow, so a request that drags on fails
    // their elapsed check too.
    if (!finished.wait(10000))
        return {{}, QStringLiteral("no answer")};
    Loaded loaded;
    loaded.error = response->errorString();
    // textureFactory passes ownership to the caller. The image is taken out before the factory is
    // destroyed at the end of the function, and a null factory leaves it null.
    std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
    if (texture)
        loaded.image = texture->image();
    // Deleted through the event loop, as a QObject should be when its own signal has just been
    // handled and events for it may still be queued.
    response->deleteLater();
    return loaded;
}

// Answers every request with a picture whose bytes never stop coming, a few
// at a time, each soon after the last: no quiet spell ever ends it.
class TricklingPictureServer {
public:
    TricklingPictureServer()
    {
        // Capturing this is sound because the connection belongs to m_server, a member that goes
        // away together with the object.
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // One newConnection signal may stand for several waiting sockets, so the queue is
            // drained.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    // A blank line ends the request headers, and a GET has no body after them. The
                    // answering flag, kept on the socket itself, stops later data from starting a
                    // second answer and a second timer.
                    if (!socket->readAll().contains("\r\n\r\n") || socket->property("answering").toBool())
                        return;
                    socket->setProperty("answering", true);
                    // Chunked encoding announces no total length. The closing chunk of size zero
                    // is never sent, so the client cannot take the picture for complete.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nTransfer-Encoding: chunked\r\n\r\n");
                    // A child of the socket, so the dripping stops when the socket is deleted
                    // after a disconnect.
                    auto* drip = new QTimer(socket);
                    // Chunk sizes are written in hexadecimal: 10 means 16 bytes, the length of
                    // 0123456789abcdef. At one chunk per 20 ms, about 25 chunks or 400 bytes
                    // arrive in half a second.
                    QObject::connect(drip, &QTimer::timeout, socket, [socket] { socket->write("10\r\n0123456789abcdef\r\n"); });
                    drip->start(20);
                });
            }
        });
        // No port is given, so the system picks a free one. url() reads it back, which works
        // because listening starts in the constructor.
        m_server.listen(QHostAddress::LocalHost);
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/cover.png").arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
};

} // namespace

class OutsideImageTest : public QObject {
    Q_OBJECT

private slots:
    void onlyHttpAddressesGetASource_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("hasSource");
        QTest::newRow("https") << "https://img.example/c.jpg?a=1&b=%20" << true;
        // Nothing is fetched in this test; the addresses are only turned into sources, so it does
        // not matter whether a server listens there.
        QTest::newRow("http") << "http://127.0.0.1:9/c.png" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("qrc") << "qrc:/icons/a.png" << false;
        QTest::newRow("image") << "image://rounded/cover/0/x" << false;
        QTest::newRow("relative") << "/covers/1.png" << false;
        QTest::newRow("empty") << "" << false;
    }

    void onlyHttpAddressesGetASource()
    {
        QFETCH(QString, address);
        QFETCH(bool, hasSource);
        const QString source = OutsideImage::sourceFor(address);
        QCOMPARE(!source.isEmpty(), hasSource);
        if (hasSource) {
            // One path segment: the address comes back whole.
            QVERIFY(source.startsWith(QStringLiteral("image://outside/")));
            QVERIFY(!source.mid(16).contains(QLatin1Char('/')));
            // Compared with QUrl's own text form and not with the raw row, since QUrl may write
            // the same address differently.
            QCOMPARE(QUrl::fromPercentEncoding(source.mid(16).toUtf8()), QUrl(address).toString());
        }
    }

    void decodesWithinTheAskedBox_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("decoded");
        QTest::newRow("large square") << QSize(300, 300) << QSize(96, 96);
        // The short side fills the box and the long side runs over: 200 to 96 is a factor of 0.48,
        // so 400 becomes 192.
        QTest::newRow("wide fills the box") << QSize(400, 200) << QSize(192, 96);
        // Both sides are already below 96, and a picture is not enlarged.
        QTest::newRow("small stays") << QSize(40, 30) << QSize(40, 30);
        // Filling the box would make it 96 × 288 000: it fits instead.
        QTest::newRow("strip") << QSize(1, 3000) << QSize(1, 96);
        // Filling the box would mean enlarging it to 96 × 1920, so the height is fitted instead:
        // 400 becomes 96 and 20 becomes 4.8, cut to 4.
        QTest::newRow("narrow but short") << QSize(20, 400) << QSize(4, 96);
    }

    void decodesWithinTheAskedBox()
    {
        QFETCH(QSize, picture);
        QFETCH(QSize, decoded);
        QImage image(picture, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&buffer, "PNG"));
        QString error;
        const QImage out = OutsideImage::decode(bytes, QSize(96, 96), OutsideImage::maxBytes(), &error);
        QCOMPARE(error, QString());
        QCOMPARE(out.size(), decoded);
        // One byte below the picture's real size is enough to refuse it. The first call left error
        // empty, so the text checked next comes from this one.
        QVERIFY(OutsideImage::decode(bytes, QSize(96, 96), bytes.size() - 1, &error).isNull());
        QVERIFY(!error.isEmpty());
    }

    void loadsBareAndDecodesAtTheAskedSize()
    {
        velorune::standin::StandinServer covers;
        QVERIFY(covers.start());
        std::unique_ptr<QQuickAsyncImageProvider> provider(OutsideImage::createImageProvider());
        const Loaded loaded =
            load(*provider, OutsideImage::sourceFor(covers.origin() + QStringLiteral("/download-covers/1.png")),
                 QSize(24, 24));
        QCOMPARE(loaded.error, QString());
        QVERIFY(!loaded.image.isNull());
        QCOMPARE(loaded.image.size(), QSize(24, 24));
        const QList<velorune::standin::RecordedRequest> asked = covers.requestsTo(QStringLiteral("/download-covers/1.png"));
        // Exactly one request: the picture is neither fetched twice nor retried.
        QCOMPARE(asked.size(), 1);
        // A picture's address may belong to anyone, so no sign-in header or cookie may travel with
        // the request.
        QCOMPARE(asked.first().header(QStringLiteral("authorization")), QString());
        QCOMPARE(asked.first().header(QStringLiteral("cookie")), QString());
    }

    void refusesWhatItCannotShow_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QString>("error");
        // The limit of 64 bytes applies to this row alone. The others get the normal limit, so
        // that they fail for their own reasons and not for their size.
        QTest::newRow("past the byte limit") << "/download-covers/1.png" << qint64(64) << "too large";
        QTest::newRow("not found") << "/no-such-cover.png" << OutsideImage::maxBytes() << "";
        QTest::newRow("not a picture") << "/healthz" << OutsideImage::maxBytes() << "";
    }

    void refusesWhatItCannotShow()
    {
        QFETCH(QString, path);
        QFETCH(qint64, limit);
        QFETCH(QString, error);
        velorune::standin::StandinServer covers;
        QVERIFY(covers.start());
        std::unique_ptr<QQuickAsyncImageProvider> provider(OutsideImage::createImageProvider(limit));
        const Loaded loaded = load(*provider, OutsideImage::sourceFor(covers.origin() + path), QSize(48, 48));
        QVERIFY(!loaded.error.isEmpty());
        QVERIFY2(loaded.error.contains(error), qPrintable(loaded.error));
        QVERIFY(loaded.image.isNull());
    }

    // An outside address that refuses with a body that never ends, as a
    // server or a proxy may: the picture fails at once, its body unread.
    void anEndlessRefusalFailsAtOnce_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("401") << 401;
        QTest::newRow("407") << 407;
    }

    void anEndlessRefusalFailsAtOnce()
    {
        QFETCH(int, status);
        velorune::standin::StandinServer covers;
        QVERIFY(covers.start());
        // Set before the picture is requested, and tied to the method and path that load will ask
        // for.
        covers.setFault(QStringLiteral("GET"), QStringLiteral("/download-covers/1.png"),
                        velorune::standin::Fault{.status = status, .contentType = "application/octet-stream", .endless = true});
        std::unique_ptr<QQuickAsyncImageProvider> provider(OutsideImage::createImageProvider());
        QElapsedTimer elapsed;
        elapsed.start();
        const Loaded loaded =
            load(*provider, OutsideImage::sourceFor(covers.origin() + QStringLiteral("/download-covers/1.png")), QSize(48, 48));
        // The status number in the error shows that the refusal itself was reported, not a timeout
        // or a decoding failure.
        QVERIFY2(loaded.error.contains(QString::number(status)), qPrintable(loaded.error));
        QVERIFY(loaded.image.isNull());
        QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
        // Counts what the server managed to send. Staying under 16 MiB shows that the client
        // dropped the connection and did not go on taking in the body.
        QVERIFY2(covers.endlessFaultBytes() < 16 * 1024 * 1024, qPrintable(QString::number(covers.endlessFaultBytes())));
    }

    // A picture whose bytes keep coming is given up when its time is out,
    // however steadily they come.
    void aPictureThatKeepsComingRunsOutItsTime()
    {
        TricklingPictureServer trickling;
        // The 500 ms covers the whole transfer. A limit on silence alone would never strike here,
        // because the next bytes come every 20 ms.
        std::unique_ptr<QQuickAsyncImageProvider> provider(
            OutsideImage::createImageProvider(OutsideImage::maxBytes(), std::chrono::milliseconds(500)));
        QElapsedTimer elapsed;
        elapsed.start();
        const Loaded loaded = load(*provider, OutsideImage::sourceFor(trickling.url()), QSize(48, 48));
        // The limit appears in the message in seconds, 500 ms as 0.5 s.
        QCOMPARE(loaded.error, QStringLiteral("The server did not answer completely within 0.5 s."));
        QVERIFY(loaded.image.isNull());
        QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
    }

    void aCancelledPictureStillFinishes()
    {
        velorune::standin::StandinServer covers;
        QVERIFY(covers.start());
        std::unique_ptr<QQuickAsyncImageProvider> provider(OutsideImage::createImageProvider());
        const QString source = OutsideImage::sourceFor(covers.origin() + QStringLiteral("/download-covers/2.png"));
        // load is not used here because the cancel has to fall between the request and its finish.
        QQuickImageResponse* response = provider->requestImageResponse(source.mid(16), QSize(48, 48));
        QSignalSpy finished(response, &QQuickImageResponse::finished);
        response->cancel();
        // Qt requires a response to emit finished even after a cancel, as the engine waits for
        // that signal before it lets the response go.
        QVERIFY(finished.wait(10000));
        response->deleteLater();
    }
};

VELORUNE_TEST_CLASS(OutsideImageTest)
#include "outside_image_test.moc"
