// The offline storage channel's client: its arithmetic against a fake host,
// and its failure where no host serves the channel.

#include "core/util/errors.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "features/offline/data/android_saf_storage.h"
#include "features/offline/data/offline_file_system.h"
#include "offline_fixture.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QTest>

#include <functional>
#include <limits>
#include <map>

using namespace velorune;
using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodCall;
using engine::MethodResult;
using velorune::testing::awaitTask;
using velorune::testing::failureText;

namespace {

// What the host saw, and its answers by method (unanswered: not implemented).
struct SafFakeHost {
    // Calls stand in arrival order and are added before any answer runs, so a call that fails or
    // has no answer is listed too. The tests read the client's behaviour from the order, the count
    // and the first or last entry.
    QList<MethodCall> calls;
    // Looked up anew at each call, so a test can swap an answer while a storage is in use, as
    // listingsReadTheirMaps does with "listFiles".
    std::map<QString, std::function<void(const MethodCall&, MethodResult&)>> answers;

    QStringList methods() const
    {
        QStringList names;
        for (const MethodCall& call : calls)
            names.append(call.method);
        return names;
    }
    // The payload size of each "writeChunk" call, in order. Such a call must carry a byte array
    // under "bytes", since the pointer from get is used directly.
    QList<qsizetype> writtenSizes() const
    {
        QList<qsizetype> sizes;
        for (const MethodCall& call : calls) {
            if (call.method == u"writeChunk")
                sizes.append(safArgument(call, "bytes").get<QByteArray>()->size());
        }
        return sizes;
    }
    // A missing key gives a default EncodableValue, so a comparison with the expected value fails
    // instead of reading past the map. The call's arguments must be a map.
    static EncodableValue safArgument(const MethodCall& call, const char* key)
    {
        const EncodableMap& map = *call.arguments.get<EncodableMap>();
        const auto found = map.find(EncodableValue(key));
        return found == map.end() ? EncodableValue() : found->second;
    }
};

const QString kSafFile = QStringLiteral("saf://tree/a.flac");

} // namespace

// Each test joins a storage under test and, if it calls serve(), a fake host through one
// in-process messenger. A test sets its answers, runs the storage's tasks to their end with
// awaitTask, then compares results with what the host recorded.
class AndroidSafStorageTest : public QObject {
    Q_OBJECT

    std::unique_ptr<engine::LocalBinaryMessenger> m_messenger;
    // The host's end of the channel. It stays empty until serve() runs, which is how
    // withoutAHostEverythingFails gets a messenger that nobody answers.
    std::unique_ptr<engine::MethodChannel> m_hostChannel;
    // Shared with the handler installed by serve(), which holds its own reference, so the record
    // lives as long as either of them.
    std::shared_ptr<SafFakeHost> m_host;

