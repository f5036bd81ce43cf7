// The XiaoAi bridge client over 127.0.0.1, the same scenario twice: through
// the stand-in server's proxy paths and straight to a stand-in bridge on a
// port of its own. Headers, bodies in their order, the readers' answers
// (also malformed ones), the bridge's refusals and lost connections.

#include "core/network/dio_provider.h"
#include "features/output_devices/data/xiaoai_bridge_api.h"
#include "features/output_devices/domain/xiaoai_bridge_exception.h"
#include "features/tracks/domain/track.h"
#include "output_devices_fixture.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

using namespace velorune;
using namespace velorune::testing;

namespace {

// Must differ from the signed-in user's own token: headers compares the two to see that the
// proxied request carries the right one.
const QString kBridgeToken = QStringLiteral("bridge-secret");

// An answer that stands in for the bridge's own on the path it is set for, used for malformed
// bodies and refusals alike.
standin::Fault bridgeReply(int status, QByteArray body)
{
    standin::Fault fault;
    fault.status = status;
    fault.body = std::move(body);
    return fault;
}

// A track that is not full has only id and title, the other fields staying at their defaults. The
// bodies in commandBodies show what follows: such fields are left out of the JSON. For a full
// track the 200 seconds become 200000 in duration_ms.
Track queueTrack(const QString& id, bool full)
{
    Track track;
    track.id = id;
    track.title = QStringLiteral("Song ") + id;
    if (full) {
        track.artist = QStringLiteral("Mira");
        track.album = QStringLiteral("Sea");
        track.durationSeconds = 200;
    }
    return track;
}

} // namespace

// Most tests run once per mode. api builds a client for the mode, bridge picks the server that
// this client must reach, and path picks the path it must use there; faults are set and requests
// counted through the same pair. Since each mode has a server of its own, a request that went the
// wrong way is missing from the count.
class XiaoAiBridgeApiTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlayingAccount> account;
    // Plays the bridge alone and is reached without the account's server. It also gives the
    // address for direct mode, so it must be started before api is called for that mode.
    std::unique_ptr<standin::StandinServer> direct;

    // The reference is good until cleanup destroys the servers; the tests ask anew each time
    // instead of keeping it.
    standin::StandinServer& bridge(bool proxy) { return proxy ? *account->server : *direct; }

    // Direct mode's address carries trailing slashes, which must go.
    std::shared_ptr<XiaoAiBridgeApi> api(bool proxy, QString token = kBridgeToken, XiaoAiBridgeTimeouts timeouts = {},
                                         std::optional<QString> baseUrl = std::nullopt)
    {
        XiaoAiConfig config;
        config.useServerProxy = proxy;
        config.token = std::move(token);
        // Proxy mode gets an empty address, as the requests go to the account's server. In direct
        // mode the added slashes would end up in front of the path if they stayed, and no recorded
        // request would match. The baseUrl argument is for the addresses that cannot be used.
        config.baseUrl = baseUrl.value_or(proxy ? QString() : direct->origin() + QStringLiteral("///"));
        // Built on the dio of the signed-in account, also in direct mode. The shared pointer lets
        // a coroutine or a timer keep the client alive for as long as it needs it.
        return std::make_shared<XiaoAiBridgeApi>(config, account->container().read(dioProvider), timeouts);
    }

    // The bridge's own path comes first and the server's proxy path second, at each call.
    static QString path(bool proxy, const QString& own, const QString& proxied) { return proxy ? proxied : own; }

    // The command's failure text; empty when it went through.
    static QString failureOf(QCoro::Task<void> command)
    {
        // awaitTask rethrows what the command failed with. Only XiaoAiBridgeException is turned
        // into text, so a failure of another type leaves this function and is not taken for an
        // expected refusal.
        try {
            awaitTask(command);
        } catch (const XiaoAiBridgeException& error) {
            return error.toString();
        }
        return {};
    }

    // For tests whose rows differ in nothing but the mode. Tests with more columns add the proxy
    // column themselves.
    static void addModes()
    {
        QTest::addColumn<bool>("proxy");
        QTest::newRow("through the server") << true;
        QTest::newRow("straight to the bridge") << false;
    }

