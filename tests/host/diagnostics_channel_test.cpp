// The host's end of the diagnostics channel: the text goes to a new file in
// the chosen folder under a name of the host's own (a number added, never
// replacing a file), both methods answer as the application reads them, and
// a failed write or a request without text is an error.

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "host/diagnostics_channel.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace velorune::host;
using velorune::engine::EncodableMap;
using velorune::engine::EncodableValue;
using velorune::engine::LocalBinaryMessenger;
using velorune::engine::MethodChannel;
using velorune::engine::MethodResponse;
using velorune::testing::awaitTask;

namespace {

// The host and application ends of one channel writing into `folder` at a
// fixed time.
struct DiagnosticsEnds {
    // The folder is captured by value, so the callback does not depend on the caller's string. The
    // clock stands still at 2026-03-04 05:06:07 UTC, which gives the stamp 20260304-050607 and
    // makes repeated exports compete for one name. Joining in the body is early enough, as no
    // message is sent before then.
    explicit DiagnosticsEnds(const QString& folder)
        : channel(&host, DiagnosticsChannel::Options{
                             .folder = [folder] { return folder; },
                             .clock = [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC); },
                         })
    {
        LocalBinaryMessenger::join(host, app);
    }

    MethodResponse call(const QString& method, const EncodableValue& arguments)
    {
        auto pending = caller.invoke(method, arguments);
        return awaitTask(pending);
    }

    // The messengers must be declared before the two channel ends, which take their addresses
    // while being constructed and are destroyed first.
    LocalBinaryMessenger host;
    LocalBinaryMessenger app;
    DiagnosticsChannel channel;
    MethodChannel caller{&app, DiagnosticsChannel::kChannelName};
};

// The argument map of the newer export method. The older one takes the bare text instead.
EncodableValue diagnosticsArguments(const QString& text)
{
    EncodableMap map;
    map.emplace(EncodableValue(QStringLiteral("format")), EncodableValue(QStringLiteral("velorune-diagnostics-v2")));
    map.emplace(EncodableValue(QStringLiteral("diagnostics")), EncodableValue(text));
    return EncodableValue(std::move(map));
}

// Gives an empty string when the value is not a map, the key is absent or the entry is not text,
// so a comparison with a real path fails without a null dereference.
QString mapText(const MethodResponse& response, const char* key)
{
    const auto* map = response.value.get<EncodableMap>();
    if (!map)
        return {};
    const auto found = map->find(EncodableValue(QString::fromLatin1(key)));
    const QString* text = found == map->end() ? nullptr : found->second.get<QString>();
    return text ? *text : QString();
}