    // Answers may be set before or after this, because the handler searches them at call time. It
    // must run before the first storage call of a test that expects a host.
    void serve()
    {
        m_hostChannel = std::make_unique<engine::MethodChannel>(m_messenger.get(), AndroidSafStorage::kChannelName);
        m_hostChannel->setMethodCallHandler([host = m_host](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            host->calls.append(call);
            const auto answer = host->answers.find(call.method);
            if (answer == host->answers.end())
                result->notImplemented();
            else
                answer->second(call, *result);
        });
    }
    // Makes every call of the method succeed with the same value. Without a value the host reports
    // success with an empty one, which is not the same as an unanswered method: that one ends in
    // notImplemented.
    void answer(const QString& method, EncodableValue value = {})
    {
        m_host->answers[method] = [value](const MethodCall&, MethodResult& result) { result.success(value); };
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so no recorded call, answer
    // or host carries over from one to the next.
    void init()
    {
        m_messenger = std::make_unique<engine::LocalBinaryMessenger>();
        m_host = std::make_shared<SafFakeHost>();
        m_hostChannel.reset();
    }

    // The writer collects bytes and sends them in pieces of 524288. A remainder waits for more
    // data or for close().
    void writerSendsWholeChunks()
    {
        serve();
        answer(QStringLiteral("openWrite"), EncodableValue("w1"));
        answer(QStringLiteral("writeChunk"));
        answer(QStringLiteral("closeWrite"));
        AndroidSafStorage storage(m_messenger.get());
        auto writer = awaitTask(storage.openWriter(kSafFile, true));
        QCOMPARE(SafFakeHost::safArgument(m_host->calls.first(), "append"), EncodableValue(true));
        // An empty write sends no chunk: the sizes compared after the next write hold no zero.
        awaitTask(writer->write(QByteArray()));
        // 1,200,000 bytes hold two chunks of 524288, together 1,048,576, so 151,424 bytes stay
        // with the writer.
        awaitTask(writer->write(QByteArray(1'200'000, 'a')));
        QCOMPARE(m_host->writtenSizes(), (QList<qsizetype>{524288, 524288}));
        // Ten more bytes make the remainder 151,434, still less than a chunk, so the host sees no
        // new write until close() sends them as the last one.
        awaitTask(writer->write(QByteArray(10, 'b')));
        QCOMPARE(m_host->writtenSizes().size(), 2);
        awaitTask(writer->close());
        QCOMPARE(m_host->writtenSizes(), (QList<qsizetype>{524288, 524288, 151434}));
        QCOMPARE(m_host->methods().last(), QStringLiteral("closeWrite"));
        QCOMPARE(SafFakeHost::safArgument(m_host->calls.last(), "session"), EncodableValue("w1"));
        // A second close is silent, with no call to the host, while a write after closing is
        // refused with an error.
        const qsizetype callsAfterClose = m_host->calls.size();
        awaitTask(writer->close());
        QCOMPARE(m_host->calls.size(), callsAfterClose);
        QCOMPARE(failureText([&] { awaitTask(writer->write("x")); }), QStringLiteral("Cannot write to a closed offline file."));
    }

    // A failed flush still closes the session on the host.
    void closeEndsTheSessionAfterAFailedFlush()
    {
        serve();
        answer(QStringLiteral("openWrite"), EncodableValue("w1"));
        answer(QStringLiteral("closeWrite"));
        m_host->answers[QStringLiteral("writeChunk")] = [](const MethodCall&, MethodResult& result) {
            result.error(QStringLiteral("disk_full"), QStringLiteral("No space"));
        };
        AndroidSafStorage storage(m_messenger.get());
        auto writer = awaitTask(storage.openWriter(kSafFile, false));
        // Three bytes are far below the chunk size, so this write succeeds without reaching the
        // host. The host's error first shows in close(), which has to flush them.
        awaitTask(writer->write("abc"));
        QCOMPARE(failureText([&] { awaitTask(writer->close()); }), QStringLiteral("disk_full: No space"));
        // "closeWrite" follows the failed "writeChunk", and the caller still gets the flush's
        // error rather than a success from closing.
        QCOMPARE(m_host->methods(), (QStringList{QStringLiteral("openWrite"), QStringLiteral("writeChunk"),
                                                 QStringLiteral("closeWrite")}));
    }

    void readEndsAtTheFirstEmptyChunkAndClosesOnce()
    {
        serve();
        answer(QStringLiteral("openRead"), EncodableValue("r1"));
        answer(QStringLiteral("closeRead"));
        // Shared so that the test can refill the list for the second reader while the answer goes
        // on taking from its front. "never" stands behind the empty chunk and must not be asked
        // for.
        const auto chunks = std::make_shared<QList<QByteArray>>(QList<QByteArray>{"short", "more", QByteArray(), "never"});
        m_host->answers[QStringLiteral("readChunk")] = [chunks](const MethodCall& call, MethodResult& result) {
            // The client asks for 262144 bytes each time. "short" has only five, and reading goes
            // on after it: a chunk below the asked length is not the end, only an empty one is.
            QCOMPARE(SafFakeHost::safArgument(call, "length"), EncodableValue(std::int32_t(262144)));
            result.success(EncodableValue(chunks->takeFirst()));
        };
        AndroidSafStorage storage(m_messenger.get());
        auto reader = storage.openRead(kSafFile);
        QVERIFY(m_host->calls.isEmpty()); // nothing until the first read
        QCOMPARE(awaitTask(reader->next()), QByteArray("short"));
        QCOMPARE(awaitTask(reader->next()), QByteArray("more"));
        QCOMPARE(awaitTask(reader->next()), QByteArray());
        awaitTask(reader->close());
        // One "closeRead" in the list, although the reader both met the end and was closed.
        QCOMPARE(m_host->methods(), (QStringList{QStringLiteral("openRead"), QStringLiteral("readChunk"),
                                                 QStringLiteral("readChunk"), QStringLiteral("readChunk"),
                                                 QStringLiteral("closeRead")}));

        // Clearing the record lets the count below cover the second reader alone. It is closed
        // with "b" still unread, and twice, yet must send "closeRead" exactly once.
        m_host->calls.clear();
        *chunks = {"a", "b"};
        auto early = storage.openRead(kSafFile);
        QCOMPARE(awaitTask(early->next()), QByteArray("a"));
        awaitTask(early->close());
        awaitTask(early->close());
        QCOMPARE(m_host->methods().count(QStringLiteral("closeRead")), 1);
    }

    void answersThatSayNothing()
    {
        serve();
        // These methods succeed with an empty value. The client turns that into false, zero, an
        // empty list or empty bytes instead of failing.
        for (const char* method : {"fileExists", "fileLength", "hasAccess", "listFiles", "readAllBytes", "readChunk"})
            answer(QString::fromLatin1(method));
        AndroidSafStorage storage(m_messenger.get());
        QCOMPARE(awaitTask(storage.fileExists(kSafFile)), false);
        QCOMPARE(awaitTask(storage.fileLength(kSafFile)), 0);
        QCOMPARE(awaitTask(storage.hasAccess(QStringLiteral("content://tree"))), false);
        QCOMPARE(awaitTask(storage.listFiles(QStringLiteral("saf://tree"))).size(), 0);
        QCOMPARE(awaitTask(storage.readAllBytes(kSafFile)), QByteArray());
        QCOMPARE(awaitTask(storage.readChunk(QStringLiteral("r"))), QByteArray());
        answer(QStringLiteral("openWrite"), EncodableValue(""));
        answer(QStringLiteral("openRead"));
        answer(QStringLiteral("digestSha256"), EncodableValue(""));
        answer(QStringLiteral("contentUri"));
        QCOMPARE(failureText([&] { awaitTask(storage.openWrite(kSafFile, false)); }),
                 QStringLiteral("Android offline storage did not open a write session."));
        // openRead contacts the host only on the first next(), so the missing session is reported
        // there.
        QCOMPARE(failureText([&] { awaitTask(storage.openRead(kSafFile)->next()); }),
                 QStringLiteral("Android offline storage did not open a read session."));
        QCOMPARE(failureText([&] { awaitTask(storage.digestSha256(kSafFile)); }),
                 QStringLiteral("Android offline storage returned an empty SHA-256."));
        QCOMPARE(failureText([&] { awaitTask(storage.contentUri(kSafFile)); }),
                 QStringLiteral("Android offline storage returned an invalid content URI."));
    }

    void listingsReadTheirMaps()
    {
        serve();
        EncodableMap file;
        file.emplace(EncodableValue("path"), EncodableValue("saf://tree/k/a.media"));
        // A size may arrive as a real number and loses its fraction: 12.9 is listed as 12.
        file.emplace(EncodableValue("bytes"), EncodableValue(12.9));
        file.emplace(EncodableValue("modifiedAtMs"), EncodableValue(std::int64_t(1'700'000'000'000)));
        // An entry that is not a map is passed over, so the listing holds one file.
        answer(QStringLiteral("listFiles"), EncodableValue(EncodableList{EncodableValue(file), EncodableValue("skip me")}));
        answer(QStringLiteral("hasAccess"), EncodableValue(true));
        const auto shared = std::make_shared<LocalOfflineFileSystem>();
        PlatformOfflineFileSystem platform(shared, std::make_shared<AndroidSafStorage>(m_messenger.get()));
        QCOMPARE(awaitTask(platform.listFiles(QStringLiteral("saf://tree/k"))),
                 (QList<OfflineFileInfo>{{QStringLiteral("saf://tree/k/a.media"), 12}}));
        QCOMPARE(SafFakeHost::safArgument(m_host->calls.last(), "directoryPath"), EncodableValue("saf://tree/k"));

        // A map that lacks a key is treated more strictly than a non-map entry: the whole listing
        // fails, even though the file before it is complete.
        EncodableMap broken = file;
        broken.erase(EncodableValue("modifiedAtMs"));
        answer(QStringLiteral("listFiles"), EncodableValue(EncodableList{EncodableValue(file), EncodableValue(broken)}));
        QVERIFY(failureText([&] { awaitTask(platform.listFiles(QStringLiteral("saf://tree/k"))); })
                    .startsWith(QStringLiteral("The offline storage listed a file without")));
    }

    // A size or time sent as a real number no 64-bit integer holds is not a
    // number of the listing: the listing fails rather than read a garbage one.
    void listingsRefuseNumbersBeyondRange_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<double>("value");
        QTest::newRow("size 1e300") << QByteArray("bytes") << 1e300;
        // The largest 64-bit signed integer is 2^63 - 1, so 2^63 is just one too many. A double
        // holds it exactly, which makes it the sharpest test of the upper bound.
        QTest::newRow("size 2^63") << QByteArray("bytes") << 9223372036854775808.0;
        // The lower bound is -2^63, about -9.22e18, and -1e19 lies below it.
        QTest::newRow("time -1e19") << QByteArray("modifiedAtMs") << -1e19;
        QTest::newRow("time infinite") << QByteArray("modifiedAtMs") << std::numeric_limits<double>::infinity();
    }
    void listingsRefuseNumbersBeyondRange()
    {
        QFETCH(QByteArray, key);
        QFETCH(double, value);
        serve();
        EncodableMap file;
        file.emplace(EncodableValue("path"), EncodableValue("saf://tree/k/a.media"));
        file.emplace(EncodableValue("bytes"), EncodableValue(std::int64_t(12)));
        file.emplace(EncodableValue("modifiedAtMs"), EncodableValue(std::int64_t(1'700'000'000'000)));
        // The map starts out valid and one value is replaced, so only that value can cause the
        // failure. emplace would keep the value already there.
        file.insert_or_assign(EncodableValue(key.constData()), EncodableValue(value));
        answer(QStringLiteral("listFiles"), EncodableValue(EncodableList{EncodableValue(file)}));
        AndroidSafStorage storage(m_messenger.get());
        QCOMPARE(failureText([&] { awaitTask(storage.listFiles(QStringLiteral("saf://tree/k"))); }),
                 QStringLiteral("The offline storage listed a file without its path, size or time"));
    }

