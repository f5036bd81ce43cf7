// The values behind the cast screens and the outputs' own operations: the
// cast state's copy rule and its view of the remote, the renderer's time
// texts, typed renderer addresses, chapters as tracks, and the track the
// players have at hand.

#include "core/network/media_access_token.h"
#include "features/audiobooks/domain/audiobook_chapter_track.h"
#include "features/audiobooks/domain/audiobook_playback_state.h"
#include "features/output_devices/application/cast_controller.h"
#include "features/output_devices/application/output_track_sources.h"
#include "features/output_devices/domain/cast_state.h"
#include "features/output_devices/domain/output_device_errors.h"
#include "features/playback/domain/playback_state.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;

namespace {

// Builds a renderer whose id is the part a test varies. CastDevice puts the kind in front of it,
// so "uuid:1" is expected back as the composite id "dlna:uuid:1".
DlnaDevice stateRenderer(const QString& id)
{
    DlnaDevice device;
    device.id = id;
    device.friendlyName = QStringLiteral("Den");
    device.avTransportControlUrl = QStringLiteral("http://10.0.0.7/av");
    return device;
}

// The receiver counterpart: an id of "r2" is expected back as "airplay:r2", so the prefix alone
// tells a test which kind of target won.
AirPlayDevice stateReceiver(const QString& id)
{
    AirPlayDevice device;
    device.id = id;
    device.name = QStringLiteral("Kitchen");
    return device;
}

// The two times are optional because a renderer may report neither. They stay in the renderer's
// own text form here; turning them into milliseconds is left to CastState::remote().
DlnaPlaybackStatus rendererStatus(const QString& state, std::optional<QString> relTime, std::optional<QString> duration)
{
    DlnaPlaybackStatus status;
    status.transportState = state;
    status.relTime = std::move(relTime);
    status.trackDuration = std::move(duration);
    return status;
}

// Two of each kind known, the first renderer active and playing, an error
// shown and a cast running.
CastState busyCastState()
{
    CastState state;
    state.devices = {stateRenderer(QStringLiteral("uuid:1")), stateRenderer(QStringLiteral("uuid:2"))};
    state.airPlayDevices = {stateReceiver(QStringLiteral("r1")), stateReceiver(QStringLiteral("r2"))};
    // The active device is taken from the known devices, so its composite id is "dlna:uuid:1".
    // Rows of copyRule that leave the target alone expect exactly that id.
    state.activeDevice = state.devices.first();
    // A status has to be present at the start, otherwise the hasStatus column could not tell a
    // status that was dropped from one that never existed.
    state.playbackStatus = rendererStatus(QStringLiteral("PLAYING"), QStringLiteral("0:00:10"), QStringLiteral("0:03:00"));
    state.volume = 35;
    state.isCasting = true;
    state.error = QStringLiteral("投送失败: earlier");
    return state;
}

// Builds a book with one chapter and runs it through the single-chapter conversion. The three
// times are the inputs that matter; durationMs stands for the length of the whole track the
// chapter lies in, not of the chapter.
Track chapterTrackFor(qint64 startMs, qint64 endMs, qint64 durationMs)
{
    Audiobook book;
    book.title = QStringLiteral("长夜");
    book.author = QStringLiteral("A");
    AudiobookChapter chapter;
    chapter.startMs = startMs;
    chapter.endMs = endMs;
    chapter.durationMs = durationMs;
    chapter.trackId = QStringLiteral("b1-t1");
    return audiobookChapterTrack(book, chapter);
}

// A record as the resolved queue holds it. The id is what trackAtHand matches and compares; the
// title is just the id in capitals, "a" giving "A".
Track heldTrack(const QString& id)
{
    Track track;
    track.id = id;
    track.title = id.toUpper();
    return track;
}

// A book whose three chapters are separate tracks, c1 to c3, each starting at 0. No author is set,
// so a test that cares about the artist fills it in, and trackAtHand rewrites the chapters when it
// needs them inside one file.
AudiobookDetail threeChapterBook()
{
    AudiobookDetail detail;
    detail.book.id = QStringLiteral("b1");
    detail.book.title = QStringLiteral("长夜");
    detail.book.narrator = QStringLiteral("N");
    detail.book.coverSource = QStringLiteral("covers/b1.jpg");
    for (int i = 0; i < 3; ++i) {
        AudiobookChapter chapter;
        chapter.index = i;
        // Titles and track ids count from 1 while the index counts from 0: index 1 is titled "第2章"
        // and has the track id "c2".
        chapter.title = QStringLiteral("第%1章").arg(i + 1);
        chapter.trackId = QStringLiteral("c%1").arg(i + 1);
        chapter.startMs = 0;
        // 61500 ms is deliberately no whole number of seconds here: chapterTrack expects 61, which
        // shows the remainder is dropped and not rounded.
        chapter.endMs = 61500;
        chapter.durationMs = 61500;
        detail.chapters.append(chapter);
    }
    return detail;
}

} // namespace

