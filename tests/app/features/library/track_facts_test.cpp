// The fact rows of the track details page: the average bitrate and its
// rounding, the sample rate, the file type and path fallbacks, and which rows
// are there and tappable.

#include "features/library/presentation/track_facts.h"
#include "l10n/app_localizations.h"
#include "library_test_tracks.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using testing::libraryTrack;

namespace {

// Builds tracks by hand and checks them in two stages: first the label functions one at a time,
// then trackFactRows, which puts such labels into keyed rows in a fixed order. Two helpers reduce
// the row list to what a test compares, either the sequence of keys or a single row. The current
// language is shared state that decides the fallback names, so init sets English before each test
// function and data row, and the one test that switches to Chinese switches back at its end.
QStringList keysOf(const QList<TrackFactRow>& rows)
{
    QStringList keys;
    for (const TrackFactRow& row : rows)
        keys << row.key;
    return keys;
}

// Returns the first row with the key, or null if there is none. The pointer refers into the
// caller's list, so it is good only until that list is changed, reassigned or destroyed.
const TrackFactRow* rowNamed(const QList<TrackFactRow>& rows, const QString& key)
{
    for (const TrackFactRow& row : rows) {
        if (row.key == key)
            return &row;
    }
    return nullptr;
}

} // namespace

// The class is defined in a source file, so its moc output has to be included at the end of this
// file for Q_OBJECT to link.
class TrackFactsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { AppLocalizations::setCurrent(AppLanguage::english); }

    void averageBitrate_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<bool>("cue");
        QTest::addColumn<QString>("label");
        // 5000000 bytes are 40000000 bits; over 200 s that is 200000 bit/s, shown as 200 kbps with
        // 1000 bits to the kilobit.
        QTest::newRow("whole") << qint64(5000000) << qint64(200) << false << "200 kbps";
        QTest::newRow("rounded down") << qint64(4410000) << qint64(240) << false << "147 kbps";
        // 8000 bits over 16 s are 500 bit/s, exactly half a kilobit, which goes up to 1 and not
        // down to 0.
        QTest::newRow("half rounds up") << qint64(1000) << qint64(16) << false << "1 kbps";
        // The -1 is a mark for the test body, which then leaves the duration unset; it is not
        // passed on as a negative duration.
        QTest::newRow("no duration") << qint64(5000000) << qint64(-1) << false << "-";
        // An empty file reads as unknown, not as "0 kbps".
        QTest::newRow("zero size") << qint64(0) << qint64(200) << false << "-";
        // The file size of a sheet's track covers the whole sheet.
        QTest::newRow("cut from a sheet") << qint64(5000000) << qint64(200) << true << "-";
    }
    void averageBitrate()
    {
        QFETCH(qint64, bytes);
        QFETCH(qint64, seconds);
        QFETCH(bool, cue);
        QFETCH(QString, label);
        Track track = libraryTrack("1", "t", "Wren", "Tides");
        track.sizeBytes = bytes;
        if (seconds >= 0)
            track.durationSeconds = seconds;
        // Size and duration equal those of the "whole" row, so the cue offset alone accounts for
        // the dash.
        if (cue)
            track.cueOffsetMs = 60000;
        QCOMPARE(trackAverageBitrateLabel(track), label);
    }

    void sampleRate_data()
    {
        QTest::addColumn<qint64>("hertz");
        QTest::addColumn<QString>("text");
        QTest::newRow("44.1") << qint64(44100) << "44.1 kHz";
        QTest::newRow("48") << qint64(48000) << "48 kHz";
        // One decimal is kept, so 22.05 reads as 22.1, while a whole number such as 48 drops the
        // decimal.
        QTest::newRow("22.05") << qint64(22050) << "22.1 kHz";
        QTest::newRow("zero") << qint64(0) << "";
        QTest::newRow("negative") << qint64(-44100) << "";
    }
    void sampleRate()
    {
        QFETCH(qint64, hertz);
        QFETCH(QString, text);
        // An absent label is turned into an empty string, which is how the zero and negative rows
        // express "no label".
        QCOMPARE(trackSampleRateLabel(hertz).value_or(QString()), text);
    }

    void fileTypeAndPathFallBackToTheDash()
    {
        QCOMPARE(trackFileTypeLabel(QStringLiteral("mp3")), QStringLiteral("MP3"));
        QCOMPARE(trackFileTypeLabel(QStringLiteral("  ")), QStringLiteral("-"));
        QCOMPARE(trackFileTypeLabel(std::nullopt), QStringLiteral("-"));

        // The path label is tried in three steps: the path, then the file name without outer
        // blanks, then the dash.
        Track track = libraryTrack("1", "t", "Wren", "Tides");
        QCOMPARE(trackPathLabel(track), QStringLiteral("-"));
        track.fileName = QStringLiteral(" song.flac ");
        QCOMPARE(trackPathLabel(track), QStringLiteral("song.flac"));
        // The file name from the step before is still set, which shows that the path takes
        // precedence.
        track.path = QStringLiteral("/music/Wren/song.flac");
        QCOMPARE(trackPathLabel(track), QStringLiteral("/music/Wren/song.flac"));
    }

    void rowsInOrderWithTheSampleRateOnlyWhenKnown()
    {
        Track track = libraryTrack("t42", "Tides", "Wren", " Shore ");
        track.genres = {QStringLiteral("Folk"), QStringLiteral("Pop")};
        // An hour stays in minutes, so 3600 s is expected as 60:00 and not as 1:00:00.
        track.durationSeconds = 3600;
        QList<TrackFactRow> rows = trackFactRows(track, AppLocalizations::of());
        // Nine rows without a sample rate: the row is left out altogether, whereas other unknown
        // values keep their row and show a dash.
        QCOMPARE(keysOf(rows), (QStringList{"title", "artist", "album", "genre", "duration", "fileType",
                                            "averageBitrate", "path", "identifier"}));
        QCOMPARE(rows.last().value, QStringLiteral("t42"));
        QCOMPARE(rowNamed(rows, "album")->value, QStringLiteral("Shore"));
        QCOMPARE(rowNamed(rows, "album")->action, QStringLiteral("viewAlbum"));
        QCOMPARE(rowNamed(rows, "genre")->value, QStringLiteral("Folk \u00B7 Pop"));
        QCOMPARE(rowNamed(rows, "duration")->value, QStringLiteral("60:00"));
        QCOMPARE(rowNamed(rows, "artist")->action, QStringLiteral("viewArtist"));

        track.sampleRateHz = 44100;
        rows = trackFactRows(track, AppLocalizations::of());
        // The nine rows from before plus the sample rate, which sits at index 7, between
        // averageBitrate at 6 and path at 8.
        QCOMPARE(rows.size(), 10);
        QCOMPARE(rowNamed(rows, "sampleRate")->value, QStringLiteral("44.1 kHz"));
        QCOMPARE(rows.indexOf(*rowNamed(rows, "sampleRate")), 7);
    }

    void missingNamesReadAsTheirFallbacks_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("album");
        QTest::newRow("English") << false << "Unknown artist" << "Unknown album";
        QTest::newRow("Chinese") << true << "\u672A\u77E5\u827A\u4EBA" << "\u672A\u77E5\u4E13\u8F91";
    }
    void missingNamesReadAsTheirFallbacks()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, artist);
        QFETCH(QString, album);
        // The language has to be set before the rows are built, because the fallback names are
        // taken from the localization passed to trackFactRows.
        AppLocalizations::setCurrent(chinese ? AppLanguage::chinese : AppLanguage::english);
        // Covers both forms of a missing name: an artist made of blanks and an album that is null.
        const Track track = libraryTrack("1", "Tides", "  ", nullptr);
        const QList<TrackFactRow> rows = trackFactRows(track, AppLocalizations::of());
        // Blank names are shown by their fallbacks and lead nowhere.
        QCOMPARE(rowNamed(rows, "artist")->value, artist);
        QVERIFY(rowNamed(rows, "artist")->action.isEmpty());
        QCOMPARE(rowNamed(rows, "album")->value, album);
        QVERIFY(rowNamed(rows, "album")->action.isEmpty());
        QCOMPARE(rowNamed(rows, "genre")->value, QStringLiteral("-"));
        QCOMPARE(rowNamed(rows, "duration")->value, QStringLiteral("-"));
        // init resets the language only for this class; this line leaves English in force for
        // whatever runs after the last data row.
        AppLocalizations::setCurrent(AppLanguage::english);
    }
};

VELORUNE_TEST_CLASS(TrackFactsTest)
#include "track_facts_test.moc"
