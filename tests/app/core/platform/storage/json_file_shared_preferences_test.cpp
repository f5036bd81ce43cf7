/*
 * Checks the JSON preferences store against real files in temporary folders. Most tests write
 * through one instance and then open another on the same path, because only a fresh instance shows
 * what reached the disk rather than what memory holds. The helpers turn a typed value into the
 * matching setter call, plant or read raw bytes, and make writes fail on demand. Where warnings
 * matter, a log catcher is created before the step that may log.
 */
#include "core/platform/storage/json_file_shared_preferences.h"
#include "core/platform/storage/storage_error.h"
#include "storage_test_support.h"
#include "support/test_registry.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <csignal>
#include <limits>
#include <sys/resource.h>

using namespace velorune;
using velorune::testing::StorageLogCatcher;
using velorune::testing::awaitTask;


namespace {

// Passes on the task of the setter that matches the held type, so one data-driven test can cover
// every type. The switch has no default, which lets the compiler warn when a new type is missing
// here.
QCoro::Task<void> setValue(SharedPreferences& prefs, const QString& key, const PreferenceValue& value)
{
    switch (preferenceTypeOf(value)) {
    case PreferenceType::String: return prefs.setString(key, std::get<QString>(value));
    case PreferenceType::Int: return prefs.setInt(key, std::get<qint64>(value));
    case PreferenceType::Double: return prefs.setDouble(key, std::get<double>(value));
    case PreferenceType::Bool: return prefs.setBool(key, std::get<bool>(value));
    case PreferenceType::StringList: return prefs.setStringList(key, std::get<QStringList>(value));
    }
    Q_UNREACHABLE();
}

// NaN differs from itself under ==, so two NaN doubles are matched by hand. Everything else
// compares as variants, where the held type counts too: the integer 1 is not the double 1.0.
bool sameValue(const PreferenceValue& a, const PreferenceValue& b)
{
    if (preferenceTypeOf(a) == PreferenceType::Double && preferenceTypeOf(b) == PreferenceType::Double
        && std::isnan(std::get<double>(a)) && std::isnan(std::get<double>(b)))
        return true;
    return a == b;
}

// A file that can't be opened and an empty file both give an empty array, so callers that need to
// tell them apart must check separately.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole content behind the store's back. Returns void because the QtTest macros leave
// with a plain return; a failed check ends this helper, not the test that called it. The file is
// closed, and so flushed, on return.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Makes writes past `bytes` fail with EFBIG for this process, as a full disk
// would; file permissions cannot stop a test that runs as root.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        // Only the soft limit drops. The hard limit stays, so the destructor may raise the soft
        // one again without privileges.
        limit.rlim_cur = bytes;
        m_ok = setrlimit(RLIMIT_FSIZE, &limit) == 0;
        // By default SIGXFSZ ends the process; with the signal ignored, the oversized write
        // returns an error the store can report.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit()
    {
        // The limit goes back before the handler, so no write can meet the low limit while the
        // signal is deadly again.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    // A copy would restore the process-wide limit a second time, at a moment of its own.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return m_ok; }

private:
    rlimit m_old{};
    bool m_ok = false;
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace

class JsonFileSharedPreferencesTest : public QObject {
    Q_OBJECT

private slots:
    void typedValuesSurviveTheFile_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<PreferenceValue>("value");

        // The parameter type converts each argument to the variant, so the qint64 casts on the
        // integers decide which type is stored.
        const auto row = [](const char* name, const QString& key, const PreferenceValue& value) {
            QTest::newRow(name) << key << value;
        };
        row("empty text", QStringLiteral("s"), QString());
        row("text with quotes, controls, non-ASCII", QStringLiteral("auth.sessions/x\\y"),
            QStringLiteral("\"q\"\n\t") + QChar(0) + QStringLiteral("é 😀 \\u0041"));
        row("empty key", QString(), qint64(1));
        row("int zero", QStringLiteral("i"), qint64(0));
        row("negative int", QStringLiteral("i"), qint64(-1));
        // This is 2^53 + 1, which a double can't hold: read back as a JSON number of double
        // precision it would become 9007199254740992.
        row("int above 2^53", QStringLiteral("i"), qint64(9007199254740993LL));
        row("int max", QStringLiteral("i"), std::numeric_limits<qint64>::max());
        row("int min", QStringLiteral("i"), std::numeric_limits<qint64>::min());
        // Without a stored type, 1.0 could come back as the integer 1. The same goes for 2^60
        // below, which also fits a qint64.
        row("integral double", QStringLiteral("d"), 1.0);
        row("double 0.1", QStringLiteral("d"), 0.1);
        row("double 0.35", QStringLiteral("d"), 0.35);
        row("smallest double", QStringLiteral("d"), std::numeric_limits<double>::denorm_min());
        row("largest double", QStringLiteral("d"), std::numeric_limits<double>::max());
        row("double 2^60", QStringLiteral("d"), 1152921504606846976.0);
        // JSON has no number for NaN or the infinities, so these three need another notation in
        // the file.
        row("NaN", QStringLiteral("d"), std::numeric_limits<double>::quiet_NaN());
        row("infinity", QStringLiteral("d"), std::numeric_limits<double>::infinity());
        row("minus infinity", QStringLiteral("d"), -std::numeric_limits<double>::infinity());
        row("true", QStringLiteral("b"), true);
        row("false", QStringLiteral("b"), false);
        row("empty list", QStringLiteral("l"), QStringList());
        row("list", QStringLiteral("l"), QStringList{QString(), QStringLiteral("a"), QStringLiteral("ü,b")});
    }

    void typedValuesSurviveTheFile()
    {
        QFETCH(QString, key);
        QFETCH(PreferenceValue, value);
        QTemporaryDir dir;
        // The folder "nested" doesn't exist yet, so the round trip also needs the store to create
        // it.
        const QString path = dir.filePath(QStringLiteral("nested/prefs.json"));
        StorageLogCatcher log;

        // The temporary store lives until the end of this statement, thus until the write has
        // finished.
        awaitTask(setValue(*JsonFileSharedPreferences::open(path), key, value));

        const auto reopened = JsonFileSharedPreferences::open(path);
        QCOMPARE(reopened->getKeys(), QStringList{key});
        const auto loaded = reopened->get(key);
        QVERIFY(loaded);
        QCOMPARE(preferenceTypeOf(*loaded), preferenceTypeOf(value));
        QVERIFY(sameValue(*loaded, value));
        QCOMPARE(log.warnings(), QStringList());
    }

    void queuedWritesLandInOrder()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.json"));
        const auto prefs = JsonFileSharedPreferences::open(path);
        // Holds 81 tasks in the end: two for each of the 40 rounds and the removal. None is
        // awaited while queuing, so the writes pile up.
        std::vector<QCoro::Task<void>> tasks;
        for (int i = 0; i < 40; ++i) {
            tasks.push_back(prefs->setInt(QStringLiteral("counter"), i));
            tasks.push_back(prefs->setString(QStringLiteral("key%1").arg(i), QString::number(i)));
        }
        tasks.push_back(prefs->remove(QStringLiteral("key0")));
        // Waiting for the last task alone must be enough: if writes land in order, all earlier
        // ones are done by then. The moved-from task left in the vector counts as ready in the
        // loop below.
        awaitTask(std::move(tasks.back()));
        for (auto& task : tasks)
            QVERIFY(task.isReady());

        const auto reopened = JsonFileSharedPreferences::open(path);
        QCOMPARE(reopened->getInt(QStringLiteral("counter")).value_or(-1), 39);
        // The counter and key0 to key39 make 41 keys; removing key0 leaves 40.
        QCOMPARE(reopened->getKeys().size(), 40);
        QVERIFY(!reopened->containsKey(QStringLiteral("key0")));
        QCOMPARE(reopened->getString(QStringLiteral("key39")).value_or(QString()), QStringLiteral("39"));
    }

