// The add-to-queue sheet over the real music player: the library's tracks not
// queued yet, favourites first, the filter, appending while playing or with
// nothing current, and the empty and no-match states.

#include "queue_fixture.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include "l10n/app_localizations.h"

#include <QQuickItem>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// The outer Item is what show() stretches to the window's size; the panel inside keeps its own 420
// by 640.
const QByteArray addSheetPanelQml = "import QtQuick\nimport Velorune\n"
                            "Item { QueuePanel { objectName: \"panel\"; width: 420; height: 640 } }\n";

// The tests queue t0 and t1 and leave the three x tracks for the sheet. Their titles mix capitals
// and small letters: the expected order Cello, Zebra, apple puts capitals first, unlike both the
// order here and one that ignores case.
QList<Track> library()
{
    return {
        libraryTrack("t0", "Track 0", "Artist 0"),
        libraryTrack("t1", "Track 1", "Artist 1"),
        libraryTrack("x1", "apple", "Orchard", "Rocky"),
        libraryTrack("x2", "Zebra", "Stripes", {}, {"Rock"}),
        libraryTrack("x3", "Cello", {}, "Strings"),
    };
}

// The titles the sheet lists, top to bottom.
QStringList listedTitles(AppHarness& app)
{
    // A sheet without a list and a list without rows both give an empty result, so a test that
    // cares which one it got has to look for the items themselves.
    QQuickItem* list = app.find("queue-add-list");
    if (!list)
        return {};
    QObject* model = list->property("model").value<QObject*>();
    QStringList titles;
    const int count = model->property("count").toInt();
    for (int row = 0; row < count; ++row) {
        QVariantMap values;
        // The model is reached by name through the meta-object, so the test needs no header for
        // its type. If the call fails, `values` stays empty and the row shows up as an empty
        // title.
        QMetaObject::invokeMethod(model, "get", Q_RETURN_ARG(QVariantMap, values), Q_ARG(int, row));
        titles.append(values.value("title").toString());
    }
    return titles;
}

// Shows the panel, clicks its add button and returns the sheet, or null when the panel can't be
// shown or the search field doesn't appear in time. The queue should be set before this call, as
// the tests do.
QQuickItem* openSheet(QueueHarness& h)
{
    if (!h.show(addSheetPanelQml))
        return nullptr;
    h.app->click(h.app->find("queue-add-tracks"));
    if (!QTest::qWaitFor([&h] { return h.app->find("queue-add-search") != nullptr; }))
        return nullptr;
    return h.app->find("queue-add-sheet");
}

} // namespace

class QueueAddSheetTest : public QObject {
    Q_OBJECT

private slots:
    void listsUnqueuedTracksFavouritesFirst()
    {
        // Zebra would come second by title alone, so finding it first shows that the favourite was
        // lifted above the rest.
        QueueHarness h({.library = library(), .favourites = {"x2"}});
        h.server.insert("t0", library()[0]);
        h.server.insert("t1", library()[1]);
        h.playQueue(library().mid(0, 2), 0);
        QVERIFY(openSheet(h));
        QTRY_COMPARE(listedTitles(*h.app), (QStringList{"Zebra", "Cello", "apple"}));
        QCOMPARE(h.app->find("queue-add-subtitle")->property("text").toString(), QStringLiteral("Favorites appear first"));
        QCOMPARE(h.app->find("queue-add-icon")->property("name").toString(), QStringLiteral("favorite"));
        // Comparing with an empty list, instead of testing for emptiness, prints the names of the
        // offending controls on failure.
        QCOMPARE(h.unnamedControls(), QStringList());
    }