// Each slot ending in _data fills a table, and Qt Test runs the slot of the same name once per
// row. Expected values sit in the table, and "" in a text column usually stands for an absent
// optional, because the checks fold both into an empty string with value_or.
class CastStateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Any copy that names no error clears it; clearing the active target
    // drops both targets and both statuses, whatever else is given.
    void copyRule_data()
    {
        // The change column is a keyword that copyRule turns into a Changes value. Each row must
        // stream its values in the order and with the types of these columns.
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("volume");
        QTest::addColumn<bool>("casting");
        QTest::addColumn<QString>("error"); // "" for none
        QTest::addColumn<QString>("active"); // composite id, "" for none
        QTest::addColumn<bool>("hasStatus");
        QTest::newRow("nothing named: only the error goes") << "none" << 35 << true << "" << "dlna:uuid:1" << true;
        QTest::newRow("a field named replaces it") << "volume 70" << 70 << true << "" << "dlna:uuid:1" << true;
        QTest::newRow("an error named stays") << "error" << 35 << true << "投送失败: new" << "dlna:uuid:1" << true;
        QTest::newRow("busy flag off") << "not casting" << 35 << false << "" << "dlna:uuid:1" << true;
        // The row hands over receiver r2 and the clear flag together. No target and no status may
        // be left, while the volume of 35 and the casting flag survive the clearing.
        QTest::newRow("clear wins over a given target") << "clear, receiver given" << 35 << true << "" << "" << false;
        // The busy state starts with renderer uuid:1 active, and the change names just a receiver.
        // The receiver must be reported as the target, and the renderer's playback status is still
        // there, since only clearing drops it.
        QTest::newRow("a receiver given takes precedence") << "receiver" << 35 << true << "" << "airplay:r2" << true;
    }
    void copyRule()
    {
        // QFETCH finds a column by the variable's name and checks its type, so a renamed column
        // has to be renamed here as well.
        QFETCH(QString, change);
        QFETCH(int, volume);
        QFETCH(bool, casting);
        QFETCH(QString, error);
        QFETCH(QString, active);
        QFETCH(bool, hasStatus);
        const CastState before = busyCastState();
        CastState::Changes changes;
        // The keyword "none" matches no branch, so changes keeps its defaults and copyWith runs
        // with nothing named. A misspelt keyword in a row would end up the same way.
        if (change == QLatin1String("volume 70"))
            changes.volume = 70;
        else if (change == QLatin1String("error"))
            changes.error = QStringLiteral("投送失败: new");
        else if (change == QLatin1String("not casting"))
            changes.isCasting = false;
        else if (change.startsWith(QLatin1String("clear")))
            changes = {.activeAirPlayDevice = stateReceiver(QStringLiteral("r2")), .clearActiveDevice = true};
        else if (change == QLatin1String("receiver"))
            changes.activeAirPlayDevice = stateReceiver(QStringLiteral("r2"));

        const CastState after = before.copyWith(changes);
        QCOMPARE(after.volume, volume);
        QCOMPARE(after.isCasting, casting);
        // An absent error and an empty one compare equal here, which is why the rows can write ""
        // for a cleared error.
        QCOMPARE(after.error.value_or(QString()), error);
        // The target is checked through activeCastDevice() and not through the two device fields,
        // so the rows pin which one wins, whatever the fields hold.
        const std::optional<CastDevice> target = after.activeCastDevice();
        QCOMPARE(target ? target->compositeId() : QString(), active);
        QCOMPARE(after.playbackStatus.has_value(), hasStatus);
        // What no change names stays.
        QCOMPARE(after.devices.size(), 2);
        // Both lists still have their two entries even after the clear row: clearing the target
        // forgets what is active, not what was found.
        QCOMPARE(after.airPlayDevices.size(), 2);
        QCOMPARE(after.isDiscovering, false);
    }

    void remote_data()
    {
        // Four arrangements of the active target, each with or without statuses. The expected
        // columns are what remote() must make of them for the screen.
        QTest::addColumn<QString>("active");       // "none", "renderer", "receiver", "both"
        QTest::addColumn<bool>("withStatus");
        QTest::addColumn<QString>("device");       // composite id, "" for none
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("title");        // "" for none
        QTest::addColumn<qint64>("positionMs");
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<QString>("error");        // "" for none
        // Statuses are present in this row but no target is active. They must be ignored, so the
        // position is 0 and neither flag is set.
        QTest::newRow("idle") << "none" << true << "" << false << false << "" << qint64(0) << qint64(0) << "";
        // Position "0:03:25.500" is 3 × 60000 + 25500 = 205500 ms, and duration "1:2:3" is 3600000
        // + 120000 + 3000 = 3723000 ms. The state is given in lower case and must still read as
        // paused.
        QTest::newRow("renderer") << "renderer" << true << "dlna:uuid:1" << false << true << "" << qint64(205500)
                                  << qint64(3723000) << "";
        QTest::newRow("renderer without a status yet")
            << "renderer" << false << "dlna:uuid:1" << false << false << "" << qint64(0) << qint64(0) << "";
        // The receiver's state is "buffering", which must show as playing. Its times are
        // milliseconds already and pass through unchanged, as do its title and error.
        QTest::newRow("receiver") << "receiver" << true << "airplay:r1" << true << false << "Tides" << qint64(1500)
                                  << qint64(200000) << "skipping";
        QTest::newRow("receiver without a status yet")
            << "receiver" << false << "airplay:r1" << false << false << "" << qint64(0) << qint64(0) << "";
        // With both targets set, every expected value is the receiver's; nothing of the renderer's
        // paused status may leak in.
        QTest::newRow("the receiver takes precedence")
            << "both" << true << "airplay:r1" << true << false << "Tides" << qint64(1500) << qint64(200000) << "skipping";
    }
    void remote()
    {
        QFETCH(QString, active);
        QFETCH(bool, withStatus);
        QFETCH(QString, device);
        QFETCH(bool, playing);
        QFETCH(bool, paused);
        QFETCH(QString, title);
        QFETCH(qint64, positionMs);
        QFETCH(qint64, durationMs);
        QFETCH(QString, error);
        CastState state;
        if (active == QLatin1String("renderer") || active == QLatin1String("both"))
            state.activeDevice = stateRenderer(QStringLiteral("uuid:1"));
        if (active == QLatin1String("receiver") || active == QLatin1String("both"))
            state.activeAirPlayDevice = stateReceiver(QStringLiteral("r1"));
        // Both statuses are filled whichever target is active. A remote() that read the wrong one
        // would then give 205500 instead of 1500, or the reverse, and fail the row.
        if (withStatus) {
            state.playbackStatus =
                rendererStatus(QStringLiteral("paused_playback"), QStringLiteral("0:03:25.500"), QStringLiteral("1:2:3"));
            AirPlayPlaybackStatus receiver;
            receiver.state = QStringLiteral("buffering");
            receiver.title = QStringLiteral("Tides");
            receiver.positionMs = 1500;
            receiver.durationMs = 200000;
            receiver.error = QStringLiteral("skipping");
            state.airPlayStatus = receiver;
        }

        const CastRemoteState remote = state.remote();
        QCOMPARE(remote.device ? remote.device->compositeId() : QString(), device);
        QCOMPARE(remote.isPlaying, playing);
        QCOMPARE(remote.isPaused, paused);
        QCOMPARE(remote.title.value_or(QString()), title);
        QCOMPARE(remote.positionMs, positionMs);
        QCOMPARE(remote.durationMs, durationMs);
        QCOMPARE(remote.error.value_or(QString()), error);
        // A renderer's view must carry no artist. For the other rows the second half is true, so
        // this line asks nothing of them.
        QVERIFY(!remote.artist || active != QLatin1String("renderer"));
    }

    // An unread status shows as stopped.
    void unreadRendererStatusShowsStopped()
    {
        // The status exists but its transport state was not read. The view must then claim neither
        // playing nor paused, so both flags are checked rather than one.
        CastState state;
        state.activeDevice = stateRenderer(QStringLiteral("uuid:1"));
        DlnaPlaybackStatus unread;
        unread.transportStateRead = false;
        state.playbackStatus = unread;
        QVERIFY(!state.remote().isPlaying);
        QVERIFY(!state.remote().isPaused);
    }

    void dlnaTime_data()
    {
        QTest::addColumn<QString>("text"); // "<none>" for none
        QTest::addColumn<qint64>("ms");
        QTest::newRow("fraction of a second") << "0:03:25.500" << qint64(205500);
        QTest::newRow("single digits") << "1:2:3" << qint64(3723000);
        // 0.0005 s is 0.5 ms and must come out as 1, so the seconds are rounded to the nearest
        // millisecond and not cut off.
        QTest::newRow("half a millisecond rounds up") << "0:00:00.0005" << qint64(1);
        // Hours have no upper limit of 24: 100 × 3600000 = 360000000 ms.
        QTest::newRow("hours beyond a day") << "100:00:00" << qint64(360000000);
        QTest::newRow("not implemented") << "NOT_IMPLEMENTED" << qint64(0);
        // Exactly three parts are needed. "03:25" is not taken as minutes and seconds but gives 0,
        // and so does a text with four parts.
        QTest::newRow("two parts") << "03:25" << qint64(0);
        QTest::newRow("four parts") << "0:0:03:25" << qint64(0);
        QTest::newRow("empty") << "" << qint64(0);
        QTest::newRow("none") << "<none>" << qint64(0);
        // A part that is no number counts as 0 by itself and does not spoil the rest: the one
        // minute still gives 60000 ms.
        QTest::newRow("hours not a number count 0") << "x:01:00" << qint64(60000);
        // Only the seconds may have a fraction. "1.5" minutes counts as 0, leaving the 2 seconds.
        QTest::newRow("minutes with a fraction count 0") << "0:1.5:02" << qint64(2000);
        // "NaN" can be parsed as a floating-point number, so it has to be caught separately. The
        // seconds count as 0 and the minute remains.
        QTest::newRow("NaN seconds") << "0:01:NaN" << qint64(60000);
        QTest::newRow("infinite seconds") << "0:00:Infinity" << qint64(0);
        // 1e300 seconds is a finite number but far beyond what a qint64 of milliseconds can hold,
        // and converting such a double is undefined in C++. It must give 0.
        QTest::newRow("seconds beyond any time") << "0:00:1e300" << qint64(0);
    }
    void dlnaTime()
    {
        QFETCH(QString, text);
        QFETCH(qint64, ms);
        QCOMPARE(parseDlnaTimeMs(text == QLatin1String("<none>") ? std::nullopt : std::optional(text)), ms);
    }

    // What a typed address asks for: a description at that URL, or a search
    // sent to that host (its port plays no part in the search).
    void typedRendererAddress_data()
    {
        // In each row exactly one of url and host is filled, matching the two outcomes: a
        // description to load directly, or a host to search at.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("url");  // the description URL; "" for a search
        QTest::addColumn<QString>("host"); // the host searched at
        // The blanks around the address belong to the test: they must be trimmed before the text
        // is judged.
        QTest::newRow("bare address") << " 192.168.1.20 " << "" << "192.168.1.20";
        QTest::newRow("bare host name") << "renderer.local" << "" << "renderer.local";
        QTest::newRow("address with a port") << "192.168.1.20:49152" << "" << "192.168.1.20";
        // The brackets separate an IPv6 address from its port and are not part of the host, so
        // "[fe80::1]:8200" and "[fe80::1]" both give fe80::1.
        QTest::newRow("bracketed IPv6") << "[fe80::1]" << "" << "fe80::1";
        QTest::newRow("bracketed IPv6 with a port") << "[fe80::1]:8200" << "" << "fe80::1";
        QTest::newRow("full description URL") << "http://10.0.0.2:8080/dev/description.xml"
                                              << "http://10.0.0.2:8080/dev/description.xml" << "";
        QTest::newRow("https kept") << "https://10.0.0.2/d.xml" << "https://10.0.0.2/d.xml" << "";
        QTest::newRow("path without a scheme") << "10.0.0.2:8080/rootDesc" << "http://10.0.0.2:8080/rootDesc" << "";
        // With neither scheme nor slash, the ending .xml alone turns the text into a description
        // URL. "renderer.local" has the same shape otherwise and is searched for as a host.
        QTest::newRow("ends in .xml without a slash") << "renderer.xml" << "http://renderer.xml" << "";
    }
    void typedRendererAddress()
    {
        QFETCH(QString, typed);
        QFETCH(QString, url);
        QFETCH(QString, host);
        const ManualAddress address = readManualAddress(typed);
        QCOMPARE(address.descriptionUrl.value_or(QString()), url);
        QCOMPARE(address.host, host);
    }

    // A renderer gets the short-lived media token, never the session's; no
    // URL at all without a server or without a media token.
    void rendererStreamUrl_data()
    {
        QTest::addColumn<QString>("server");     // the signed-in account's; "" for nobody
        QTest::addColumn<QString>("endpoint");   // the configured server
        QTest::addColumn<QString>("mediaToken"); // "" for none
        QTest::addColumn<QString>("expected");   // the URL, or the failure's text
        // The account's address ends in a slash and the configured one does not. They must still
        // count as the same server, and the URL must not get a double slash. The track id "a/b c"
        // becomes a%2Fb%20c, so its slash cannot split the path.
        QTest::newRow("media token") << "http://10.0.0.9:8080/" << "http://10.0.0.9:8080" << "m-1"
                                     << "http://10.0.0.9:8080/api/v1/tracks/a%2Fb%20c/stream?transcode=mp3&access_token=m-1";
        QTest::newRow("a path prefix") << "https://nas.example/app/velorune" << "https://nas.example/app/velorune" << "m-1"
                                       << "https://nas.example/app/velorune/api/v1/tracks/a%2Fb%20c/stream?transcode=mp3&access_token=m-1";
        QTest::newRow("no media token: no session token instead")
            << "http://10.0.0.9:8080" << "http://10.0.0.9:8080" << "" << "Exception: 媒体访问令牌不可用，请稍后重试";
        QTest::newRow("nobody signed in") << "" << "http://10.0.0.9:8080" << "m-1" << "Exception: 未登录服务器，无法生成投送地址";
        QTest::newRow("the account's server is not the configured one")
            << "http://10.0.0.9:8080" << "http://10.0.0.10:8080" << "m-1" << "Exception: 未登录服务器，无法生成投送地址";
    }
    void rendererStreamUrl()
    {
        QFETCH(QString, server);
        QFETCH(QString, endpoint);
        QFETCH(QString, mediaToken);
        QFETCH(QString, expected);
        // The token state is static and shared by the whole process, so each row starts from an
        // empty one and sets the endpoint, then the session, then the media token as far as the
        // row gives them.
        MediaAccessToken::resetForTesting();
        MediaAccessToken::useServerEndpoints({endpoint});
        if (!server.isEmpty())
            MediaAccessToken::useSession(server, QStringLiteral("session-secret"));
        if (!mediaToken.isEmpty())
            MediaAccessToken::setMediaToken(mediaToken);
        Track track;
        track.id = QStringLiteral("a/b c");
        QString result;
        try {
            // Fully encoded text keeps %2F and %20 as they are sent. Another format could show the
            // blank decoded and hide an encoding mistake.
            result = dlnaCastStreamUrl(track).toString(QUrl::FullyEncoded);
        } catch (const OutputDeviceError& error) {
            result = error.toString();
        }
        // Reset before the comparison, because a failing QCOMPARE returns at once and would leave
        // the session behind for later tests.
        MediaAccessToken::resetForTesting();
        QCOMPARE(result, expected);
    }

    void chapterLength_data()
    {
        QTest::addColumn<qint64>("startMs");
        QTest::addColumn<qint64>("endMs");
        QTest::addColumn<qint64>("trackMs");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("end after start") << qint64(60000) << qint64(90000) << qint64(200000) << qint64(30);
        // The end of 30000 lies before the start of 60000 and is not usable, so the chapter runs
        // to the end of its track: 90000 − 60000 = 30000 ms, or 30 s.
        QTest::newRow("end before start: the rest of the track") << qint64(60000) << qint64(30000) << qint64(90000)
                                                                  << qint64(30);
        QTest::newRow("start beyond the track: the whole track") << qint64(120000) << qint64(0) << qint64(90000)
                                                                 << qint64(90);
        // Both the end and the rest of the track give a length of 0 here. A chapter of no length
        // is not wanted, so the whole 90 s is taken.
        QTest::newRow("start at the track's end: the whole track") << qint64(90000) << qint64(90000) << qint64(90000)
                                                                   << qint64(90);
        QTest::newRow("remainder dropped") << qint64(0) << qint64(1999) << qint64(5000) << qint64(1);
    }
    void chapterLength()
    {
        QFETCH(qint64, startMs);
        QFETCH(qint64, endMs);
        QFETCH(qint64, trackMs);
        QFETCH(qint64, seconds);
        QCOMPARE(chapterTrackFor(startMs, endMs, trackMs).durationSeconds, std::optional<qint64>(seconds));
    }

    void chapterTrack_data()
    {
        QTest::addColumn<QString>("author");
        QTest::addColumn<QString>("narrator");
        QTest::addColumn<QString>("artist");
        QTest::newRow("the author") << "A" << "N" << "A";
        QTest::newRow("else the narrator") << "" << "N" << "N";
        QTest::newRow("else the word for audiobook") << "" << "" << "有声书";
    }
    void chapterTrack()
    {
        QFETCH(QString, author);
        QFETCH(QString, narrator);
        QFETCH(QString, artist);
        AudiobookDetail detail = threeChapterBook();
        // Both names are overwritten, since the helper sets narrator "N" and the last row needs
        // the two of them empty to reach the fallback word.
        detail.book.author = author;
        detail.book.narrator = narrator;
        const QList<Track> tracks = audiobookChapterTracks(detail);
        QCOMPARE(tracks.size(), 3);
        // The size check above returns on failure, so index 1 is in range here. The second chapter
        // is used because an index mixed up with a number would show in its id and title.
        const Track& second = tracks.at(1);
        QCOMPARE(second.id, QStringLiteral("c2"));
        QCOMPARE(second.title, QStringLiteral("第2章"));
        QCOMPARE(second.artist, std::optional(artist));
        QCOMPARE(second.album, std::optional(QStringLiteral("长夜")));
        QVERIFY(second.genres.isEmpty());
        QCOMPARE(second.durationSeconds, std::optional<qint64>(61));
        QCOMPARE(second.artworkUrl, std::optional(QStringLiteral("covers/b1.jpg")));
        // The conversion leaves these three unset: a chapter track is known by its track id and
        // carries no address or file details of its own.
        QVERIFY(!second.streamUrl && !second.fileName && !second.format);
    }

    void trackAtHand_data()
    {
        // ids and records are separate because the queue may name tracks whose records are not
        // resolved. current is an index into ids, not into records.
        QTest::addColumn<QStringList>("ids");     // the queue's ids
        QTest::addColumn<QStringList>("records"); // the resolved queue's ids
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("chapter");         // the audiobook's index; -2: no book
        QTest::addColumn<bool>("oneFile");        // the book's chapters are stretches of one track
        QTest::addColumn<QString>("expected");    // id@start; "" for none
        QTest::newRow("the current entry") << QStringList{"a", "b", "c"} << QStringList{"a", "b", "c"} << 1 << -2
                                           << false << "b@0";
        // A book is open as well in this row, with its first chapter current. The music queue
        // still comes first, even with no current entry.
        QTest::newRow("none current: the first") << QStringList{"a", "b"} << QStringList{"a", "b"} << -1 << 0 << true
                                                 << "a@0";
        QTest::newRow("index beyond the queue: the first") << QStringList{"a", "b"} << QStringList{"a", "b"} << 5 << -2
                                                           << false << "a@0";
        // Index 2 of the ids is "c", but records holds just a and c, so index 2 would be out of
        // range there. The record has to be found by id.
        QTest::newRow("a record missing before the current one")
            << QStringList{"a", "b", "c"} << QStringList{"a", "c"} << 2 << -2 << false << "c@0";
        QTest::newRow("no music: the current chapter") << QStringList() << QStringList() << -1 << 2 << false << "c3@0";
        QTest::newRow("no chapter current: the first") << QStringList() << QStringList() << -1 << -1 << false << "c1@0";
        // Chapter 1 of the one-file book begins at 1 × 61500 ms of track c1, so the start position
        // has to travel along with the track.
        QTest::newRow("a chapter inside its file: from its start")
            << QStringList() << QStringList() << -1 << 1 << true << "c1@61500";
        QTest::newRow("ids without records, no book: nothing") << QStringList{"a"} << QStringList() << 0 << -2 << false
                                                               << "";
    }
    void trackAtHand()
    {
        QFETCH(QStringList, ids);
        QFETCH(QStringList, records);
        QFETCH(int, current);
        QFETCH(int, chapter);
        QFETCH(bool, oneFile);
        QFETCH(QString, expected);
        PlaybackState music;
        music.queueTrackIds = ids;
        for (const QString& id : std::as_const(records))
            music.queue.append(heldTrack(id));
        music.currentIndex = current;
        AudiobookPlaybackState audiobook;
        // -1 is a real state, a book without a current chapter, so "no book" needs a value of its
        // own, and -2 leaves the audiobook state at its defaults.
        if (chapter > -2) {
            AudiobookDetail detail = threeChapterBook();
            if (oneFile) {
                for (int i = 0; i < detail.chapters.size(); ++i) {
                    AudiobookChapter& part = detail.chapters[i];
                    part.trackId = QStringLiteral("c1");
                    part.startMs = i * 61500;
                    part.endMs = (i + 1) * 61500;
                    // The length is that of the shared track, 3 × 61500 = 184500 ms, the same in
                    // all three chapters, while start and end mark each one's stretch.
                    part.durationMs = 3 * 61500;
                }
            }
            audiobook.detail = detail;
            audiobook.chapterIndex = chapter;
        }
        // The namespace must be written out: inside this class the plain name finds the test slot
        // and hides the function under test.
        const std::optional<TrackAtHand> atHand = velorune::trackAtHand(music, audiobook);
        QCOMPARE(atHand ? atHand->track.id + QLatin1Char('@') + QString::number(atHand->startMs) : QString(), expected);
    }
};

// The class with Q_OBJECT is defined in a source file, so the moc output has to be included below
// it for its slots to be known.
VELORUNE_TEST_CLASS(CastStateTest)
#include "cast_state_test.moc"
