// The rules behind the small player views: time, rate and cache texts, the
// info chips, artwork addresses and fallback, the mini player's summary and
// progress, where the bar and the disc show, and the ring's and the glass
// capsule's geometry.

#include "core/network/media_access_token.h"
#include "core/util/errors.h"
#include "features/player/presentation/player_presentation.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace std::chrono_literals;

// Three Qt Test classes check free functions and one value type of the player's presentation code
// by comparing their results with literal values. Most checks are tables: a slot ending in _data
// declares the columns and rows, and Qt Test runs the slot of the same name once per row. QFETCH
// there reads a column by its name and type, so the two slots have to agree on both. The media
// token is static state shared by the tests, so the test that sets it also resets it. The
// declaration here makes microseconds known to the meta-type system that carries column values.
Q_DECLARE_METATYPE(std::chrono::microseconds)

namespace {

// Lets the tables hold a plain bool column for the language instead of needing the enum as a
// column type.
const AppLocalizations& chipsL10n(bool english)
{
    return AppLocalizations::forLanguage(english ? AppLanguage::english : AppLanguage::chinese);
}

// The reset sits in a destructor because a failed QCOMPARE returns from the test at once, and a
// reset written as the last statement would then be skipped. It must be held in a named variable:
// an unnamed temporary would reset before the test body ran.
struct TokenReset {
    ~TokenReset() { MediaAccessToken::resetForTesting(); }
};

// Fields other than id and title keep their defaults, so two tracks built here can differ only in
// these two.
Track namedTrack(const QString& id, const QString& title)
{
    Track track;
    track.id = id;
    track.title = title;
    return track;
}

} // namespace

class PlayerTextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void playbackTime_data()
    {
        QTest::addColumn<std::chrono::microseconds>("duration");
        QTest::addColumn<QString>("text");
        // The value must have exactly the column's type, so the seconds literal is converted
        // explicitly to microseconds.
        QTest::newRow("zero") << std::chrono::microseconds(0s) << "0:00";
        // One microsecond short of a minute: fractions of a second are cut off, as rounding would
        // show 1:00 too early.
        QTest::newRow("never rounded up") << std::chrono::microseconds(59'999'999us) << "0:59";
        QTest::newRow("minutes not padded") << std::chrono::microseconds(61s) << "1:01";
        QTest::newRow("last second of an hour") << std::chrono::microseconds(3599s) << "59:59";
        QTest::newRow("an hour") << std::chrono::microseconds(3600s) << "1:00:00";
        // 36061 s is 10 h, 1 min and 1 s. Minutes are padded to two digits only when hours stand
        // before them; compare 1:01 for 61 s above.
        QTest::newRow("hours pad the rest") << std::chrono::microseconds(36061s) << "10:01:01";
        QTest::newRow("hours not capped") << std::chrono::microseconds(100h) << "100:00:00";
    }

    void playbackTime()
    {
        QFETCH(std::chrono::microseconds, duration);
        QFETCH(QString, text);
        QCOMPARE(formatPlaybackTime(duration), text);
    }

    void sampleRate_data()
    {
        QTest::addColumn<qint64>("hz");
        QTest::addColumn<QString>("text");
        QTest::newRow("CD") << qint64(44100) << "44.1 kHz";
        QTest::newRow("whole") << qint64(48000) << "48 kHz";
        QTest::newRow("high") << qint64(88200) << "88.2 kHz";
        // 11.025 is cut to one decimal, and that decimal stays even when it is 0, because the rate
        // is not a whole number of kHz. 48000 is whole and so has no decimal.
        QTest::newRow("one decimal kept") << qint64(11025) << "11.0 kHz";
        // An empty text in this table stands for no label: the test turns a missing result into an
        // empty string before comparing. Zero and negative rates count as unknown.
        QTest::newRow("zero") << qint64(0) << "";
        QTest::newRow("negative") << qint64(-44100) << "";
    }

    void sampleRate()
    {
        QFETCH(qint64, hz);
        QFETCH(QString, text);
        QCOMPARE(formatSampleRate(hz).value_or(QString()), text);
        // Does not depend on the row: an unknown rate gives no text at all.
        QVERIFY(!formatSampleRate(std::nullopt));
    }

    void cacheDuration_data()
    {
        QTest::addColumn<std::chrono::microseconds>("duration");
        QTest::addColumn<QString>("text");
        QTest::newRow("half a second") << std::chrono::microseconds(500ms) << "00:00";
        // 307 s is 5 min and 7 s. Unlike the playback time, which would read 5:07, minutes here
        // have two digits even without hours.
        QTest::newRow("minutes padded") << std::chrono::microseconds(307s) << "05:07";
        QTest::newRow("hours") << std::chrono::microseconds(3723s) << "1:02:03";
        // Durations beyond two-digit hours stop at 99:59:59, while formatPlaybackTime shows the
        // same 100 hours in full.
        QTest::newRow("capped") << std::chrono::microseconds(100h) << "99:59:59";
    }

    void cacheDuration()
    {
        QFETCH(std::chrono::microseconds, duration);
        QFETCH(QString, text);
        QCOMPARE(formatCacheDuration(duration), text);
    }

    // An input with nothing set still yields two chips, the format and the way of playing; the
    // other chips appear only when their value is known.
    void infoChips_data()
    {
        QTest::addColumn<bool>("english");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("nothing known, English") << true << QStringList{"UNKNOWN", "Direct play"};
        QTest::newRow("nothing known, Chinese") << false << QStringList{"未知", "直接播放"};
    }

    void infoChips()
    {
        QFETCH(bool, english);
        QFETCH(QStringList, labels);
        QCOMPARE(playbackInfoChipLabels({}, chipsL10n(english)), labels);
    }

    void infoChipsInOrder()
    {
        PlaybackInfoChipsInput input;
        // The format is trimmed and upper-cased before it becomes a label.
        input.audioFormat = QStringLiteral(" flac ");
        input.sampleRateHz = 44100;
        // Rounded to a whole number, giving 320; cutting off the fraction would give 319.
        input.bitrateKbps = 319.5;
        input.cachedDuration = 307s;
        input.isTranscoding = true;
        // Both languages get the same order, and only the worded chips change. The parentheses
        // around the expected list keep the preprocessor from splitting the macro's arguments at
        // its commas.
        QCOMPARE(playbackInfoChipLabels(input, AppLocalizations::forLanguage(AppLanguage::english)),
                 (QStringList{"FLAC", "44.1 kHz", "320 kbps", "Cache 05:07", "Transcoding"}));
        QCOMPARE(playbackInfoChipLabels(input, AppLocalizations::forLanguage(AppLanguage::chinese)),
                 (QStringList{"FLAC", "44.1 kHz", "320 kbps", "缓存 05:07", "转码"}));

        // No bitrate, rate or cache labels for zero values.
        input.bitrateKbps = 0.0;
        input.sampleRateHz = 0;
        input.cachedDuration = 0s;
        QCOMPARE(playbackInfoChipLabels(input, AppLocalizations::forLanguage(AppLanguage::english)), (QStringList{"FLAC", "Transcoding"}));
    }

    void speakerChipComesFirst_data()
    {
        // A QVariant column lets a row tell an empty name from no name at all, which a QString
        // column could not show clearly.
        QTest::addColumn<QVariant>("name");
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("label");
        QTest::newRow("named") << QVariant("Kitchen") << true << "XiaoAi: Kitchen";
        QTest::newRow("named, Chinese") << QVariant("厨房") << false << "小爱音箱: 厨房";
        // The name is not trimmed: the label ends in the separator's space plus the two blanks of
        // the name. Only an empty or missing name falls back to the general label.
        QTest::newRow("blanks are a name") << QVariant("  ") << true << "XiaoAi:   ";
        QTest::newRow("empty") << QVariant("") << true << "XiaoAi Speaker";
        QTest::newRow("none, Chinese") << QVariant() << false << "小爱音箱";
    }

    void speakerChipComesFirst()
    {
        QFETCH(QVariant, name);
        QFETCH(bool, english);
        QFETCH(QString, label);
        PlaybackInfoChipsInput input;
        input.xiaoAiActive = true;
        // An invalid QVariant leaves the field at its default, so the row without a name really
        // tests an unset one.
        if (name.isValid())
            input.xiaoAiDeviceName = name.toString();
        const QStringList labels = playbackInfoChipLabels(input, chipsL10n(english));
        QCOMPARE(labels.first(), label);
        // The speaker chip is added to the two that an otherwise empty input gives, and replaces
        // neither.
        QCOMPARE(labels.size(), 3);
    }
};

class PlayerArtworkRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void artworkUrl_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("url");
        // No row expects an access token. This host is also the server in the token test below, so
        // a token left set there would change this result.
        QTest::newRow("plain") << "http://music.local:8080" << "t1" << "http://music.local:8080/api/v1/tracks/t1/artwork";
        QTest::newRow("base path with a slash") << "https://example.test/velorune/" << "t1"
                                                << "https://example.test/velorune/api/v1/tracks/t1/artwork";
        // The base's path is kept and extended, but its query is not carried over.
        QTest::newRow("query of the base dropped") << "http://h/x?y=1" << "t1" << "http://h/x/api/v1/tracks/t1/artwork";
        // The id is encoded as a single path segment; a bare slash would split it in two and
        // address another resource.
        QTest::newRow("slash inside the id") << "http://h" << "a/b" << "http://h/api/v1/tracks/a%2Fb/artwork";
        // A base without a scheme is taken as http, although "h:" could itself be read as a
        // scheme.
        QTest::newRow("no scheme") << "h:9000" << "t 1" << "http://h:9000/api/v1/tracks/t%201/artwork";
    }

    void artworkUrl()
    {
        QFETCH(QString, base);
        QFETCH(QString, id);
        QFETCH(QString, url);
        QCOMPARE(buildArtworkUrl(base, id), url);
    }

    void artworkUrlCarriesTheTokenOnTheServerOnly()
    {
        const TokenReset reset;
        MediaAccessToken::useServerEndpoints({QStringLiteral("http://music.local:8080")});
        MediaAccessToken::useSession(QStringLiteral("http://music.local:8080"), QStringLiteral("session"));
        // The session and media tokens have different values so that the comparison shows which
        // one reaches the address: it is the media token.
        MediaAccessToken::setMediaToken(QStringLiteral("media"));
        QCOMPARE(buildArtworkUrl(QStringLiteral("http://music.local:8080"), QStringLiteral("t1")),
                 QStringLiteral("http://music.local:8080/api/v1/tracks/t1/artwork?access_token=media"));
        // Another origin, whatever its path says, gets no token.
        QCOMPARE(buildArtworkUrl(QStringLiteral("http://elsewhere.test"), QStringLiteral("t1")),
                 QStringLiteral("http://elsewhere.test/api/v1/tracks/t1/artwork"));
        // The size is appended after the token, and the token survives the rewriting.
        QCOMPARE(artworkVariantUrl(buildArtworkUrl(QStringLiteral("http://music.local:8080"), QStringLiteral("t1")), 128),
                 QStringLiteral("http://music.local:8080/api/v1/tracks/t1/artwork?access_token=media&size=128"));
    }

    // A missing scheme is filled in, but a scheme other than http or https is an error, and so is
    // a base of blanks only.
    void artworkUrlRefusesWhatIsNoServer_data()
    {
        QTest::addColumn<QString>("base");
        QTest::newRow("ftp") << "ftp://h/x";
        QTest::newRow("file") << "file:///music";
        QTest::newRow("blank") << "  ";
    }

    void artworkUrlRefusesWhatIsNoServer()
    {
        QFETCH(QString, base);
        QVERIFY_THROWS_EXCEPTION(ArgumentError, buildArtworkUrl(base, QStringLiteral("t1")));
    }

    // "." and ".." as a path segment would climb the server's path.
    void artworkUrlRefusesDotIds()
    {
        // Percent-encoding, which protects an id with a slash, leaves dots as they are, so these
        // two ids are refused instead of encoded.
        for (const QString id : {QStringLiteral("."), QStringLiteral("..")})
            QVERIFY_THROWS_EXCEPTION(ArgumentError, buildArtworkUrl(QStringLiteral("http://music.local:8080"), id));
    }

    void variantUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("result");
        QTest::newRow("added last") << "http://h/a?access_token=x" << 128 << "http://h/a?access_token=x&size=128";
        QTest::newRow("no query") << "http://h/a" << 128 << "http://h/a?size=128";
        // The existing value is overwritten where it stands, so parameters keep their order and
        // size does not appear twice.
        QTest::newRow("replaced in place") << "http://h/a?size=64&b=2" << 1024 << "http://h/a?size=1024&b=2";
        // The %2B must stay encoded: a bare plus in a query is often read as a space, which would
        // change the value of q.
        QTest::newRow("other encoding kept") << "http://h/a?q=a%2Bb&size=1" << 128 << "http://h/a?q=a%2Bb&size=128";
        // A size of zero or less means no change; it does not remove a size that is already there.
        QTest::newRow("size zero") << "http://h/a?size=64" << 0 << "http://h/a?size=64";
        QTest::newRow("negative size") << "http://h/a" << -5 << "http://h/a";
        // An address that cannot be parsed comes back untouched, whereas buildArtworkUrl throws
        // for a base it cannot use.
        QTest::newRow("unparsable") << "http://[oops/a" << 128 << "http://[oops/a";
    }

    void variantUrl()
    {
        QFETCH(QString, url);
        QFETCH(int, size);
        QFETCH(QString, result);
        QCOMPARE(artworkVariantUrl(url, size), result);
    }

    void accentFollowsTheSumOfCodePoints()
    {
        QCOMPARE(artworkAccentFor(QString()).hsvHue(), 0);
        // "t1" sums to 165; "1t" has the same sum and so the same colour.
        const QColor accent = artworkAccentFor(QStringLiteral("t1"));
        // QColor keeps its components as integers, so hue, saturation and value are compared with
        // a small tolerance.
        QVERIFY(qAbs(accent.hsvHue() - 165) <= 1);
        QCOMPARE(artworkAccentFor(QStringLiteral("1t")), accent);
        QVERIFY(qAbs(accent.hsvSaturationF() - 0.72) < 0.01);
        QVERIFY(qAbs(accent.valueF() - 0.96) < 0.01);
        QCOMPARE(accent.alpha(), 255);
        // A code point outside the basic plane counts once, not as two units.
        const QString emoji = QString::fromUcs4(U"\U0001F600");
        // 0x1F600 is 128512, which leaves hue 352 after division by 360. Adding its two UTF-16
        // units instead, 55357 + 56832 = 112189, would give 229.
        QCOMPARE(artworkAccentFor(emoji).hsvHue(), int(0x1F600 % 360));
    }

    void initial_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("initial");
        QTest::newRow("empty") << "" << "\u266A";
        // Trimming comes before the check for emptiness, so a title of blanks gets the same note
        // sign as an empty one.
        QTest::newRow("blank") << "  \t" << "\u266A";
        QTest::newRow("upper-cased") << "abc" << "A";
        QTest::newRow("trimmed first") << "  zed" << "Z";
        QTest::newRow("Chinese") << "青花瓷" << "青";
        // The initial is the first UTF-16 unit, not the first code point: U+1D49C is stored as
        // D835 DC9C, and D835 is the result. The accent colour, in contrast, counts whole code
        // points.
        QTest::newRow("outside the basic plane") << QString::fromUcs4(U"\U0001D49C x") << QString(QChar(0xD835));
    }

    void initial()
    {
        QFETCH(QString, title);
        QFETCH(QString, initial);
        QCOMPARE(artworkInitialFor(title), initial);
    }
};

class MiniPlayerRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each variation starts from a fresh copy of one base state and is compared with the base's
    // summary, so a difference can be traced to the field that was changed.
    void summaryIgnoresThePosition()
    {
        PlaybackState state;
        state.currentTrack = namedTrack(QStringLiteral("t1"), QStringLiteral("One"));
        state.queueTrackIds = {QStringLiteral("t1"), QStringLiteral("t2")};
        // The first of two tracks in sequential order has one after it, which is what makes
        // canSkipNext true.
        state.currentIndex = 0;
        state.playbackMode = PlaybackMode::sequential;
        state.status = PlaybackStatus::playing;
        const PlayerBarSummary first = PlayerBarSummary::fromPlayback(state);
        QVERIFY(first.isPlaying && first.canSkipNext && !first.isLoading);

        PlaybackState moved = state;
        moved.position = 10s;
        moved.buffer = 50s;
        // The position also allows a skip back (to the start of the track).
        QVERIFY(PlayerBarSummary::fromPlayback(moved).canSkipPrevious);
        // Only the position goes back to zero; the buffer stays at 50 s. Equality therefore also
        // shows that the buffer is no part of the summary.
        moved.position = 0s;
        QVERIFY(PlayerBarSummary::fromPlayback(moved) == first);

        PlaybackState buffering = state;
        // The status is still playing here, so buffering alone is enough to report loading.
        buffering.isBuffering = true;
        QVERIFY(PlayerBarSummary::fromPlayback(buffering).isLoading);
        QVERIFY(!(PlayerBarSummary::fromPlayback(buffering) == first));

        PlaybackState renamed = state;
        // Same id, new title: the summary has to differ, or a renamed track would count as
        // unchanged.
        renamed.currentTrack->title = QStringLiteral("One (live)");
        QVERIFY(!(PlayerBarSummary::fromPlayback(renamed) == first));

        PlaybackState other = state;
        // The reverse case: the title is the same and only the id differs, so comparing titles
        // would not be enough.
        other.currentTrack = namedTrack(QStringLiteral("t2"), QStringLiteral("One"));
        QVERIFY(!(PlayerBarSummary::fromPlayback(other) == first));

        PlaybackState loading = state;
        // isBuffering is not set here, so the loading status sets isLoading by itself.
        loading.status = PlaybackStatus::loading;
        QVERIFY(PlayerBarSummary::fromPlayback(loading).isLoading);
    }

    void progress_data()
    {
        QTest::addColumn<std::chrono::microseconds>("position");
        QTest::addColumn<std::chrono::microseconds>("duration");
        QTest::addColumn<double>("progress");
        QTest::newRow("a quarter") << std::chrono::microseconds(30s) << std::chrono::microseconds(120s) << 0.25;
        QTest::newRow("no duration") << std::chrono::microseconds(30s) << std::chrono::microseconds(0s) << 0.0;
        // Both times are first cut to whole milliseconds. 999 us becomes a duration of 0, which
        // gives no progress instead of a division by zero.
        QTest::newRow("under a millisecond") << std::chrono::microseconds(300us) << std::chrono::microseconds(999us) << 0.0;
        // Progress is limited to the range 0 to 1, so a position past the end or before the start
        // cannot leave it.
        QTest::newRow("past the end") << std::chrono::microseconds(200s) << std::chrono::microseconds(120s) << 1.0;
        QTest::newRow("negative") << std::chrono::microseconds(-5s) << std::chrono::microseconds(120s) << 0.0;
        // 1999 us counts as 1 ms of 4 ms, hence 0.25; dividing the microseconds would give about
        // 0.5.
        QTest::newRow("whole milliseconds") << std::chrono::microseconds(1'999us) << std::chrono::microseconds(4'000us) << 0.25;
    }

    void progress()
    {
        QFETCH(std::chrono::microseconds, position);
        QFETCH(std::chrono::microseconds, duration);
        QFETCH(double, progress);
        QCOMPARE(playbackProgress(position, duration), progress);
    }

    void whereTheBarAndTheDiscShow_data()
    {
        QTest::addColumn<QString>("location");
        // The two answers are independent. On the settings pages the bar is not reported as
        // hidden, yet the chrome is off, so neither result can be derived from the other.
        QTest::addColumn<bool>("barHidden");
        QTest::addColumn<bool>("chrome");
        QTest::newRow("player") << "/player" << true << true;
        // The query is ignored when the location is matched.
        QTest::newRow("player with a query") << "/player?from=bar" << true << true;
        QTest::newRow("player's lyrics") << "/player/lyrics/t1" << true << true;
        // Not every page below /player hides the bar: the lyrics page does, the queue does not.
        QTest::newRow("player's queue") << "/player/queue" << false << true;
        // The match respects whole path segments, so a mere common prefix is not enough. It also
        // starts at the root, which keeps the audiobook player in the next row out.
        QTest::newRow("a longer name") << "/players" << false << true;
        QTest::newRow("audiobook player") << "/audiobooks/player" << false << true;
        QTest::newRow("settings") << "/settings" << false << false;
        QTest::newRow("account settings") << "/settings/account" << false << false;
        QTest::newRow("about") << "/about" << false << false;
        QTest::newRow("support") << "/support" << false << false;
        QTest::newRow("tracks") << "/tracks?q=x" << false << true;
        // An empty location hides nothing: the bar and the chrome both stay.
        QTest::newRow("unknown location") << "" << false << true;
    }

    void whereTheBarAndTheDiscShow()
    {
        QFETCH(QString, location);
        QFETCH(bool, barHidden);
        QFETCH(bool, chrome);
        QCOMPARE(hidesPlayerBar(location), barHidden);
        QCOMPARE(showsPlayerChrome(location), chrome);
    }

    void ringGeometry()
    {
        QCOMPARE(progressRingRadius(56), 25.1);
        // Progress is limited to 0 to 1 and then multiplied by 360: 0.25 gives 90 degrees, and 3.0
        // ends at one full turn.
        QCOMPARE(progressRingSweepDegrees(0), 0.0);
        QCOMPARE(progressRingSweepDegrees(-0.5), 0.0);
        QCOMPARE(progressRingSweepDegrees(0.25), 90.0);
        QCOMPARE(progressRingSweepDegrees(1.0), 360.0);
        QCOMPARE(progressRingSweepDegrees(3.0), 360.0);
    }

    void glassGeometry()
    {
        // The width grows linearly with the count: 298 - 186 = 112 for two more items, so 56 each
        // plus a fixed 18. For 5 that is 280 + 18.
        QCOMPARE(glassCapsuleWidth(5), 298.0);
        QCOMPARE(glassCapsuleWidth(3), 186.0);
        // The scale is the first value divided by the second, but at most 1, so content is shrunk
        // and not enlarged: 126 / 252 = 0.5. A second value of 0 gives 1 instead of a division by
        // zero.
        QCOMPARE(fitScale(400, 252), 1.0);
        QCOMPARE(fitScale(126, 252), 0.5);
        QCOMPARE(fitScale(100, 0), 1.0);
    }
};

#include "player_presentation_test.moc"
// The moc output is included just above because the Q_OBJECT classes are defined in this source
// file and must be complete before it. A further test class here needs its own line below.
VELORUNE_TEST_CLASS(PlayerTextTest)
VELORUNE_TEST_CLASS(PlayerArtworkRulesTest)
VELORUNE_TEST_CLASS(MiniPlayerRulesTest)
