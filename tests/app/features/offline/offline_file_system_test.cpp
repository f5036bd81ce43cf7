// The local offline file system and the "saf://" path helpers.

#include "core/util/errors.h"
#include "engine/binary_messenger.h"
#include "features/offline/data/offline_file_system.h"
#include "features/offline/data/offline_sha256.h"
#include "features/offline/data/offline_work.h"
#include "offline_fixture.h"
#include "support/test_registry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace velorune;
using velorune::testing::awaitTask;
using velorune::testing::readTestFile;
using velorune::testing::writeTestFile;
using velorune::testing::failureText;

namespace {

mode_t fileSystemModeOf(const QString& path)
{
    // Zeroed first, so a path that cannot be read gives mode 0. That matches neither 0700 nor
    // 0600, and a missing file fails the comparison instead of passing on leftover memory.
    struct stat status {};
    ::stat(QFile::encodeName(path).constData(), &status);
    // Keeps the nine permission bits and drops the file type, so a folder's 040700 compares as
    // 0700.
    return status.st_mode & 0777;
}

// What a refusing link answers; read on a pool thread.
std::atomic<int> fileSystemLinkRefusal{0};

// Takes the arguments of link() but returns the error number itself, not -1 with errno set. It
// makes no link, and a plain function captures nothing, so the answer has to come from the global.
int fileSystemRefusedLink(const char*, const char*)
{
    return fileSystemLinkRefusal.load();
}

// Writes into the existing file instead of replacing it, so other hard links to it see the added
// bytes. A failed check in here leaves only this helper; the calling test carries on, though it is
// marked as failed.
void fileSystemAppend(const QString& path, const QByteArray& bytes)
{
    // Closed, and so flushed, when the helper returns; the caller can read the bytes back at once.
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class OfflineFileSystemTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    LocalOfflineFileSystem m_fs;

    // Only joins text and creates nothing. A trailing slash in the name is kept, which some tests
    // rely on.
    QString at(const QString& name) const { return m_dir->path() + QLatin1Char('/') + name; }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. Replacing the pointer
    // destroys the previous folder with its contents, so names such as "from" and "f" can be used
    // again without leftovers.
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    void listingWalksFilesOnly()
    {
        // A folder that does not exist lists as empty rather than failing.
        QCOMPARE(awaitTask(m_fs.listFiles(at(QStringLiteral("missing")))), QList<OfflineFileInfo>());
        writeTestFile(at(QStringLiteral("d/a.media")), "abc");
        writeTestFile(at(QStringLiteral("d/sub/deeper/b.part")), "12345");
        writeTestFile(at(QStringLiteral("outside/secret.media")), "1234567");
        // One link leads to a folder and the other to a file. Following either would add the seven
        // bytes of "secret.media" to the listing below, under a path inside "d".
        QVERIFY(QFile::link(at(QStringLiteral("outside")), at(QStringLiteral("d/linked-folder"))));
        QVERIFY(QFile::link(at(QStringLiteral("outside/secret.media")), at(QStringLiteral("d/linked.media"))));

        QList<OfflineFileInfo> listed = awaitTask(m_fs.listFiles(at(QStringLiteral("d"))));
        // The listing promises no order, so it is sorted by path before the exact comparison.
        std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
        QCOMPARE(listed, (QList<OfflineFileInfo>{{at(QStringLiteral("d/a.media")), 3},
                                                 {at(QStringLiteral("d/sub/deeper/b.part")), 5}}));
        // A folder given with its slash lists the same paths.
        QCOMPARE(awaitTask(m_fs.listFiles(at(QStringLiteral("d/sub/")))).first().path,
                 at(QStringLiteral("d/sub/deeper/b.part")));
    }

    void renameReplacesInOneStepAndMakesFolders()
    {
        writeTestFile(at(QStringLiteral("a.tmp")), "new");
        writeTestFile(at(QStringLiteral("x/y/index.json")), "old");
        // The destination already holds "old", so the rename must replace it and not refuse.
        awaitTask(m_fs.rename(at(QStringLiteral("a.tmp")), at(QStringLiteral("x/y/index.json"))));
        QCOMPARE(readTestFile(at(QStringLiteral("x/y/index.json"))), QByteArray("new"));
        QVERIFY(!QFile::exists(at(QStringLiteral("a.tmp"))));

        writeTestFile(at(QStringLiteral("b")), "b");
        // Neither "new" nor "new/folder" exists yet; rename has to make both before it moves the
        // file.
        awaitTask(m_fs.rename(at(QStringLiteral("b")), at(QStringLiteral("new/folder/b"))));
        QCOMPARE(readTestFile(at(QStringLiteral("new/folder/b"))), QByteArray("b"));

        // Onto another name of its own file: the source's name goes all the same.
        QCOMPARE(::link(QFile::encodeName(at(QStringLiteral("new/folder/b"))).constData(),
                        QFile::encodeName(at(QStringLiteral("b.transfer"))).constData()),
                 0);
        // Both names now belong to one file. POSIX rename() succeeds without doing anything in
        // that case and would leave "b.transfer" behind, so the source's name has to be removed
        // separately.
        awaitTask(m_fs.rename(at(QStringLiteral("b.transfer")), at(QStringLiteral("new/folder/b"))));
        QVERIFY(!QFileInfo::exists(at(QStringLiteral("b.transfer"))));
        QCOMPARE(readTestFile(at(QStringLiteral("new/folder/b"))), QByteArray("b"));
    }

    void missingThingsAreNoErrorWhereTheyNeedNotBe()
    {
        // Deleting a missing file and creating an existing folder must both finish without
        // throwing, so callers need not check first.
        awaitTask(m_fs.deleteFile(at(QStringLiteral("nothing"))));
        QVERIFY(!awaitTask(m_fs.fileExists(at(QStringLiteral("nothing")))));
        QVERIFY(!awaitTask(m_fs.fileExists(m_dir->path()))); // a folder is no file
        awaitTask(m_fs.createDirectory(m_dir->path()));
        // Asking for the length or the text of a missing file does throw, unlike the calls above.
        // Only the start is compared here, because the temporary path follows.
        QVERIFY(failureText([&] { awaitTask(m_fs.fileLength(at(QStringLiteral("nothing")))); })
                    .startsWith(QStringLiteral("Cannot retrieve length of file, path = '")));
        QVERIFY(failureText([&] { awaitTask(m_fs.readString(at(QStringLiteral("nothing")))); })
                    .contains(QStringLiteral("No such file or directory")));
    }

    // What the store writes holds the user's listening: readable by them only.
    void createdFilesAndFoldersAreTheUsersOnly()
    {
        // Two folder levels are missing, and both are checked: the outer one must be as closed as
        // the inner one. Under a common umask of 022, plain calls would leave folders at 0755 and
        // files at 0644.
        awaitTask(m_fs.writeString(at(QStringLiteral("new/deeper/index.json")), QStringLiteral("{}")));
        QCOMPARE(fileSystemModeOf(at(QStringLiteral("new"))), mode_t(0700));
        QCOMPARE(fileSystemModeOf(at(QStringLiteral("new/deeper"))), mode_t(0700));
        QCOMPARE(fileSystemModeOf(at(QStringLiteral("new/deeper/index.json"))), mode_t(0600));
        // The writer creates its file by another call than writeString, so its mode is checked
        // separately.
        auto writer = awaitTask(m_fs.openWrite(at(QStringLiteral("parts/a.part")), false));
        awaitTask(writer->close());
        QCOMPARE(fileSystemModeOf(at(QStringLiteral("parts/a.part"))), mode_t(0600));
        awaitTask(m_fs.createDirectory(at(QStringLiteral("c/d"))));
        QCOMPARE(fileSystemModeOf(at(QStringLiteral("c"))), mode_t(0700));
    }

    void writersAppendOrStartEmpty()
    {
        auto first = awaitTask(m_fs.openWrite(at(QStringLiteral("f")), false));
        awaitTask(first->write("abc"));
        awaitTask(first->write("def"));
        awaitTask(first->close());
        // Closing twice is allowed, while a write after closing must throw instead of being lost.
        awaitTask(first->close());
        QVERIFY(failureText([&] { awaitTask(first->write("x")); })
                == QStringLiteral("Cannot write to a closed offline file."));
        // With true the writer continues after the existing bytes: "abcdef" and "g" make
        // "abcdefg".
        auto more = awaitTask(m_fs.openWrite(at(QStringLiteral("f")), true));
        awaitTask(more->write("g"));
        awaitTask(more->close());
        QCOMPARE(readTestFile(at(QStringLiteral("f"))), QByteArray("abcdefg"));
        // With false, opening alone empties the file; nothing is written, and the length still
        // drops from 7 to 0.
        auto again = awaitTask(m_fs.openWrite(at(QStringLiteral("f")), false));
        awaitTask(again->close());
        QCOMPARE(awaitTask(m_fs.fileLength(at(QStringLiteral("f")))), 0);
    }

    // A writer that takes several writes at once lands and hashes them in
    // the order given, whatever their sizes and however fast each ends.
    void writesUnderWayLandInTheOrderGiven_data()
    {
        QTest::addColumn<bool>("hashed");
        QTest::newRow("hashed, from the start") << true;
        QTest::newRow("appended, as a resume") << false;
    }

    void writesUnderWayLandInTheOrderGiven()
    {
        QFETCH(bool, hashed);
        auto writer = awaitTask(m_fs.openWrite(at(QStringLiteral("f")), false));
        const int pipelined = writer->pipelinedWrites();
        // With only one write at a time there would be no order to get wrong, and the test would
        // prove nothing.
        QVERIFY(pipelined > 1);
        // One hash is shared by the writes of all rounds, so a chunk hashed out of turn changes
        // the final digest.
        const auto hash = std::make_shared<OfflineSha256>();
        QByteArray expected;
        for (int round = 0; round < 40; ++round) {
            std::vector<QCoro::Task<void>> writes;
            // Sizes jump within a round: round 0 starts with 1 byte, then 0 * 7919 + 1 * 104729 +
            // 1 = 104730 bytes. A small write could thus overtake a large one. Neighbouring chunks
            // carry different letters, so a swap shows in the file.
            for (int i = 0; i < pipelined; ++i) {
                // Sizes from a byte to several hundred KiB, a letter each.
                const QByteArray chunk((round * 7919 + i * 104729) % 400'000 + 1, char('a' + (round * pipelined + i) % 26));
                expected += chunk;
                // A QCoro task starts when it is called, so the whole batch is under way before
                // the first one is awaited.
                writes.push_back(hashed ? writer->writeHashed(chunk, hash) : writer->write(chunk));
            }
            // The batch is finished before the next begins, which keeps the number of open writes
            // within what the writer allows.
            for (QCoro::Task<void>& write : writes)
                awaitTask(write);
        }
        awaitTask(writer->close());
        const QByteArray written = readTestFile(at(QStringLiteral("f")));
        QCOMPARE(written.size(), expected.size());
        QVERIFY(written == expected);
        // Plain writes never touch the hash, so it has a meaning only in the hashed row.
        if (hashed) {
            QCOMPARE(hash->hexResult(),
                     QString::fromLatin1(QCryptographicHash::hash(expected, QCryptographicHash::Sha256).toHex()));
        }
    }

    // Work off the loop given in one go runs a job at a time in the order
    // given; a job's failure reaches its own caller only.
    void serialWorkRunsInTheOrderGiven()
    {
        OfflineSerialWork work;
        // Counts the jobs inside their body at one moment. fetch_add returns the value from
        // before, so anything but 0 means another job had not yet left.
        std::atomic<int> running{0};
        std::atomic<bool> overlapped{false};
        // A plain vector without a lock: it relies on the very thing under test, that jobs do not
        // overlap. It is read only after each job has been awaited.
        std::vector<int> order;
        std::vector<QCoro::Task<void>> jobs;
        for (int i = 0; i < 200; ++i) {
            // The number is captured by value because the loop goes on changing it. The rest is
            // captured by reference and must outlive the jobs, so they are all awaited before a
            // check can leave the test.
            jobs.push_back(work.run([&, i] {
                if (running.fetch_add(1) != 0)
                    overlapped = true;
                order.push_back(i);
                running.fetch_sub(1);
                // Thrown after the job has recorded itself and lowered the count, so the order
                // still contains 7 and the jobs after it do not look overlapped.
                if (i == 7)
                    throw StateError(QStringLiteral("job 7 failed"));
            }));
        }
        QStringList failures;
        for (QCoro::Task<void>& job : jobs)
            failures.append(failureText([&] { awaitTask(job); }));
        // A job that succeeds yields this placeholder text. Of 200 entries 199 are removed, and
        // the one left must be job 7's own message.
        failures.removeAll(QStringLiteral("<no failure>"));
        QCOMPARE(failures, QStringList{QStringLiteral("job 7 failed")});
        QVERIFY(!overlapped);
        std::vector<int> expected(200);
        std::iota(expected.begin(), expected.end(), 0);
        QVERIFY(order == expected);
    }

    // Reads and digests stream in chunks.
    void readsAndDigestsStream()
    {
        // Two full chunks and 17 bytes over, so the reader must answer three times, the last time
        // with a short chunk.
        QByteArray bytes(LocalOfflineFileSystem::kReadChunkBytes * 2 + 17, '\0');
        // The pattern steps by 7 and wraps at a byte, so index 37 gives 259 - 256 = 3. It runs
        // through all 256 byte values, zero included, and would expose reading that treats the
        // data as text.
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7);
        writeTestFile(at(QStringLiteral("big")), bytes);
        auto reader = m_fs.openRead(at(QStringLiteral("big")));
        QByteArray read;
        int chunks = 0;
        // An empty chunk marks the end of the file.
        for (QByteArray chunk = awaitTask(reader->next()); !chunk.isEmpty(); chunk = awaitTask(reader->next())) {
            QVERIFY(chunk.size() <= LocalOfflineFileSystem::kReadChunkBytes);
            read += chunk;
            ++chunks;
        }
        awaitTask(reader->close());
        QCOMPARE(read, bytes);
        QCOMPARE(chunks, 3);
        QCOMPARE(awaitTask(m_fs.digestSha256(at(QStringLiteral("big")))),
                 QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    }

    void copiesReplaceTheirDestination()
    {
        const QByteArray bytes(3 * LocalOfflineFileSystem::kReadChunkBytes + 5, 'c');
        writeTestFile(at(QStringLiteral("from")), bytes);
        writeTestFile(at(QStringLiteral("to/copy")), "older and longer than nothing");
        // The result is the number of bytes copied. The exact comparison after it shows that
        // nothing of the older file remains.
        QCOMPARE(awaitTask(m_fs.copyFile(at(QStringLiteral("from")), at(QStringLiteral("to/copy")))), bytes.size());
        QCOMPARE(readTestFile(at(QStringLiteral("to/copy"))), bytes);
        // A copy must make missing folders too, and its file is closed to others like one that is
        // written directly.
        awaitTask(m_fs.copyFile(at(QStringLiteral("from")), at(QStringLiteral("new/copy"))));
        QCOMPARE(fileSystemModeOf(at(QStringLiteral("new/copy"))), mode_t(0600));
        QVERIFY(failureText([&] { awaitTask(m_fs.copyFile(at(QStringLiteral("none")), at(QStringLiteral("x")))); })
                    .startsWith(QStringLiteral("Cannot open file")));
    }

    // The source's bytes under a new name: the same file where the file
    // system links, a file of its own where it refuses. Either way a name
    // already there is replaced without its file being written into, and
    // the bytes outlive the source's name.
    void sharingGivesTheBytesANewName_data()
    {
        // Zero stands for the real link call. Any other value is an error number for which sharing
        // must fall back to a copy.
        QTest::addColumn<int>("refusal");
        QTest::addColumn<bool>("throughPlatform");
        QTest::newRow("linked") << 0 << false;
        QTest::newRow("linked through the platform") << 0 << true;
        QTest::newRow("another file system") << EXDEV << false;
        QTest::newRow("not allowed") << EPERM << false;
        QTest::newRow("too many links") << EMLINK << false;
        QTest::newRow("no hard links") << EOPNOTSUPP << false;
        QTest::newRow("no link call") << ENOSYS << false;
    }

    void sharingGivesTheBytesANewName()
    {
        QFETCH(int, refusal);
        QFETCH(bool, throughPlatform);
        // Set before the share begins, since the refusing link reads it later, on another thread.
        fileSystemLinkRefusal = refusal;
        // Declared before the file system that holds its address, so it is destroyed after it.
        engine::LocalBinaryMessenger messenger;
        std::shared_ptr<OfflineFileSystem> fs = std::make_shared<LocalOfflineFileSystem>();
        // A refusal takes precedence: the platform variant is built only when linking is left to
        // work.
        if (refusal != 0)
            fs = std::make_shared<LocalOfflineFileSystem>(fileSystemRefusedLink);
        else if (throughPlatform)
            fs = std::make_shared<PlatformOfflineFileSystem>(&messenger);

        const QByteArray bytes(2 * LocalOfflineFileSystem::kReadChunkBytes + 3, 'm');
        writeTestFile(at(QStringLiteral("from")), bytes);
        // Left by a move that died: another name of a file that stays.
        writeTestFile(at(QStringLiteral("kept")), "kept");
        // The direct link() call below does not make folders, so "to" has to exist first.
        QVERIFY(QDir().mkpath(at(QStringLiteral("to"))));
        QCOMPARE(::link(QFile::encodeName(at(QStringLiteral("kept"))).constData(),
                        QFile::encodeName(at(QStringLiteral("to/x"))).constData()),
                 0);

        // "to/x" and "kept" are one file at this point. A share that opened "to/x" and wrote into
        // it would overwrite "kept" as well, and link() by itself refuses a name that exists. So
        // the old name has to be replaced.
        QCOMPARE(awaitTask(fs->shareFile(at(QStringLiteral("from")), at(QStringLiteral("to/x")))),
                 std::optional<qint64>(bytes.size()));
        QCOMPARE(readTestFile(at(QStringLiteral("kept"))), QByteArray("kept"));
        QCOMPARE(awaitTask(fs->shareFile(at(QStringLiteral("from")), at(QStringLiteral("new/folder/y")))),
                 std::optional<qint64>(bytes.size()));

        // Shared, a write through one name shows through the other; a copy
        // stays as it was.
        fileSystemAppend(at(QStringLiteral("from")), "+");
        // Compares two truths. In the linked rows the other name now ends in "+", true on both
        // sides; after a refusal the copy lacks it, false on both sides.
        QCOMPARE(readTestFile(at(QStringLiteral("new/folder/y"))) == bytes + "+", refusal == 0);
        QVERIFY(QFile::remove(at(QStringLiteral("from"))));
        // Cut to the original length, so that the "+" seen through a link does not matter and one
        // check serves both kinds of row.
        QCOMPARE(readTestFile(at(QStringLiteral("to/x"))).left(bytes.size()), bytes);
        QCOMPARE(readTestFile(at(QStringLiteral("new/folder/y"))).left(bytes.size()), bytes);
    }

    void sharingFailuresNameTheirCause_data()
    {
        QTest::addColumn<int>("refusal");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("error");
        QTest::newRow("missing source") << 0 << QStringLiteral("none") << QStringLiteral("Cannot open file") << ENOENT;
        // This error is not among those that lead to a copy, so it must reach the caller as a
        // failure.
        QTest::newRow("link failed") << EIO << QStringLiteral("from") << QStringLiteral("Cannot link file") << EIO;
    }

    void sharingFailuresNameTheirCause()
    {
        QFETCH(int, refusal);
        QFETCH(QString, source);
        QFETCH(QString, what);
        QFETCH(int, error);
        fileSystemLinkRefusal = refusal;
        LocalOfflineFileSystem refusing(fileSystemRefusedLink);
        LocalOfflineFileSystem linking;
        // Both file systems are built and the row picks one: a missing source is tried with the
        // real link, the failed link with the refusing one.
        LocalOfflineFileSystem& fs = refusal == 0 ? linking : refusing;
        writeTestFile(at(QStringLiteral("from")), "bytes");
        // The call with three texts fills %1 to %3 in one pass, and the number then takes the
        // remaining %4. For ENOENT on Linux the message ends in "errno = 2)".
        QCOMPARE(failureText([&] { awaitTask(fs.shareFile(at(source), at(QStringLiteral("to/x")))); }),
                 QStringLiteral("%1, path = '%2' (OS Error: %3, errno = %4)")
                     .arg(what, at(source), QString::fromLocal8Bit(std::strerror(error)))
                     .arg(error));
        // A failed share must leave neither a partial destination nor a changed source.
        QVERIFY(!QFileInfo::exists(at(QStringLiteral("to/x"))));
        QCOMPARE(readTestFile(at(QStringLiteral("from"))), QByteArray("bytes"));
    }

    void textIsStrictUtf8()
    {
        awaitTask(m_fs.writeString(at(QStringLiteral("t")), QStringLiteral("歌词 ♪")));
        QCOMPARE(awaitTask(m_fs.readString(at(QStringLiteral("t")))), QStringLiteral("歌词 ♪"));
        // The bytes 0xFF and 0xFE never occur in UTF-8. Reading must fail on them rather than put
        // replacement characters into the text.
        writeTestFile(at(QStringLiteral("bad")), "ok \xff\xfe");
        QVERIFY(failureText([&] { awaitTask(m_fs.readString(at(QStringLiteral("bad")))); })
                    .startsWith(QStringLiteral("The file is not UTF-8 text")));
    }

    void changeTokensFollowTheFile()
    {
        const QString path = at(QStringLiteral("index.json"));
        // A missing file has a token of its own, so its later appearance counts as a change.
        const auto missing = awaitTask(m_fs.changeToken(path));
        QVERIFY(missing);
        awaitTask(m_fs.writeString(path, QStringLiteral("a")));
        const auto written = awaitTask(m_fs.changeToken(path));
        QVERIFY(written && written != missing);
        QCOMPARE(awaitTask(m_fs.changeToken(path)), written);
        // The replacement has the same path, the same text and the same length. The token must
        // still differ, so it cannot rest on contents or size alone.
        awaitTask(m_fs.writeString(path + QStringLiteral(".tmp"), QStringLiteral("a")));
        awaitTask(m_fs.rename(path + QStringLiteral(".tmp"), path));
        QVERIFY(awaitTask(m_fs.changeToken(path)) != written);
    }

    void fileUrisAreLocal()
    {
        // In a URL made by joining text, '#' would begin a fragment and cut the name short; it has
        // to be escaped as part of the path.
        QCOMPARE(awaitTask(m_fs.fileUri(QStringLiteral("/music/a b#.artwork"))),
                 QUrl::fromLocalFile(QStringLiteral("/music/a b#.artwork")));
    }

    void renameAcrossBackendsTouchesNothing()
    {
        engine::LocalBinaryMessenger messenger;
        PlatformOfflineFileSystem platform(&messenger);
        writeTestFile(at(QStringLiteral("a")), "a");
        const QString saf = QStringLiteral("saf://content%3A%2F%2Fp%2Ftree%2Fx/a");
        // Refused in both directions, whichever side is the local one, and before the local file
        // is moved or removed.
        QCOMPARE(failureText([&] { awaitTask(platform.rename(at(QStringLiteral("a")), saf)); }),
                 QStringLiteral("Cannot rename files across offline storage backends."));
        QCOMPARE(failureText([&] { awaitTask(platform.rename(saf, at(QStringLiteral("a")))); }),
                 QStringLiteral("Cannot rename files across offline storage backends."));
        QCOMPARE(readTestFile(at(QStringLiteral("a"))), QByteArray("a"));
        // Local paths go to the local file system.
        awaitTask(platform.writeString(at(QStringLiteral("b")), QStringLiteral("b")));
        QCOMPARE(awaitTask(platform.readString(at(QStringLiteral("b")))), QStringLiteral("b"));
    }

    void safPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isSaf");
        QTest::addColumn<QString>("readable");
        QTest::newRow("local") << QStringLiteral("/music") << false << QStringLiteral("/music");
        // The scheme is matched by case, so capitals make it an ordinary path that is returned
        // unchanged.
        QTest::newRow("capitals") << QStringLiteral("SAF://x") << false << QStringLiteral("SAF://x");
        // The folder is encoded twice. The first decoding turns "primary%253AMusic%252FAlbums"
        // into "primary%3AMusic%2FAlbums", the second into "primary:Music/Albums". The part up to
        // the colon and the file name after the tree are left out of the readable form.
        QTest::newRow("tree") << QStringLiteral("saf://content%3A%2F%2Fprovider%2Ftree%2Fprimary%253AMusic%252FAlbums/a.flac")
                              << true << QStringLiteral("Music/Albums");
        // The prefix alone decides whether a path is SAF. Where no folder can be decoded, from an
        // empty tree or a broken escape, the readable form falls back to the whole path.
        QTest::newRow("empty tree") << QStringLiteral("saf:///x") << true << QStringLiteral("saf:///x");
        QTest::newRow("bad encoding") << QStringLiteral("saf://%zz/x") << true << QStringLiteral("saf://%zz/x");
    }
    void safPaths()
    {
        QFETCH(QString, path);
        QFETCH(bool, isSaf);
        QFETCH(QString, readable);
        QCOMPARE(isAndroidSafPath(path), isSaf);
        QCOMPARE(readableAndroidSafPath(path), readable);
    }

    // Names of one folder, below the temporary one where "real" is a folder
    // and "link" a link to it: each is the folder "real/scope" before that
    // is made and after, and another folder is another.
    void aFolderHasOneIdentityHoweverItIsReached_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("same");
        QTest::newRow("itself") << QStringLiteral("real/scope") << true;
        QTest::newRow("through a link above it") << QStringLiteral("link/scope") << true;
        QTest::newRow("with a trailing slash") << QStringLiteral("link/scope/") << true;
        // "missing" does not exist, so the dots must be resolved without asking the disk for that
        // folder.
        QTest::newRow("with dots") << QStringLiteral("link/./missing/../scope") << true;
        // "real" and "link" lie side by side, so going up from either one reaches the same
        // temporary folder.
        QTest::newRow("up out of the link") << QStringLiteral("link/../real/scope") << true;
        // Shares its beginning with "scope", so comparing by prefix would wrongly match it.
        QTest::newRow("another folder") << QStringLiteral("link/scope2") << false;
    }
    void aFolderHasOneIdentityHoweverItIsReached()
    {
        QFETCH(QString, name);
        QFETCH(bool, same);
        QVERIFY(QDir().mkpath(at(QStringLiteral("real"))));
        QVERIFY(QFile::link(at(QStringLiteral("real")), at(QStringLiteral("link"))));
        const QString folder = at(QStringLiteral("real/scope"));
        // Taken while "scope" does not exist yet; only "real" and the link to it are there.
        const QString before = offlineFolderIdentity(at(name));
        QCOMPARE(before == offlineFolderIdentity(folder), same);
        QVERIFY(QDir().mkpath(folder));
        // Creating the folder must not change an identity that was already handed out.
        QCOMPARE(offlineFolderIdentity(at(name)), before);
        // Once the folder exists, its identity is its canonical path. Qt returns an empty
        // canonical path for a missing folder, so that call alone could not serve the earlier
        // comparison.
        QCOMPARE(offlineFolderIdentity(folder), QFileInfo(folder).canonicalFilePath());
        QCOMPARE(before == offlineFolderIdentity(folder), same);
        // A SAF path is no path on the local disk: its dots stay as they are and nothing is
        // resolved.
        QCOMPARE(offlineFolderIdentity(QStringLiteral("saf://tree/x/../y")), QStringLiteral("saf://tree/x/../y"));
    }

    void treeUris()
    {
        // Only the part between the scheme and the next slash is decoded, so "abc%2Fdef" gives
        // "abc/def" and "x/y" is left out.
        QCOMPARE(decodeAndroidSafTreeUri(QStringLiteral("saf://abc%2Fdef/x/y")), QStringLiteral("abc/def"));
        // A path without the scheme is a caller's mistake and throws; it is not passed through as
        // in the readable form.
        QCOMPARE(failureText([] { decodeAndroidSafTreeUri(QStringLiteral("/music")); }),
                 QStringLiteral("Invalid argument (rootPath): Not an Android SAF path.: \"/music\""));
    }
};

VELORUNE_TEST_CLASS(OfflineFileSystemTest)

#include "offline_file_system_test.moc"