    void failedWriteLeavesTheOldFileIntact()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.json"));
        const auto prefs = JsonFileSharedPreferences::open(path);
        awaitTask(prefs->setInt(QStringLiteral("a"), 1));
        const QByteArray before = readBytes(path);
        QVERIFY(!before.isEmpty());

        {
            // The file with one integer fits well within 4096 bytes, while the 64 KiB value below
            // can't. The limit ends with this block, before the later write that must succeed.
            FileSizeLimit limit(4096);
            QVERIFY(limit.ok());
            try {
                awaitTask(prefs->setString(QStringLiteral("big"), QString(64 * 1024, QLatin1Char('x'))));
                QFAIL("the write did not fail");
            } catch (const StorageError& error) {
                QVERIFY2(error.message().contains(path), qPrintable(error.message()));
            }
        }
        QCOMPARE(readBytes(path), before);
        // Hidden files are listed too, so a partly written temporary file left behind would show
        // up.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("prefs.json")});
        // The failed value must not stay in memory either, or the next successful write would
        // carry it to the file.
        QVERIFY(!prefs->containsKey(QStringLiteral("big")));

        awaitTask(prefs->setBool(QStringLiteral("after"), true));
        const auto reopened = JsonFileSharedPreferences::open(path);
        QCOMPARE(reopened->getKeys(), (QStringList{QStringLiteral("a"), QStringLiteral("after")}));
    }

    void writeFailsWhereTheFileCannotBeMade_data()
    {
        QTest::addColumn<QString>("obstruction");
        QTest::newRow("path is a folder") << QStringLiteral("folder");
        QTest::newRow("parent is a file") << QStringLiteral("parent file");
    }

    void writeFailsWhereTheFileCannotBeMade()
    {
        QFETCH(QString, obstruction);
        QTemporaryDir dir;
        QString path;
        if (obstruction == QLatin1String("folder")) {
            path = dir.filePath(QStringLiteral("prefs.json"));
        } else {
            writeBytes(dir.filePath(QStringLiteral("plain")), "x");
            path = dir.filePath(QStringLiteral("plain/prefs.json"));
        }
        // Opened before the folder takes the path, so that loading finds nothing there and the
        // obstruction is met by the write. In the other case the plain file already blocks the
        // parent.
        const auto prefs = JsonFileSharedPreferences::open(path);
        if (obstruction == QLatin1String("folder"))
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("prefs.json")));

        QVERIFY_THROWS_EXCEPTION(StorageError, awaitTask(prefs->setInt(QStringLiteral("a"), 1)));
        QVERIFY(!prefs->containsKey(QStringLiteral("a")));
    }

    void unreadableFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("keptKeys");

        QTest::newRow("not JSON") << QByteArray("{\"a\": {\"type\": \"int\"") << QStringList();
        QTest::newRow("empty file") << QByteArray() << QStringList();
        QTest::newRow("JSON array") << QByteArray("[1, 2]") << QStringList();
        // Integers are stored as text, so "5" is kept while the number 5 and "1.5" are refused.
        // One bad list element drops the whole list, yet the good entry survives its five broken
        // neighbours.
        QTest::newRow("some malformed entries")
            << QByteArray(R"({"good": {"type": "int", "value": "5"},
                              "int as number": {"type": "int", "value": 5},
                              "int as fraction": {"type": "int", "value": "1.5"},
                              "unknown type": {"type": "blob", "value": "x"},
                              "list with a number": {"type": "stringList", "value": ["a", 1]},
                              "bare value": 3})")
            << QStringList{QStringLiteral("good")};
    }

    void unreadableFileIsKeptAside()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, keptKeys);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.json"));
        writeBytes(path, content);
        StorageLogCatcher log;

        const auto prefs = JsonFileSharedPreferences::open(path);

        QCOMPARE(prefs->getKeys(), keptKeys);
        // One warning covers the whole file, however many entries were malformed.
        QCOMPARE(log.warnings().size(), 1);
        const QStringList aside =
            QDir(dir.path()).entryList({QStringLiteral("prefs.json.corrupt-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QVERIFY2(log.warnings().first().contains(aside.first()), qPrintable(log.warnings().first()));
        // The copy kept aside must match byte for byte, including the entries that could not be
        // read.
        QCOMPARE(readBytes(dir.filePath(aside.first())), content);
        // The readable entries are written back at once, so they survive a restart.
        QCOMPARE(JsonFileSharedPreferences::open(path)->getKeys(), keptKeys);

        awaitTask(prefs->setDouble(QStringLiteral("after"), 0.5));
        QCOMPARE(JsonFileSharedPreferences::open(path)->getDouble(QStringLiteral("after")), 0.5);
        // Still one: the reopenings above found a well-formed file and added no warning.
        QCOMPARE(log.warnings().size(), 1);
    }

    void reloadReadsTheFileAgain()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.json"));
        const auto prefs = JsonFileSharedPreferences::open(path);
        awaitTask(prefs->setInt(QStringLiteral("a"), 1));
        // Swaps the file under the open store. After the reload "a" must be gone, which shows that
        // memory is replaced, not merged.
        writeBytes(path, R"({"b": {"type": "bool", "value": true}})");

        awaitTask(prefs->reload());
        QCOMPARE(prefs->getKeys(), QStringList{QStringLiteral("b")});
        QCOMPARE(prefs->getBool(QStringLiteral("b")), true);

        StorageLogCatcher log;
        writeBytes(path, "garbage");
        awaitTask(prefs->reload());
        // An unreadable file empties the store on reload; the earlier "b" is not kept.
        QCOMPARE(prefs->getKeys(), QStringList());
        QCOMPARE(log.warnings().size(), 1);
    }
};

#include "json_file_shared_preferences_test.moc"
VELORUNE_TEST_CLASS(JsonFileSharedPreferencesTest)
