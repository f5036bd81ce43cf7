// The store of one file per key, the move of the player's keys out of the
// preferences file, and who may read the files both write.

#include "core/platform/storage/file_per_key_shared_preferences.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/platform/storage/json_file_shared_preferences.h"
#include "storage_test_support.h"
#include "support/test_registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace velorune;
using velorune::testing::awaitTask;

namespace {

constexpr QFileDevice::Permissions kUserOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kUserOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// The permission bits of the user, group and others (not the "user" aliases).
QFileDevice::Permissions permissionsOf(const QString& path)
{
    return QFileInfo(path).permissions()
        & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
           | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
           | QFileDevice::ExeOther);
}

} // namespace

class FilePerKeySharedPreferencesTest : public QObject {
    Q_OBJECT

private slots:
    // User names, server addresses, the queue and the listening history:
    // readable by the user alone, in both stores.
    void filesAndFoldersAreTheUsersOnly()
    {
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("data"));
        const auto preferences = JsonFileSharedPreferences::open(data + QStringLiteral("/shared_preferences.json"));
        awaitTask(preferences->setString(QStringLiteral("user"), QStringLiteral("ana")));
        QCOMPARE(permissionsOf(data), kUserOnlyFolder);
        QCOMPARE(permissionsOf(preferences->path()), kUserOnlyFile);

        const auto store = FilePerKeySharedPreferences::open(data + QStringLiteral("/playback"));
        awaitTask(store->setString(QStringLiteral("player.queue.v1"), QStringLiteral("[]")));
        QCOMPARE(permissionsOf(store->folder()), kUserOnlyFolder);
        QCOMPARE(permissionsOf(store->pathOf(QStringLiteral("player.queue.v1"))), kUserOnlyFile);
    }

    // A write touches its own key's file only, and a value the store
    // already holds is not written at all.
    void aWriteRewritesOnlyWhatChanged()
    {
        QTemporaryDir dir;
        const auto store = FilePerKeySharedPreferences::open(dir.filePath(QStringLiteral("playback")));
        const QString big = QStringLiteral("queue");
        const QString small = QStringLiteral("position");
        awaitTask(store->setString(big, QString(100000, QLatin1Char('x'))));
        awaitTask(store->setInt(small, 1));
        QVERIFY(QFile::remove(store->pathOf(big)));

        awaitTask(store->setInt(small, 2));
        QVERIFY(!QFileInfo::exists(store->pathOf(big)));
        awaitTask(store->setString(big, QString(100000, QLatin1Char('x'))));
        QVERIFY(!QFileInfo::exists(store->pathOf(big)));

        const auto reopened = FilePerKeySharedPreferences::open(store->folder());
        QCOMPARE(reopened->getInt(small), std::optional<qint64>(2));
        awaitTask(store->remove(small));
        QVERIFY(!QFileInfo::exists(store->pathOf(small)));
    }

    // The player's keys move out of an existing preferences file once, with
    // their values and types; a key the folder holds already is newer.
    void thePlayersKeysMoveOutOfThePreferencesOnce()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("shared_preferences.json"));
        {
            const auto old = JsonFileSharedPreferences::open(path);
            awaitTask(old->setString(QStringLiteral("player.queue.v1"), QStringLiteral("[{\"id\":\"t1\"}]")));
            awaitTask(old->setInt(QStringLiteral("player.resume.position_ms.v1"), 42000));
            awaitTask(old->setString(QStringLiteral("player.resume.track_id.v1"), QStringLiteral("stale")));
            awaitTask(old->setBool(QStringLiteral("theme.dark"), true));
        }
        {
            const auto newer = FilePerKeySharedPreferences::open(dir.filePath(QStringLiteral("playback")));
            awaitTask(newer->setString(QStringLiteral("player.resume.track_id.v1"), QStringLiteral("t1")));
        }
        const auto preferences = JsonFileSharedPreferences::open(path);
        const auto moved = openPlaybackDataStore(preferences, {QStringLiteral("player.")});
        QVERIFY(moved != std::static_pointer_cast<SharedPreferences>(preferences));
        QCOMPARE(moved->getString(QStringLiteral("player.queue.v1")), std::optional<QString>("[{\"id\":\"t1\"}]"));
        QCOMPARE(moved->getInt(QStringLiteral("player.resume.position_ms.v1")), std::optional<qint64>(42000));
        QCOMPARE(moved->getString(QStringLiteral("player.resume.track_id.v1")), std::optional<QString>("t1"));
        QTRY_VERIFY_WITH_TIMEOUT(!preferences->containsKey(QStringLiteral("player.queue.v1")), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(JsonFileSharedPreferences::open(path)->getKeys(), QStringList{"theme.dark"}, 5000);

        // Over a store that is no file, everything stays where it is.
        const std::shared_ptr<SharedPreferences> memory = InMemorySharedPreferences::create();
        QCOMPARE(openPlaybackDataStore(memory, {QStringLiteral("player.")}), memory);
    }
};

VELORUNE_TEST_CLASS(FilePerKeySharedPreferencesTest)
#include "file_per_key_shared_preferences_test.moc"
