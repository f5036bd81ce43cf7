// Downloads into a storage-access tree: the tree is served over the storage
// channel by a fake host that keeps its files in a temporary folder, and
// runs into such a tree pass the process's limiter one at a time.

#include "offline_fixture.h"

#include "core/network/http/http_client.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "features/offline/data/android_saf_storage.h"
#include "features/offline/data/offline_download_manager.h"
#include "features/offline/data/offline_download_transport.h"
#include "features/offline/domain/offline_store_results.h"
#include "standin-server/standin_server.h"
#include "support/test_registry.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <map>

using namespace velorune;
using namespace velorune::testing;
using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodCall;
using engine::MethodResult;
using velorune::standin::MediaBehaviour;
using velorune::standin::StandinOptions;
using velorune::standin::StandinServer;

namespace {

// The host side of the storage channel over a local folder: "saf://" and the
// rest of a path name a file below the folder.
class SafFolderHost {
public:
    // The handler keeps a raw pointer to this host, so the host must outlive every message sent
    // through the messenger. In the test the store and the manager are declared after the host and
    // are therefore destroyed before it.
    SafFolderHost(engine::BinaryMessenger* messenger, QString folder)
        : m_folder(std::move(folder)), m_channel(messenger, AndroidSafStorage::kChannelName)
    {
        m_channel.setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            answer(call, *result);
        });
    }

    QString local(const QString& safPath) const { return m_folder + QLatin1Char('/') + safPath.mid(6); }

