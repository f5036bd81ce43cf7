// The stream URL the server reads, and the format names the player shows.

#include "core/network/media_access_token.h"
#include "core/util/errors.h"
#include "features/playback/domain/playback_transcoding_settings.h"
#include "features/playback/domain/track_stream.h"
#include "features/tracks/domain/track.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;

namespace {

// Checks how a stream address is built from the server's base address, the LAN flag, the file
// extension and the transcoding settings, and how formats, bitrates and durations are read from
// track data. Most cases are table rows in which -1 or an empty string stands for "no value" and
// is matched to an empty optional in the test body. The access token in the query comes from
// MediaAccessToken, whose state is shared by the whole process, so it is set up afresh before each
// test and row.
const QString kBase = QStringLiteral("http://127.0.0.1:9000/music");

// LAN plays directly and WAN transcodes, so with these settings the LAN flag alone decides whether
// a flac is converted.
PlaybackTranscodingSettings exampleSettings()
{
    PlaybackTranscodingSettings settings;
    settings.format = PlaybackTranscodingFormat::mp3;
    settings.bitrate = QStringLiteral("192k");
    settings.lanStrategy = PlaybackStrategy::direct;
    settings.wanStrategy = PlaybackStrategy::transcode;
    settings.strmStrategy = StrmPlaybackStrategy::proxy;
    return settings;
}

} // namespace

class TrackStreamTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // Some tests replace the endpoints or drop the session, and that state outlives them.
        // Without the reset, results would depend on the order of the tests.
        MediaAccessToken::resetForTesting();
        MediaAccessToken::useServerEndpoints({kBase, QStringLiteral("http://127.0.0.1:9001")});
        MediaAccessToken::useSession(kBase, QStringLiteral("S"));
    }

    // Keeps the token "S" from reaching whatever runs later in the same process.
    void cleanupTestCase() { MediaAccessToken::resetForTesting(); }

    void streamUrl_data()
    {
        QTest::addColumn<bool>("lan");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("forced");
        QTest::addColumn<int>("lanStrategy");
        QTest::addColumn<int>("strm");
        // Negative means the argument is not passed; 0 would be passed as a real start position.
        QTest::addColumn<qint64>("startMs");
        QTest::addColumn<qint64>("nonce");
        QTest::addColumn<QString>("query");

        const int direct = int(PlaybackStrategy::direct);
        const int transcode = int(PlaybackStrategy::transcode);
        const int proxy = int(StrmPlaybackStrategy::proxy);
        const int redirect = int(StrmPlaybackStrategy::redirect);
        QTest::newRow("LAN flac") << true << "flac" << false << direct << proxy << -1LL << -1LL << "access_token=S";
        // Takes the WAN strategy from exampleSettings(); the LAN strategy in the row plays no
        // part.
        QTest::newRow("WAN flac") << false << "flac" << false << direct << proxy << -1LL << -1LL
                                  << "transcode=mp3&bitrate=192k&access_token=S";
        // Converted to flac although the strategy is direct, and with no bitrate in the query. The
        // leading point and the upper case do not matter.
        QTest::newRow("LAN .DFF") << true << ".DFF" << false << direct << proxy << -1LL << -1LL
                                  << "transcode=flac&access_token=S";
        // When the strategy itself asks for transcoding, the chosen format and bitrate win over
        // the flac used for dff above.
        QTest::newRow("LAN dff, strategy transcode") << true << "dff" << false << transcode << proxy << -1LL << -1LL
                                                     << "transcode=mp3&bitrate=192k&access_token=S";
        // Also fixes the order of the parameters: proxy, start, nonce, and the token last.
        QTest::newRow("LAN strm, start and nonce") << true << "strm" << false << direct << proxy << 61000LL << 3LL
                                                   << "proxy=1&start_ms=61000&seek_nonce=3&access_token=S";
        QTest::newRow("strm redirect") << true << "strm" << false << direct << redirect << -1LL << -1LL
                                       << "access_token=S";
        // Transcoding and proxying are independent, so both can appear in one address.
        QTest::newRow("strm proxied while transcoded") << false << "strm" << false << direct << proxy << -1LL << -1LL
                                                       << "transcode=mp3&bitrate=192k&proxy=1&access_token=S";
        QTest::newRow(".STRM with blanks") << true << " .STRM " << false << direct << proxy << -1LL << -1LL
                                           << "proxy=1&access_token=S";
        // The general switch overrides a direct strategy.
        QTest::newRow("forced on LAN direct") << true << "flac" << true << direct << proxy << -1LL << -1LL
                                              << "transcode=mp3&bitrate=192k&access_token=S";
    }

    void streamUrl()
    {
        QFETCH(bool, lan);
        QFETCH(QString, extension);
        QFETCH(bool, forced);
        QFETCH(int, lanStrategy);
        QFETCH(int, strm);
        QFETCH(qint64, startMs);
        QFETCH(qint64, nonce);
        QFETCH(QString, query);

        PlaybackTranscodingSettings settings = exampleSettings();
        settings.transcodingEnabled = forced;
        settings.lanStrategy = PlaybackStrategy(lanStrategy);
        settings.strmStrategy = StrmPlaybackStrategy(strm);
        const QUrl url = buildTrackStreamUri(kBase, lan, extension, QStringLiteral("t1"), settings,
                                             startMs >= 0 ? std::optional<qint64>(startMs) : std::nullopt,
                                             nonce >= 0 ? std::optional<qint64>(nonce) : std::nullopt);
        // The path of the base address, "/music", has to stay in front of the API path.
        QCOMPARE(url.path(QUrl::FullyEncoded), QStringLiteral("/music/api/v1/tracks/t1/stream"));
        // Compared as one string, so a change in parameter order fails as much as a wrong value.
        QCOMPARE(url.query(QUrl::FullyEncoded), query);
    }

    void hostAndPortOnlyGetsHttpAndIdStaysOneSegment()
    {
        MediaAccessToken::useServerEndpoints({QStringLiteral("http://127.0.0.1:9001")});
        // The missing scheme becomes http and the trailing slash is not doubled. The slash inside
        // the id has to be escaped, or "a/b" would turn into two path segments.
        const QUrl url = buildTrackStreamUri(QStringLiteral("127.0.0.1:9001/"), true, std::nullopt,
                                             QStringLiteral("a/b"), PlaybackTranscodingSettings::defaults);
        QCOMPARE(url.toString(QUrl::FullyEncoded),
                 QStringLiteral("http://127.0.0.1:9001/api/v1/tracks/a%2Fb/stream?access_token=S"));
    }

    void baseUrlWithoutHostFails()
    {
        // A scheme alone is not enough: with no host there is no server to address.
        QVERIFY_THROWS_EXCEPTION(ArgumentError,
                                 buildTrackStreamUri(QStringLiteral("http://"), true, std::nullopt,
                                                     QStringLiteral("t1"), PlaybackTranscodingSettings::defaults));
    }

    void mediaTokenOnlyWithoutSessionToken()
    {
        MediaAccessToken::clear();
        // An empty session token leaves the media token as the only one. It is stored with blanks
        // around it and appears trimmed in the query.
        MediaAccessToken::useSession(kBase, QString());
        MediaAccessToken::setMediaToken(QStringLiteral(" M "));
        const QUrl url = buildTrackStreamUri(kBase, false, QStringLiteral("flac"), QStringLiteral("t1"),
                                             exampleSettings());
        QCOMPARE(url.query(QUrl::FullyEncoded), QStringLiteral("transcode=mp3&bitrate=192k&access_token=M"));

        // Drops the media token as well. A flac played directly on LAN adds no parameter of its
        // own, so the address has no query at all.
        MediaAccessToken::clear();
        const QUrl bare = buildTrackStreamUri(kBase, true, QStringLiteral("flac"), QStringLiteral("t1"),
                                              exampleSettings());
        QVERIFY(!bare.hasQuery());
    }

    void normalizeAudioFormat_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("format"); // empty: none

        QTest::newRow("MIME mpeg") << "audio/mpeg" << "mp3";
        QTest::newRow("codec mp4a") << "MP4A.40.2" << "aac";
        // The codec named in the parameters wins over the container type.
        QTest::newRow("ogg carrying opus") << "audio/ogg; codecs=opus" << "opus";
        QTest::newRow("DSD64") << "DSD64" << "dff";
        QTest::newRow("pcm") << "pcm_s16le" << "wav";
        // Gives no format, although a plain pcm codec name gives wav.
        QTest::newRow("x-wav") << "audio/x-wav" << "";
        QTest::newRow("unknown") << "unknown" << "";
        QTest::newRow("none") << " None " << "";
        QTest::newRow("leading point") << ".m4a" << "aac";
        QTest::newRow("query cut") << "flac?x=1" << "flac";
        QTest::newRow("mp3 prefix") << "mp3float" << "mp3";
        QTest::newRow("aifc") << "aifc" << "aiff";
        QTest::newRow("wavpack") << "wavpack" << "wv";
        // Here nothing follows the slash, so taking the part after it, as for "audio/mpeg", would
        // leave an empty name.
        QTest::newRow("trailing slash kept whole") << "flac/" << "flac";
        QTest::newRow("strm") << "strm" << "strm";
    }

    void normalizeAudioFormat()
    {
        QFETCH(QString, text);
        QFETCH(QString, format);
        // Qualified because this test method has the same name and would hide the function under
        // test. An absent format becomes an empty string, as the rows expect.
        QCOMPARE(velorune::normalizeAudioFormat(text).value_or(QString()), format);
    }

    void formatFromPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("format");
        // The query and the fragment have to go before the extension is read, or it would be
        // "flac?x=1#y".
        QTest::newRow("query and fragment") << "/music/a.flac?x=1#y" << "flac";
        QTest::newRow("no extension") << "/music/noext" << "";
        QTest::newRow("ends with a point") << "/music/a." << "";
        QTest::newRow("blank") << "  " << "";
    }

    void formatFromPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, format);
        QCOMPARE(audioFormatFromPath(path).value_or(QString()), format);
    }

    void trackFormatFallsThroughFields()
    {
        Track track;
        track.id = QStringLiteral("t");
        // The two fields are set but empty, which must count as missing so that the search goes
        // on.
        track.extension = QString();
        track.format = QString();
        track.streamUrl = QStringLiteral("http://h/a.m4a?token=1");
        QCOMPARE(trackAudioFormat(track), std::optional<QString>(QStringLiteral("aac")));
        // Each field set from here on outranks the one before: the path beats the stream address,
        // and the format beats the path.
        track.path = QStringLiteral("/x/y.ape");
        QCOMPARE(trackAudioFormat(track), std::optional<QString>(QStringLiteral("ape")));
        track.format = QStringLiteral("FLAC");
        QCOMPARE(trackAudioFormat(track), std::optional<QString>(QStringLiteral("flac")));
    }

    void bitrate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("kbps"); // negative: none
        QTest::newRow("192k") << "192k" << 192.0;
        QTest::newRow("320 K") << "320 K" << 320.0;
        QTest::newRow("1.5k") << "1.5k" << 1.5;
        QTest::newRow("no k") << "192" << -1.0;
        QTest::newRow("empty") << "" << -1.0;
        // The whole text has to match; a good first line is not enough.
        QTest::newRow("trailing newline inside") << "192k\nx" << -1.0;
    }

    void bitrate()
    {
        QFETCH(QString, text);
        QFETCH(double, kbps);
        const std::optional<double> parsed = parseBitrateKbps(text);
        // A negative number marks rows that must not parse at all.
        if (kbps < 0)
            QVERIFY(!parsed);
        else
            QCOMPARE(parsed.value_or(-1), kbps);
    }

    void duration()
    {
        using namespace std::chrono_literals;
        Track track;
        // A cue length of 0 counts as unknown, so the 200 seconds are used. Once it is positive,
        // it wins over them.
        track.cueDurationMs = 0;
        track.durationSeconds = 200;
        QCOMPARE(trackDuration(track), std::chrono::microseconds(200s));
        track.cueDurationMs = 1500;
        QCOMPARE(trackDuration(track), std::chrono::microseconds(1500ms));
        QCOMPARE(trackDuration(Track{}), std::chrono::microseconds(0));
    }
};

VELORUNE_TEST_CLASS(TrackStreamTest)
#include "track_stream_test.moc"