    // No host on this platform: every operation on a "saf://" path fails
    // with the missing-implementation error, and reading sends no closeRead.
    void withoutAHostEverythingFails()
    {
        // serve() is not called, so the messenger has no handler for the channel.
        AndroidSafStorage storage(m_messenger.get());
        QVERIFY_THROWS_EXCEPTION(MissingPluginException, awaitTask(storage.fileExists(kSafFile)));
        const QString missing = QStringLiteral("No implementation found for method %1 on channel "
                                               "com.velorune.player/offline_storage");
        QCOMPARE(failureText([&] { awaitTask(storage.hasAccess(QStringLiteral("content://t"))); }),
                 missing.arg(QStringLiteral("hasAccess")));
        QCOMPARE(failureText([&] { awaitTask(storage.openRead(kSafFile)->next()); }), missing.arg(QStringLiteral("openRead")));
        PlatformOfflineFileSystem platform(m_messenger.get());
        QCOMPARE(failureText([&] { awaitTask(platform.fileExists(kSafFile)); }), missing.arg(QStringLiteral("fileExists")));
        QCOMPARE(failureText([&] { awaitTask(platform.openWrite(kSafFile, false)); }),
                 missing.arg(QStringLiteral("openWrite")));
        // The method named in the error shows what an operation is built on: readString asks for
        // "readAllBytes", and fileUri below asks for "contentUri".
        QCOMPARE(failureText([&] { awaitTask(platform.readString(kSafFile)); }), missing.arg(QStringLiteral("readAllBytes")));
        QCOMPARE(failureText([&] { awaitTask(platform.listFiles(QStringLiteral("saf://tree"))); }),
                 missing.arg(QStringLiteral("listFiles")));
        QCOMPARE(failureText([&] { awaitTask(platform.fileUri(kSafFile)); }), missing.arg(QStringLiteral("contentUri")));
        QCOMPARE(failureText([&] { awaitTask(platform.rename(kSafFile, kSafFile + QStringLiteral(".x"))); }),
                 missing.arg(QStringLiteral("rename")));
        // The exception among these calls: without a host it gives no token instead of throwing.
        QCOMPARE(awaitTask(platform.changeToken(kSafFile)), std::nullopt);
    }
};

VELORUNE_TEST_CLASS(AndroidSafStorageTest)

#include "android_saf_storage_test.moc"