private:
    // The arguments must be a map, since the pointer to it is dereferenced at once. An absent key
    // and a value that is no string both come back as a null string.
    static QString text(const MethodCall& call, const char* key)
    {
        const EncodableMap& map = *call.arguments.get<EncodableMap>();
        const auto found = map.find(EncodableValue(key));
        return found == map.end() || !found->second.get<QString>() ? QString() : *found->second.get<QString>();
    }
    // Hands over the raw value for arguments that are no strings. An absent key gives a default
    // value, so a caller can compare the result without first asking whether the key was sent.
    static EncodableValue value(const MethodCall& call, const char* key)
    {
        const EncodableMap& map = *call.arguments.get<EncodableMap>();
        const auto found = map.find(EncodableValue(key));
        return found == map.end() ? EncodableValue() : found->second;
    }
    QString localOf(const MethodCall& call, const char* key) const { return local(text(call, key)); }

    // Replies exactly once for each call and before it returns: every branch that recognises the
    // method leaves right after its reply, and a name that none of them knows reaches the last
    // line.
    void answer(const MethodCall& call, MethodResult& result)
    {
        const QString& method = call.method;
        // Stands for any failed open or rename, whatever the real cause was, so the caller sees a
        // single kind of error for them.
        const auto missing = [&result](const QString& path) {
            result.error(QStringLiteral("FileNotFoundException"), QStringLiteral("No such document: ") + path);
        };
        if (method == u"openWrite" || method == u"openRead") {
            const QString path = localOf(call, "path");
            const bool writing = method == u"openWrite";
            // QFile does not create parent folders, so the first write into a new directory of the
            // tree would fail without this.
            if (writing)
                QDir().mkpath(QFileInfo(path).path());
            auto file = std::make_unique<QFile>(path);
            const bool append = value(call, "append") == EncodableValue(true);
            // Append keeps the bytes already in the file and continues behind them, while a plain
            // write empties the file first. QFile takes Append alone as a writing mode.
            const QIODevice::OpenMode mode = writing ? (append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate)
                                                     : QIODevice::ReadOnly;
            if (!file->open(mode))
                return missing(path);
            // The counter rises before it is used, so the first session is "s1". Numbers are not
            // used again, and a closed session's name can't lead to a file opened later.
            const QString session = QStringLiteral("s%1").arg(++m_sessions);
            // The map owns the open file between calls, since each chunk arrives as a message of
            // its own.
            m_open[session] = std::move(file);
            return result.success(EncodableValue(session));
        }
        // The four session calls share one lookup. A session that was closed is no longer in the
        // map, so a second close or a late chunk is answered with an error.
        if (method == u"writeChunk" || method == u"readChunk" || method == u"closeWrite" || method == u"closeRead") {
            const auto found = m_open.find(text(call, "session"));
            if (found == m_open.end())
                return result.error(QStringLiteral("IllegalStateException"), QStringLiteral("No such session"));
            if (method == u"writeChunk") {
                // The bytes may stay in the file's buffer for now. They are certain to have been
                // handed to the system only once the session is closed.
                found->second->write(*value(call, "bytes").get<QByteArray>());
                return result.success();
            }
            // Returns at most the requested number of bytes, and an empty array once the end of
            // the file is reached.
            if (method == u"readChunk")
                return result.success(EncodableValue(found->second->read(*value(call, "length").integer())));
            // Erasing the entry destroys the QFile, which flushes and closes it. Length and digest
            // calls open the file anew, so they see the complete content only after this.
            m_open.erase(found);
            return result.success();
        }
        if (method == u"readAllBytes" || method == u"fileLength" || method == u"digestSha256") {
            QFile file(localOf(call, "path"));
            if (!file.open(QIODevice::ReadOnly))
                return missing(file.fileName());
            if (method == u"fileLength")
                return result.success(EncodableValue(std::int64_t(file.size())));
            // Both remaining methods need the whole content, so it is read into memory once. The
            // digest is sent as lowercase hex text.
            const QByteArray bytes = file.readAll();
            if (method == u"readAllBytes")
                return result.success(EncodableValue(bytes));
            return result.success(
                EncodableValue(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())));
        }
        if (method == u"rename") {
            const QString target = localOf(call, "destinationPath");
            QDir().mkpath(QFileInfo(target).path());
            // QFile::rename refuses to replace an existing file, so an older target has to go
            // first.
            QFile::remove(target);
            if (!QFile::rename(localOf(call, "sourcePath"), target))
                return missing(localOf(call, "sourcePath"));
            return result.success();
        }
        if (method == u"deleteFile") {
            // The result of the removal is not looked at: deleting a file that does not exist also
            // counts as success.
            QFile::remove(localOf(call, "path"));
            return result.success();
        }
        // A directory of that name answers false, because only regular files count.
        if (method == u"fileExists")
            return result.success(EncodableValue(QFileInfo(localOf(call, "path")).isFile()));
        if (method == u"createDirectory") {
            QDir().mkpath(localOf(call, "path"));
            return result.success();
        }
        if (method == u"contentUri")
            return result.success(EncodableValue(QStringLiteral("content://velorune.test/") + text(call, "path").mid(6)));
        if (method == u"hasAccess")
            return result.success(EncodableValue(true));
        if (method == u"listFiles") {
            const QString directory = text(call, "directoryPath");
            EncodableList files;
            // Walks all levels below the directory. Files whose names start with a dot are listed
            // too, which QDir::Files alone would leave out. A directory that does not exist yields
            // an empty list.
            QDirIterator it(local(directory), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QFileInfo info(it.next());
                // Turns a local path back into a tree path, the reverse of local(). With the
                // folder /tmp/x, six characters and one slash are cut from /tmp/x/tree/a.wav,
                // which leaves "tree/a.wav" behind the prefix.
                files.append(EncodableValue(EncodableMap{
                    {EncodableValue("path"), EncodableValue(QStringLiteral("saf://") + info.filePath().mid(m_folder.size() + 1))},
                    {EncodableValue("bytes"), EncodableValue(std::int64_t(info.size()))},
                    {EncodableValue("modifiedAtMs"), EncodableValue(std::int64_t(info.lastModified().toMSecsSinceEpoch()))}}));
            }
            return result.success(EncodableValue(files));
        }
        result.notImplemented();
    }

    QString m_folder;
    engine::MethodChannel m_channel;
    std::map<QString, std::unique_ptr<QFile>> m_open;
    int m_sessions = 0;
};

} // namespace

// Runs the same pair of downloads against a tree and against a plain folder. Server and client are
// made once and shared by both rows, whereas folder, messenger, store and manager are new for each
// row.
class OfflineSafDownloadTest : public QObject {
    Q_OBJECT

    std::unique_ptr<StandinServer> m_server;
    std::shared_ptr<HttpClient> m_client;