// An unreadable file gives the same empty array as an empty one; the tests compare with text that
// is not empty, so the two cannot be confused.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each test writes to a temporary folder of its own, so the file names and counts it expects are
// not disturbed by another test. Replies are checked against what is really on disk.
class DiagnosticsChannelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theTextGoesToANewFileOfTheHostsNaming()
    {
        QTemporaryDir folder;
        DiagnosticsEnds ends(folder.path());
        // The accented letter takes two bytes in UTF-8, so comparing the bytes also pins the
        // encoding of the file.
        const QString first = QStringLiteral("first export \u00e9");
        const MethodResponse answer = ends.call(QStringLiteral("exportRecentLogV2"), diagnosticsArguments(first));
        QVERIFY(answer.isSuccess());
        const QString path = mapText(answer, "path");
        QCOMPARE(path, QDir(folder.path()).filePath(QStringLiteral("velorune-diagnostics-20260304-050607.txt")));
        QCOMPARE(fileBytes(path), first.toUtf8());
        // Not null here: the path comparison above would already have ended the test if the reply
        // were not a map.
        const auto* map = answer.value.get<EncodableMap>();
        const bool* included = map->at(EncodableValue(QStringLiteral("applicationDiagnosticsIncluded"))).get<bool>();
        QVERIFY(included && *included);

        // The same second again: a number is added, the first file stays.
        const MethodResponse second = ends.call(QStringLiteral("exportRecentLogV2"), diagnosticsArguments("second"));
        // The first repeat gets -2, not -1, and the third export below gets -3. Both methods draw
        // on the same series of names.
        QCOMPARE(mapText(second, "path"),
                 QDir(folder.path()).filePath(QStringLiteral("velorune-diagnostics-20260304-050607-2.txt")));
        // Read again to show that the second export did not write into the first file.
        QCOMPARE(fileBytes(path), first.toUtf8());

        // The older method answers with the path alone.
        const MethodResponse older = ends.call(QStringLiteral("exportRecentLog"), EncodableValue(QStringLiteral("v1")));
        QVERIFY(older.isSuccess());
        QCOMPARE(*older.value.get<QString>(),
                 QDir(folder.path()).filePath(QStringLiteral("velorune-diagnostics-20260304-050607-3.txt")));
        // Nothing but the three exports: no temporary file is left behind.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
    }

    void aRequestNamesNoFile()
    {
        QTemporaryDir folder;
        DiagnosticsEnds ends(folder.path());
        // Carries a path entry that the host has to ignore, and no format entry, which does not
        // stop the export.
        EncodableMap map;
        map.emplace(EncodableValue(QStringLiteral("diagnostics")), EncodableValue(QStringLiteral("x")));
        map.emplace(EncodableValue(QStringLiteral("path")), EncodableValue(QStringLiteral("/tmp/elsewhere.txt")));
        const MethodResponse answer = ends.call(QStringLiteral("exportRecentLogV2"), EncodableValue(std::move(map)));
        // Only the start is compared, which is enough to show that the file landed in the host's
        // folder and under its own name.
        QVERIFY(mapText(answer, "path").startsWith(folder.path() + QStringLiteral("/velorune-diagnostics-")));
    }

    void failuresAreErrors_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("withText");
        QTest::addColumn<bool>("folderExists");
        QTest::addColumn<QString>("code");

        // The folder is fine here, so the code tells a bad request from a write that failed.
        QTest::newRow("no text") << "exportRecentLogV2" << false << true << "invalid_arguments";
        QTest::newRow("no folder") << "exportRecentLogV2" << true << false << "export_failed";
        QTest::newRow("older method, no folder") << "exportRecentLog" << true << false << "export_failed";
    }

    void failuresAreErrors()
    {
        QFETCH(QString, method);
        QFETCH(bool, withText);
        QFETCH(bool, folderExists);
        QFETCH(QString, code);
        QTemporaryDir base;
        // The missing folder is a name inside the temporary one that is never created. The host
        // must report the failure, not create the folder.
        const QString folder = folderExists ? base.path() : base.filePath(QStringLiteral("missing"));
        DiagnosticsEnds ends(folder);
        // An empty map for the row without text, a bare string for the older method, and the full
        // map for the newer one. The wrong shape could fail for its arguments and hide the write
        // error.
        const EncodableValue arguments = !withText ? EncodableValue(EncodableMap{})
            : method == QLatin1String("exportRecentLog") ? EncodableValue(QStringLiteral("text"))
                                                          : diagnosticsArguments(QStringLiteral("text"));
        const MethodResponse answer = ends.call(method, arguments);
        QVERIFY(answer.isError());
        QCOMPARE(answer.errorCode, code);
        // An absent message counts as empty, so an error must come with some text as well as its
        // code.
        QVERIFY(!answer.errorMessage.value_or(QString()).isEmpty());
    }

    void otherMethodsAreNotImplemented()
    {
        QTemporaryDir folder;
        DiagnosticsEnds ends(folder.path());
        QVERIFY(ends.call(QStringLiteral("deleteLogs"), EncodableValue()).isNotImplemented());
    }
};

VELORUNE_TEST_CLASS(DiagnosticsChannelTest)
#include "diagnostics_channel_test.moc"