    void filters_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<bool>("noMatches");
        // Zebra matches by its genre "Rock" and apple by its album "Rocky", neither of them by
        // title; Cello has nothing with "rock" in it.
        QTest::newRow("capitals: a genre and an album") << "ROCK" << QStringList{"Zebra", "apple"} << false;
        QTest::newRow("only spaces: everything") << "  " << QStringList{"Cello", "Zebra", "apple"} << false;
        QTest::newRow("nothing matches") << "zzz" << QStringList{} << true;
    }

    void filters()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, titles);
        QFETCH(bool, noMatches);
        QueueHarness h({.library = library()});
        h.server.insert("t0", library()[0]);
        h.server.insert("t1", library()[1]);
        h.playQueue(library().mid(0, 2), 0);
        QVERIFY(openSheet(h));
        QCOMPARE(h.app->find("queue-add-subtitle")->property("text").toString(), QStringLiteral("Your library"));
        QVERIFY(!h.app->find("queue-add-search-clear"));

        h.app->typeInto(h.app->find("queue-add-search"), typed);
        QTRY_COMPARE(listedTitles(*h.app), titles);
        QCOMPARE(h.app->find("queue-add-no-matches") != nullptr, noMatches);
        // The queue still has two entries and the library has more to offer, so a filter without
        // matches must not look like an empty queue.
        QVERIFY(!h.app->find("queue-empty"));
        // Checked for the row of spaces too: the button follows the text in the field, even where
        // that text filters nothing.
        QVERIFY(h.app->find("queue-add-search-clear"));
        // Named by what it clears (it read "Delete").
        QCOMPARE(AppHarness::accessibleName(h.app->find("queue-add-search-clear")),
                 AppLocalizations::of().text(u"search.clear"));

        h.app->click(h.app->find("queue-add-search-clear"));
        QTRY_COMPARE(listedTitles(*h.app), (QStringList{"Cello", "Zebra", "apple"}));
        QCOMPARE(h.app->find("queue-add-search")->property("text").toString(), QString());
    }

    void wholeLibraryQueuedShowsTheEmptyQueueView()
    {
        // All five tracks are queued, which leaves the sheet nothing to list even before a filter
        // is typed.
        const QList<Track> tracks = library();
        QueueHarness h({.library = tracks});
        for (const Track& track : tracks)
            h.server.insert(track.id, track);
        h.playQueue(tracks, 0);
        QVERIFY(openSheet(h));
        QTRY_VERIFY(h.app->find("queue-add-sheet")->isVisible());
        QVERIFY(h.app->find("queue-empty"));
        QVERIFY(!h.app->find("queue-add-no-matches"));
        QVERIFY(!h.app->find("queue-add-list"));
    }

    void appendingWhilePlayingKeepsTheCurrentTrack()
    {
        QueueHarness h({.library = library()});
        h.server.insert("t0", library()[0]);
        h.server.insert("t1", library()[1]);
        // Starts on the second entry, so a player that fell back to the first one after the append
        // would be noticed.
        h.playQueue(library().mid(0, 2), 1);
        const int opens = h.backend->count(QStringLiteral("open"));
        QVERIFY(openSheet(h));
        h.app->typeInto(h.app->find("queue-add-search"), QStringLiteral("cello"));
        QTRY_VERIFY(h.app->find("queue-add-track-x3"));

        h.app->click(h.app->find("queue-add-track-x3"));
        QTRY_COMPARE(h.state().queueTrackIds, (QStringList{"t0", "t1", "x3"}));
        QCOMPARE(h.state().currentTrack->id, QStringLiteral("t1"));
        QCOMPARE(h.state().status, PlaybackStatus::playing);
        // The same number of opens as before the click means that the audio was not loaded again.
        QCOMPARE(h.backend->count(QStringLiteral("open")), opens);
        QTRY_VERIFY(!h.app->find("queue-add-sheet"));
        // Row names are made of the track id and the index: x3 was appended at index 2.
        QTRY_VERIFY(h.app->find("queue-x3-2"));
    }

    void appendingWithNothingCurrentSelectsWithoutPlaying()
    {
        // No playQueue here, so the player starts with an empty queue and no current track.
        QueueHarness h({.library = library()});
        QVERIFY(openSheet(h));
        QTRY_VERIFY(h.app->find("queue-add-track-x2"));
        h.app->click(h.app->find("queue-add-track-x2"));
        QTRY_COMPARE(h.state().queueTrackIds, QStringList{"x2"});
        // The current track may arrive after the queue does; waiting for it keeps the next line
        // from reading an empty optional.
        QTRY_VERIFY(h.state().currentTrack.has_value());
        QCOMPARE(h.state().currentTrack->id, QStringLiteral("x2"));
        QVERIFY(h.state().status != PlaybackStatus::playing);
        QCOMPARE(h.backend->count(QStringLiteral("play")), 0);
        QTRY_VERIFY(!h.app->find("queue-add-sheet"));
    }
};

VELORUNE_TEST_CLASS(QueueAddSheetTest)
#include "queue_add_sheet_test.moc"