private Q_SLOTS:
    void init()
    {
        // The account brings a server and container of its own, and signing in gives the proxied
        // requests a user to act for.
        account = std::make_unique<PlayingAccount>();
        QVERIFY(account->signIn());
        standin::StandinOptions options;
        options.xiaoAiBridgeOnly = true;
        direct = std::make_unique<standin::StandinServer>(options);
        QString error;
        QVERIFY2(direct->start(&error), qPrintable(error));
    }

    void cleanup()
    {
        direct.reset();
        account.reset();
    }

    // A token of spaces only counts as none, in either mode.
    void headers_data()
    {
        QTest::addColumn<bool>("proxy");
        QTest::addColumn<QString>("token");
        QTest::newRow("proxy, token") << true << kBridgeToken;
        QTest::newRow("direct, token") << false << kBridgeToken;
        QTest::newRow("proxy, blank token") << true << QStringLiteral("   ");
        QTest::newRow("direct, blank token") << false << QStringLiteral("   ");
    }
    void headers()
    {
        QFETCH(bool, proxy);
        QFETCH(QString, token);
        // The token is given with a space on both sides and must arrive without them. A command is
        // used because it has a JSON body, so that the content type can be checked as well.
        QCOMPARE(failureOf(api(proxy, QStringLiteral(" ") + token + QStringLiteral(" "))->control(
                     XiaoAiControlAction::pause, std::nullopt)),
                 QString());
        const QList<standin::RecordedRequest> sent =
            bridge(proxy).requestsTo(path(proxy, QStringLiteral("/api/player/control"), QStringLiteral("/api/v1/xiaoai/control")));
        // Exactly one request: the command is neither sent twice nor repeated after it went
        // through.
        QCOMPARE(sent.size(), 1);
        const standin::RecordedRequest& request = sent.first();
        const bool blank = token.trimmed().isEmpty();
        // With a blank token the header has to be empty; the spaces must not be sent on.
        QCOMPARE(request.header(QStringLiteral("x-bridge-token")), blank ? QString() : kBridgeToken);
        QCOMPARE(request.header(QStringLiteral("content-type")), QStringLiteral("application/json"));
        if (proxy) {
            // The user's own authorization, never the bridge's token.
            QVERIFY(!request.bearerToken().isEmpty());
            QVERIFY(request.bearerToken() != kBridgeToken);
        } else {
            // Reached directly, the bridge gets the token twice, in its own header and as a bearer
            // token. With a blank one there must be no bare "Bearer " either.
            QCOMPARE(request.header(QStringLiteral("authorization")),
                     blank ? QString() : QStringLiteral("Bearer ") + kBridgeToken);
        }
    }

    void status_data() { addModes(); }
    void status()
    {
        QFETCH(bool, proxy);
        standin::XiaoAiBridge state;
        state.active = true;
        state.statusDeviceId = QStringLiteral("xa-bedroom");
        state.queueName = QStringLiteral("晚间");
        state.queueCount = 5;
        state.currentIndex = 2;
        state.currentTrack = QJsonObject{{QStringLiteral("id"), QStringLiteral("t7")}, {QStringLiteral("title"), QStringLiteral("Tides")}};
        bridge(proxy).setXiaoAiBridge(state);
        const XiaoAiPlaybackStatus status = awaitTask(api(proxy)->getStatus());
        QVERIFY(status.active);
        QCOMPARE(status.deviceName, QStringLiteral("卧室小爱"));
        QCOMPARE(status.queueName, QStringLiteral("晚间"));
        QCOMPARE(status.currentIndex, 2);
        QCOMPARE(status.queueCount, 5);
        QCOMPARE(status.currentTrack->title, QStringLiteral("Tides"));
        // Counted before the fault is set and a second status is read, so the number belongs to
        // the first read alone.
        QCOMPARE(bridge(proxy).requestsTo(path(proxy, QStringLiteral("/api/player/status"), QStringLiteral("/api/v1/xiaoai/status"))).size(), 1);

        // An answer that is no object.
        bridge(proxy).setFault(QStringLiteral("GET"), path(proxy, QStringLiteral("/api/player/status"), QStringLiteral("/api/v1/xiaoai/status")),
                               bridgeReply(200, "[1,2]"));
        // getStatus returns a value, while failureOf takes a task without one, so a small
        // coroutine awaits it and drops the result. The client is passed as a parameter and so
        // lives in the coroutine's own frame until it is done. The text shows the decoded list,
        // hence the space in [1, 2], and no status, as the request itself was answered with 200.
        QCOMPARE(failureOf([](std::shared_ptr<XiaoAiBridgeApi> client) -> QCoro::Task<void> {
                     auto reading = client->getStatus();
                     co_await reading;
                 }(api(proxy))),
                 QStringLiteral("XiaoAiBridgeException: 响应格式异常: [1, 2] (status: null)"));
    }

    void devices_data()
    {
        QTest::addColumn<bool>("proxy");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("userDevice");
        for (const bool proxy : {true, false}) {
            const char* mode = proxy ? "proxy" : "direct";
            QTest::addRow("%s: the bridge's list", mode) << proxy << QByteArray() << QStringList{"xa-study", "xa-bedroom", "xa-living"}
                                                         << "xa-study";
            // A devices field of the wrong kind gives an empty list, not a failure.
            QTest::addRow("%s: devices no array", mode) << proxy << QByteArray(R"({"devices":"many"})") << QStringList() << "";
            // The list may also come as a bare array. The text between the objects is passed over,
            // and a and c remain.
            QTest::addRow("%s: a text among objects", mode)
                << proxy << QByteArray(R"([{"device_id":"a"},"b",{"device_id":"c"}])") << QStringList{"a", "c"} << "";
            // "yes" is not a bool and is not read as one: the answer then yields no device at all.
            QTest::addRow("%s: a bool of the wrong type", mode)
                << proxy << QByteArray(R"({"devices":[{"device_id":"a","enabled":"yes"}]})") << QStringList() << "";
            // The user's device id comes as the number 8 while the devices carry texts; it must
            // still match "8".
            QTest::addRow("%s: numeric user device id", mode)
                << proxy << QByteArray(R"({"devices":[{"device_id":"7"},{"device_id":"8"}],"user_device_id":8})")
                << QStringList{"7", "8"} << "8";
        }
    }
    void devices()
    {
        QFETCH(bool, proxy);
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, ids);
        QFETCH(QString, userDevice);
        if (!answer.isEmpty())
            bridge(proxy).setFault(QStringLiteral("GET"), path(proxy, QStringLiteral("/api/devices"), QStringLiteral("/api/v1/xiaoai/devices")),
                                   bridgeReply(200, answer));
        const QList<XiaoAiDevice> devices = awaitTask(api(proxy)->getDevices());
        QStringList got;
        // Stays empty when no device is marked, which is what the rows without a user device
        // expect.
        QString user;
        for (const XiaoAiDevice& device : devices) {
            got.append(device.deviceId);
            if (device.isUserDevice)
                user = device.deviceId;
        }
        QCOMPARE(got, ids);
        QCOMPARE(user, userDevice);
    }

    // Reached directly, the bridge's answers are read within a bound: a list
    // far larger than any bridge sends is refused, not read into memory.
    void oversizedDirectAnswerIsRefused_data()
    {
        // The small list shows that the bound leaves room for ordinary answers. With about 60
        // bytes per device, 300 make some 18 kB and 40000 about 2.5 MB.
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("listed");
        QTest::newRow("a few hundred speakers") << 300 << 300;
        QTest::newRow("megabytes of speakers") << 40000 << 0;
    }
    void oversizedDirectAnswerIsRefused()
    {
        QFETCH(int, count);
        QFETCH(int, listed);
        QByteArray answer = "{\"devices\":[";
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                answer += ',';
            // The names are long so that the size grows quickly; the index makes each id
            // different, so none could be taken for a duplicate.
            answer += QByteArrayLiteral("{\"device_id\":\"d") + QByteArray::number(i)
                + QByteArrayLiteral("\",\"name\":\"speaker with a rather long name\"}");
        }
        answer += "]}";
        direct->setFault(QStringLiteral("GET"), QStringLiteral("/api/devices"), bridgeReply(200, answer));
        // The refusal shows as an empty list, not as an exception, like the other answers
        // getDevices cannot use.
        QCOMPARE(awaitTask(api(false)->getDevices()).size(), listed);
        // The request did reach the bridge, so the empty list comes from the answer and not from a
        // request that was never sent.
        QCOMPARE(direct->requestsTo(QStringLiteral("/api/devices")).size(), 1);
    }

    void volume_data()
    {
        QTest::addColumn<bool>("proxy");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("expected"); // -1: none
        for (const bool proxy : {true, false}) {
            const char* mode = proxy ? "proxy" : "direct";
            QTest::addRow("%s: the speaker's", mode) << proxy << QByteArray() << 30;
            // The fraction is cut off, not rounded: rounding would give 38.
            QTest::addRow("%s: 37.8", mode) << proxy << QByteArray(R"({"volume":37.8})") << 37;
            QTest::addRow("%s: a text", mode) << proxy << QByteArray(R"({"volume":"37"})") << -1;
            // This is no body but a mark that the test below turns into a refusal with status 403.
            QTest::addRow("%s: a refusal", mode) << proxy << QByteArray("403") << -1;
        }
    }
    void volume()
    {
        QFETCH(bool, proxy);
        QFETCH(QByteArray, answer);
        QFETCH(int, expected);
        const QString volumePath = path(proxy, QStringLiteral("/api/player/volume"), QStringLiteral("/api/v1/xiaoai/volume"));
        if (answer == "403")
            bridge(proxy).setFault(QStringLiteral("GET"), volumePath, bridgeReply(403, R"({"error":"no"})"));
        else if (!answer.isEmpty())
            bridge(proxy).setFault(QStringLiteral("GET"), volumePath, bridgeReply(200, answer));
        // An id that needs encoding (the stand-in knows it only through a fault).
        const QString device = answer.isEmpty() ? QStringLiteral("xa-study") : QStringLiteral("xa bedroom/2");
        // The -1 stands for an empty optional. A refusal ends there as well: getVolume does not
        // throw where the commands do.
        QCOMPARE(awaitTask(api(proxy)->getVolume(device)).value_or(-1), expected);
        const QList<standin::RecordedRequest> sent = bridge(proxy).requestsTo(volumePath);
        QCOMPARE(sent.size(), 1);
        // Compared after decoding. The space and the slash must come back unchanged, so the id has
        // to be encoded as one value of the query.
        QCOMPARE(sent.first().queryValue(QStringLiteral("device_id")), device);
    }

    // The command text is a key that the test maps to a call, ownPath is the bridge's own path,
    // and the body is compared byte by byte, so the order of the keys is part of what is expected.
    void commandBodies_data()
    {
        QTest::addColumn<bool>("proxy");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("ownPath");
        QTest::addColumn<QByteArray>("body");
        for (const bool proxy : {true, false}) {
            const char* mode = proxy ? "proxy" : "direct";
            // 150 is brought down to 100 before it is sent.
            QTest::addRow("%s: volume 150", mode) << proxy << "volume 150" << "/api/player/control"
                                                  << QByteArray(R"({"action":"volume","volume":100,"device_id":"xa-study"})");
            // -3 becomes 0. With no speaker given, device_id is left out instead of being sent
            // empty.
            QTest::addRow("%s: volume -3, default speaker", mode)
                << proxy << "volume -3" << "/api/player/control" << QByteArray(R"({"action":"volume","volume":0})");
            QTest::addRow("%s: next", mode) << proxy << "next" << "/api/player/control"
                                            << QByteArray(R"({"action":"next","device_id":"xa-study"})");
            // The call also passes a keyword, which must not appear: the track wins. A single
            // track goes without its duration, unlike the tracks of a queue.
            QTest::addRow("%s: play a track", mode)
                << proxy << "track" << "/api/player/play"
                << QByteArray(R"({"device_id":"xa-study","track":{"id":"t1","title":"Song t1","artist":"Mira","album":"Sea"}})");
            // The keyword is sent as typed, with its spaces.
            QTest::addRow("%s: play by keyword", mode) << proxy << "keyword" << "/api/player/play"
                                                       << QByteArray(R"({"device_id":"xa-study","keyword":" 顾星澜 "})");
            // The call passes a track as well; once there are ids, only they are sent.
            QTest::addRow("%s: queue by ids", mode)
                << proxy << "ids" << "/api/player/queue"
                << QByteArray(R"({"device_id":"xa-study","start_index":1,"queue_name":"本地播放队列","track_ids":["a","b"]})");
            // An empty speaker text counts as none and is left out, while an empty queue name is
            // sent as it is. The second track has only id and title, so its object holds only
            // these.
            QTest::addRow("%s: queue by tracks", mode)
                << proxy << "tracks" << "/api/player/queue"
                << QByteArray(R"({"start_index":0,"queue_name":"","tracks":[{"id":"t1","title":"Song t1","artist":"Mira","album":"Sea",)"
                              R"("duration_ms":200000},{"id":"t2","title":"Song t2"}]})");
        }
    }
    void commandBodies()
    {
        QFETCH(bool, proxy);
        QFETCH(QString, command);
        QFETCH(QString, ownPath);
        QFETCH(QByteArray, body);
        const auto client = api(proxy);
        const QString study = QStringLiteral("xa-study");
        // Each branch starts its command at once, as QCoro tasks run up to their first wait when
        // called; failureOf below waits for the end. The last branch takes whatever no earlier one
        // matched, here the row "tracks".
        QCoro::Task<void> sending =
            command == QLatin1String("volume 150") ? client->setVolume(study, 150)
            : command == QLatin1String("volume -3") ? client->setVolume(std::nullopt, -3)
            : command == QLatin1String("next")      ? client->control(XiaoAiControlAction::next, study)
            : command == QLatin1String("track")     ? client->playTrack(study, QStringLiteral("ignored"), queueTrack("t1", true))
            : command == QLatin1String("keyword")   ? client->playTrack(study, QStringLiteral(" 顾星澜 "), std::nullopt)
            : command == QLatin1String("ids")
                ? client->playQueue(study, QStringLiteral("本地播放队列"), 1, QStringList{"a", "b"}, QList<Track>{queueTrack("x", false)})
                : client->playQueue(QString(), QString(), 0, QStringList(), QList<Track>{queueTrack("t1", true), queueTrack("t2", false)});
        QCOMPARE(failureOf(std::move(sending)), QString());
        // The proxy keeps the last part of the bridge's path: /api/player/queue becomes
        // /api/v1/xiaoai/queue.
        const QString sentPath = proxy ? QStringLiteral("/api/v1/xiaoai/") + ownPath.section(QLatin1Char('/'), -1) : ownPath;
        const QList<standin::RecordedRequest> sent = bridge(proxy).requestsTo(sentPath);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().body, body);
    }

    void argumentChecks_data() { addModes(); }
    void argumentChecks()
    {
        QFETCH(bool, proxy);
        const auto client = api(proxy);
        // An empty keyword counts as no keyword, so nothing is left to play.
        QCOMPARE(failureOf(client->playTrack(std::nullopt, QString(), std::nullopt)),
                 QStringLiteral("XiaoAiBridgeException: 必须指定曲目或搜索关键词 (status: null)"));
        // Likewise, empty lists count as no lists.
        QCOMPARE(failureOf(client->playQueue(std::nullopt, std::nullopt, 0, QStringList(), QList<Track>())),
                 QStringLiteral("XiaoAiBridgeException: 必须指定歌单或待播歌曲列表 (status: null)"));
        // The checks come before any sending. The status in both messages is null for the same
        // reason: no server was asked.
        QVERIFY(bridge(proxy).requestsTo(path(proxy, QStringLiteral("/api/player/play"), QStringLiteral("/api/v1/xiaoai/play"))).isEmpty());
        QVERIFY(bridge(proxy).requestsTo(path(proxy, QStringLiteral("/api/player/queue"), QStringLiteral("/api/v1/xiaoai/queue"))).isEmpty());
    }

    void refusals_data()
    {
        QTest::addColumn<bool>("proxy");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("failure");
        for (const bool proxy : {true, false}) {
            const char* mode = proxy ? "proxy" : "direct";
            // The bridge's own words are used when its answer has an error field.
            QTest::addRow("%s: 403 with error", mode) << proxy << QByteArray(R"({"error":"口令错误"})")
                                                      << "XiaoAiBridgeException: 口令错误 (status: 403)";
            // A message field is not read; the text falls back to a general sentence with the
            // status. Either way the status goes into the exception.
            QTest::addRow("%s: 403 without error", mode)
                << proxy << QByteArray(R"({"message":"x"})")
                << "XiaoAiBridgeException: The server answered with status 403. (status: 403)";
        }
    }
    void refusals()
    {
        QFETCH(bool, proxy);
        QFETCH(QByteArray, answer);
        QFETCH(QString, failure);
        bridge(proxy).setFault(QStringLiteral("POST"), path(proxy, QStringLiteral("/api/player/control"), QStringLiteral("/api/v1/xiaoai/control")),
                               bridgeReply(403, answer));
        QCOMPARE(failureOf(api(proxy)->control(XiaoAiControlAction::stop, std::nullopt)), failure);
    }

    void droppedConnectionFails_data() { addModes(); }
    void droppedConnectionFails()
    {
        QFETCH(bool, proxy);
        standin::Fault drop;
        drop.dropConnection = true;
        bridge(proxy).setFault(QStringLiteral("POST"), path(proxy, QStringLiteral("/api/player/play"), QStringLiteral("/api/v1/xiaoai/play")), drop);
        // A track with only id and title is enough here, as the fault cuts the connection whatever
        // the body says.
        const QString failure = failureOf(api(proxy)->playTrack(std::nullopt, std::nullopt, queueTrack("t1", false)));
        // Only the type's prefix is checked. The rest comes from the network layer and may differ
        // between the modes.
        QVERIFY2(failure.startsWith(QStringLiteral("XiaoAiBridgeException: ")), qPrintable(failure));
    }

    void health_data() { addModes(); }
    void health()
    {
        QFETCH(bool, proxy);
        XiaoAiBridgeTimeouts quick;
        // Short enough for the late answer below to end quickly. The first check uses the default
        // time-outs, so that a slow machine does not fail it.
        quick.probe = std::chrono::milliseconds(300);
        QVERIFY(awaitTask(api(proxy)->checkHealth()));
        const QString healthPath = path(proxy, QStringLiteral("/healthz"), QStringLiteral("/api/v1/xiaoai/health"));
        QCOMPARE(bridge(proxy).requestsTo(healthPath).size(), 1);
        // Answered a minute late (dropped when the faults are cleared): only
        // the probe's time-out ends the check before.
        standin::Fault slow;
        slow.delay = std::chrono::minutes(1);
        bridge(proxy).setFault(QStringLiteral("GET"), healthPath, slow);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!awaitTask(api(proxy, kBridgeToken, quick)->checkHealth()));
        // The bound lies far from both ends: well above the 300 ms of the probe and well below the
        // minute of the late answer.
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
        // Drops the delayed answer before the next fault is set on the same path. What follows is
        // an answer in time whose status 503 alone makes the check fail.
        bridge(proxy).clearFaults();
        bridge(proxy).setFault(QStringLiteral("GET"), healthPath, bridgeReply(503, "{}"));
        QVERIFY(!awaitTask(api(proxy, kBridgeToken, quick)->checkHealth()));
    }

    void unusableDirectAddressSendsNothing_data()
    {
        QTest::addColumn<QString>("baseUrl");
        // All three rows must end the same way, as if no address had been set.
        QTest::newRow("blank") << QStringLiteral("   ");
        QTest::newRow("another scheme") << QStringLiteral("file:///etc");
        QTest::newRow("no host") << QStringLiteral("http://");
    }
    void unusableDirectAddressSendsNothing()
    {
        QFETCH(QString, baseUrl);
        const auto client = api(false, kBridgeToken, {}, baseUrl);
        QCOMPARE(failureOf([](std::shared_ptr<XiaoAiBridgeApi> c) -> QCoro::Task<void> {
                     auto reading = c->getStatus();
                     co_await reading;
                 }(client)),
                 QStringLiteral("XiaoAiBridgeException: 小爱桥接器未配置服务地址 (status: null)"));
        // The readers differ from the status and the commands: without a usable address they give
        // an empty list, no volume and false, and do not throw.
        QVERIFY(awaitTask(client->getDevices()).isEmpty());
        QVERIFY(!awaitTask(client->getVolume(std::nullopt)));
        QVERIFY(!awaitTask(client->checkHealth()));
        QCOMPARE(failureOf(client->control(XiaoAiControlAction::play, std::nullopt)),
                 QStringLiteral("XiaoAiBridgeException: 小爱桥接器未配置服务地址 (status: null)"));
        // Looks at all requests, whatever their path: none of the five calls may have reached the
        // bridge.
        QVERIFY(direct->requests().isEmpty());
    }

    void closingCancelsRequestsInFlight()
    {
        // Answered a minute late, time-outs longer still: only the close
        // ends the request before.
        standin::Fault slow;
        slow.delay = std::chrono::minutes(1);
        direct->setFault(QStringLiteral("POST"), QStringLiteral("/api/player/control"), slow);
        XiaoAiBridgeTimeouts patient;
        // Longer than the delayed answer, so the receive time-out cannot be what ends the request.
        patient.receive = std::chrono::minutes(2);
        const auto client = api(false, kBridgeToken, patient);
        // The request is on its way from here on; the task is only awaited further down.
        QCoro::Task<void> sending = client->control(XiaoAiControlAction::play, std::nullopt);
        // Fires in the event loop that runs while failureOf waits, when the request has been
        // started. The lambda holds its own copy of the client, which keeps it alive until then.
        QTimer::singleShot(50, [client] { client->close(); });
        QElapsedTimer clock;
        clock.start();
        // A request cut off by the close fails like any other command, with the bridge's
        // exception, and does not leave its caller waiting.
        QVERIFY(failureOf(std::move(sending)).startsWith(QStringLiteral("XiaoAiBridgeException: ")));
        // Half the delay of the answer: a longer time would mean that the close did not end the
        // request.
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    }
};

// As the class with Q_OBJECT is defined in this .cpp, its moc file has to be included below.
VELORUNE_TEST_CLASS(XiaoAiBridgeApiTest)
#include "xiaoai_bridge_api_test.moc"