    QUrl mediaUrl(const QString& id) const
    {
        return QUrl(m_server->baseUrl() + QStringLiteral("/api/v1/tracks/%1/offline").arg(id));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = std::make_unique<StandinServer>(StandinOptions{.demo = true});
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
        HttpClientOptions options;
        options.baseUrl = m_server->baseUrl();
        // The token goes into the client's default headers, so the transport and the fetcher for
        // side files, which share this client, need no credentials of their own.
        options.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + m_server->issueToken(QStringLiteral("demo")));
        m_client = std::make_shared<HttpClient>(options);
    }
    void cleanupTestCase() { m_server.reset(); }

    void twoRunsAtOnce_data()
    {
        QTest::addColumn<bool>("tree");
        QTest::newRow("a storage-access tree: one at a time") << true;
        QTest::newRow("a local folder: side by side") << false;
    }

    // The first run stalls mid-body; the second waits for it only in a tree.
    void twoRunsAtOnce()
    {
        QFETCH(bool, tree);
        m_server->clearMediaBehaviours();
        // The request log outlives a row, and the tree row asserts that t2 was not requested at
        // all. Requests left from another row would break that check.
        m_server->clearRequests();
        QTemporaryDir folder;
        engine::LocalBinaryMessenger messenger;
        SafFolderHost host(&messenger, folder.path());
        const QString root = tree ? QStringLiteral("saf://tree/offline") : folder.filePath(QStringLiteral("local"));
        auto store = std::make_shared<OfflineCacheRepository>(root, offlineScope(),
                                                              std::make_shared<PlatformOfflineFileSystem>(&messenger));
        OfflineDownloadManager manager(store, std::make_shared<DioOfflineSupplementalResourceFetcher>(m_client),
                                       std::make_shared<DioOfflineDownloadTransport>(m_client), false);
        qint64 clock = 0;
        // Each reading moves the clock on by 300000, so the time the manager sees depends on how
        // often it asks and not on how fast the machine is.
        manager.setMonotonicClock([&clock] { return clock += 300'000; });
        // Has to be set before the download starts, or t1 could finish before the second run gets
        // a chance to overlap with it.
        m_server->setMediaBehaviour(QStringLiteral("t1"), MediaBehaviour{.stallAfterBytes = 1000});

        QStringList events;
        // Makes a listener that notes each change as id and status. The part up to the first dot
        // of the status text is dropped, which leaves entries such as "t1 downloading".
        const auto track = [&events](const QString& id) {
            return [&events, id](const OfflineDownloadTask& changed) {
                events.append(id + QLatin1Char(' ') + offlineDownloadStatusText(changed.status()).section(QLatin1Char('.'), 1));
            };
        };
        const auto taskOf = [&](const QString& id) {
            return OfflineDownloadTask(QStringLiteral("offline-download:") + id, store->scope(), id, mediaUrl(id),
                                       OfflineDownloadStatus::queued, 0, std::nullopt, {}, snapshotNamed(id + QStringLiteral(".wav")));
        };
        auto first = manager.download(taskOf(QStringLiteral("t1")), std::make_shared<OfflineDownloadControl>(), 1LL << 40,
                                      track(QStringLiteral("t1")));
        // Started without awaiting the first task, so both runs are under way together and any
        // waiting between them comes from the limiter.
        auto second = manager.download(taskOf(QStringLiteral("t2")), std::make_shared<OfflineDownloadControl>(), 1LL << 40,
                                       track(QStringLiteral("t2")));
        if (tree) {
            // t1 holds the slot while it stalls: t2 has sent nothing.
            QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("t1 downloading")), 20000);
            // The count covers only the run that holds the slot; the waiting t2 is not part of it.
            QCOMPARE(OfflineDownloadConcurrencyLimiter::shared()->active(), 1);
            QVERIFY(m_server->requestsTo(QStringLiteral("/api/v1/tracks/t2/offline")).isEmpty());
        } else {
            // t2 ends while t1 still stalls.
            QCOMPARE(awaitTask(second, std::chrono::seconds(30)).status(), OfflineDownloadStatus::completed);
            QVERIFY(!events.contains(QStringLiteral("t1 completed")));
        }
        // Comes only after the checks above, because t1 can't finish until its response is
        // released.
        m_server->releaseStalledMedia();
        QCOMPARE(awaitTask(first, std::chrono::seconds(30)).status(), OfflineDownloadStatus::completed);
        QCOMPARE(awaitTask(second, std::chrono::seconds(30)).status(), OfflineDownloadStatus::completed);
        if (tree) {
            // The recorded order shows that t2 began its transfer after t1 had ended. On failure
            // the message lists all events.
            QVERIFY2(events.indexOf(QStringLiteral("t1 completed")) < events.indexOf(QStringLiteral("t2 downloading")),
                     qPrintable(events.join(QStringLiteral(", "))));
            QCOMPARE(OfflineDownloadConcurrencyLimiter::shared()->active(), 0);
        }
        for (const QString id : {QStringLiteral("t1"), QStringLiteral("t2")}) {
            // Asks the store first whether the copy counts as usable, then compares the bytes on
            // disk with the server's own digest, so neither a wrong index nor a damaged file gets
            // through.
            const OfflineAvailability availability = awaitTask(store->evaluateAvailability(id));
            QVERIFY2(availability.isAvailable(), qPrintable(id));
            const QString path = tree ? host.local(*availability.path) : *availability.path;
            QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(readTestFile(path), QCryptographicHash::Sha256).toHex()),
                     m_server->mediaSha256(id));
        }
        if (tree)
            QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("local"))));
    }
};

VELORUNE_TEST_CLASS(OfflineSafDownloadTest)

#include "offline_saf_download_test.moc"
