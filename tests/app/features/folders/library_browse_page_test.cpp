// Reading the folder browse answers: strict about kinds, text forms of scalars.

#include "core/util/errors.h"
#include "features/folders/domain/library_browse_page.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QTest>

using namespace velorune;

namespace {

// Text that doesn't parse, or whose top level isn't an object, gives an empty object here, so a
// slip in a test's JSON reads as the empty answer and not as a parse error.
QJsonObject object(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class LibraryBrowsePageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void emptyAnswerIsAFolderLevel()
    {
        // No key is present, so each value checked below is the default for a missing key; the
        // mount id stays unset instead of becoming 0.
        const LibraryBrowsePage page = LibraryBrowsePage::fromJson(QJsonObject());
        QCOMPARE(page.level, QStringLiteral("folders"));
        QVERIFY(!page.isMountLevel());
        QCOMPARE(page.path, QString());
        QVERIFY(page.directories.isEmpty() && page.tracks.isEmpty() && page.trackIds.isEmpty());
        QVERIFY(page.mounts.isEmpty() && page.breadcrumb.isEmpty() && page.directoryArtworkUrls.isEmpty());
        QVERIFY(!page.mountId);
        QVERIFY(LibraryBrowsePage::fromJson(object(R"({"level": "mounts"})")).isMountLevel());
    }

    void everyField()
    {
        // Odd entries sit among good ones on purpose. Scalars turn into text (7 to "7", true to
        // "true"), while of the four tracks only the object with an id is kept.
        const LibraryBrowsePage page = LibraryBrowsePage::fromJson(object(R"({
            "path": "Wren/Tides", "directories": ["A", 7, true], "directory_artwork_urls": {"A": "/a.png", "7": 3},
            "tracks": [{"id": "t1"}, "x", null, {"title": "no id"}], "track_ids": ["t1", 2],
            "level": "folders", "mounts": [{"id": 2.0, "name": "Music", "path": "/music"}, {}, "m"],
            "mount_id": 3.0, "breadcrumb": [{"label": "Music", "path": "", "mount_id": 2}, {"label": 5}]})"));
        QCOMPARE(page.path, QStringLiteral("Wren/Tides"));
        QCOMPARE(page.directories, (QStringList{"A", "7", "true"}));
        QCOMPARE(page.directoryArtworkUrls.value(QStringLiteral("7")), QStringLiteral("3"));
        QCOMPARE(page.tracks.size(), 1);
        QCOMPARE(page.trackIds, (QStringList{"t1", "2"}));
        // The empty object stays as a mount with id 0 and empty texts; the bare "m" is dropped.
        QCOMPARE(page.mounts, (QList<FolderMount>{{2, "Music", "/music"}, {0, "", ""}}));
        QCOMPARE(page.mountId, std::optional<qint64>(3));
        // A crumb without a mount id keeps it unset, where a mount without one gets 0.
        QCOMPARE(page.breadcrumb,
                 (QList<FolderBreadcrumb>{{"Music", "", 2}, {"5", "", std::nullopt}}));
    }

    void wrongKindFailsTheAnswer_data()
    {
        // Each row puts one value of the wrong kind under a single key, so a failure points to
        // that key.
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("mount id as text") << QByteArray(R"({"mount_id": "3"})");
        QTest::newRow("directories as an object") << QByteArray(R"({"directories": {"a": 1}})");
        QTest::newRow("artwork urls as a list") << QByteArray(R"({"directory_artwork_urls": ["a"]})");
        QTest::newRow("tracks as text") << QByteArray(R"({"tracks": "t1"})");
        QTest::newRow("mount id of a mount as text") << QByteArray(R"({"mounts": [{"id": "1"}]})");
        QTest::newRow("breadcrumb mount as bool") << QByteArray(R"({"breadcrumb": [{"mount_id": true}]})");
    }

    void wrongKindFailsTheAnswer()
    {
        QFETCH(QByteArray, json);
        // Only a TypeError passes; returning a page or throwing another kind of exception fails
        // the row.
        QVERIFY_THROWS_EXCEPTION(TypeError, LibraryBrowsePage::fromJson(object(json)));
    }
};

VELORUNE_TEST_CLASS(LibraryBrowsePageTest)
#include "library_browse_page_test.moc"
