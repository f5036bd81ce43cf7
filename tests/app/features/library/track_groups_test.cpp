// Albums and artists formed from the tracks' texts: case and blanks fold
// into one group named by its first track, the order is by code unit, and
// the summaries count distinct artists or albums.

#include "features/tracks/domain/track_groups.h"
#include "l10n/app_localizations.h"
#include "l10n/media_library_strings.h"
#include "library_test_tracks.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using testing::libraryTrack;

namespace {

// Runs small track lists through the grouping functions and compares the outcome as plain names
// and ids, so that membership and order are checked in one step. groupTracks forms the groups,
// tracksOfGroup picks the tracks of one name out of the full list, and the two subtitle functions
// must agree although one starts from a finished group and the other from the bare tracks. The
// expected summaries are English text, hence the language set in init.
QStringList namesOf(const QList<TrackGroup>& groups)
{
    QStringList names;
    for (const TrackGroup& group : groups)
        names << group.name;
    return names;
}

QStringList idsOf(const QList<Track>& tracks)
{
    QStringList ids;
    for (const Track& track : tracks)
        ids << track.id;
    return ids;
}

} // namespace

class TrackGroupsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { AppLocalizations::setCurrent(AppLanguage::english); }

    void caseAndBlanksFoldIntoTheFirstName()
    {
        // Three spellings of one album, then a blank and a null album. The last two tracks belong
        // to no group, so a single group of three tracks remains.
        const QList<Track> tracks{libraryTrack("1", "a", "Wren", "Blue"), libraryTrack("2", "b", "Wren", " blue"),
                                  libraryTrack("3", "c", "Kite", "BLUE "), libraryTrack("4", "d", "Kite", "   "),
                                  libraryTrack("5", "e", "Kite", nullptr)};
        const QList<TrackGroup> albums = groupTracks(tracks, TrackGroupType::album);
        QCOMPARE(namesOf(albums), QStringList{"Blue"});
        QCOMPARE(idsOf(albums.first().tracks), (QStringList{"1", "2", "3"}));
        // The album page of any spelling lists all three, in library order.
        QCOMPARE(idsOf(tracksOfGroup(tracks, QStringLiteral("bLuE"), TrackGroupType::album)),
                 (QStringList{"1", "2", "3"}));
        // A name that no track carries gives an empty list, not an error.
        QVERIFY(tracksOfGroup(tracks, QStringLiteral("Green"), TrackGroupType::album).isEmpty());
    }

    void groupsAreOrderedByCodeUnitsOfTheLowerCase()
    {
        // Folded to lower case, the names start with 9 (U+0039), _ (U+005F), a (U+0061) twice and
        // U+5468, which is the expected order. Comparing the names as written would put "Abd"
        // before "_x" and "abc", since a capital A is U+0041.
        const QList<Track> tracks{libraryTrack("1", "t", "Abd", nullptr), libraryTrack("2", "t", "abc", nullptr),
                                  libraryTrack("3", "t", "_x", nullptr), libraryTrack("4", "t", "\u5468\u6770", nullptr),
                                  libraryTrack("5", "t", "9 Lives", nullptr)};
        QCOMPARE(namesOf(groupTracks(tracks, TrackGroupType::artist)),
                 (QStringList{"9 Lives", "_x", "abc", "Abd", "\u5468\u6770"}));
    }

    void distinctValuesKeepTheFirstSpelling()
    {
        // Values are trimmed and compared without case, and null or empty ones are dropped: six
        // values leave two, each in the trimmed spelling seen first.
        const QList<std::optional<QString>> values{QString(" Wren "), std::nullopt, QString("wren"), QString(""),
                                                   QString("Kite"), QString("KITE")};
        QCOMPARE(uniqueGroupValues(values), (QStringList{"Wren", "Kite"}));
    }

    void summariesCountArtistsAndAlbums_data()
    {
        QTest::addColumn<QList<Track>>("tracks");
        // The group type travels as an int, which a test column takes as it is, and is cast back
        // in the test body.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("detail");
        // Albums A and a fold into one; a track without an album counts for none.
        QTest::newRow("artist, one album")
            << QList<Track>{libraryTrack("1", "t", "Wren", "A"), libraryTrack("2", "t", "Wren", "a"),
                            libraryTrack("3", "t", "Wren", nullptr)}
            << int(TrackGroupType::artist) << "1 album \u00B7 3 tracks" << "1 album \u00B7 3 tracks";
        // "wren " folds into "Wren", so three tracks name two artists, listed in the order of
        // their first appearance.
        QTest::newRow("album, two artists")
            << QList<Track>{libraryTrack("1", "t", "Wren", "Tides"), libraryTrack("2", "t", "Kite", "Tides"),
                            libraryTrack("3", "t", "wren ", "Tides")}
            << int(TrackGroupType::album) << "Wren \u00B7 Kite \u00B7 3 tracks" << "Wren \u00B7 Kite \u00B7 3 tracks";
        // With a null and a blank artist the artist part goes away together with its separator,
        // leaving only the track count.
        QTest::newRow("album without artists")
            << QList<Track>{libraryTrack("1", "t", nullptr, "Tides"), libraryTrack("2", "t", " ", "Tides")}
            << int(TrackGroupType::album) << "2 tracks" << "2 tracks";
    }
    void summariesCountArtistsAndAlbums()
    {
        QFETCH(QList<Track>, tracks);
        QFETCH(int, type);
        QFETCH(QString, list);
        QFETCH(QString, detail);
        const TrackGroupType groupType = TrackGroupType(type);
        const QList<TrackGroup> groups = groupTracks(tracks, groupType);
        // Each data row must form exactly one group; only then do the group and the whole track
        // list describe the same tracks, so that the two subtitles can be set side by side.
        QCOMPARE(groups.size(), 1);
        const MediaLibraryStrings texts;
        QCOMPARE(groupListSubtitle(groups.first(), groupType, texts), list);
        QCOMPARE(groupDetailSubtitle(tracks, groupType, texts), detail);
    }

    void locationsEncodeTheNameAsOneSegment_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("location");
        // A bare slash would split the name into two path segments, so it becomes %2F; the space
        // becomes %20, not a plus sign.
        QTest::newRow("slash") << int(TrackGroupType::album) << "AC/DC Live" << "/albums/AC%2FDC%20Live";
        // A segment of one or two plain dots means "this" or "parent" directory in a URL path and
        // disappears when the path is normalized, so such names are written as %2E.
        QTest::newRow("dot") << int(TrackGroupType::artist) << "." << "/artists/%2E";
        QTest::newRow("dots") << int(TrackGroupType::album) << ".." << "/albums/%2E%2E";
        // An unencoded question mark would end the path and start the query.
        QTest::newRow("question mark") << int(TrackGroupType::album) << "Why?" << "/albums/Why%3F";
    }
    void locationsEncodeTheNameAsOneSegment()
    {
        QFETCH(int, type);
        QFETCH(QString, name);
        QFETCH(QString, location);
        QCOMPARE(groupLocation(TrackGroupType(type), name), location);
    }
};

VELORUNE_TEST_CLASS(TrackGroupsTest)
#include "track_groups_test.moc"
