// The XiaoAi records: the bridge's JSON read strictly (aliases, wrong types
// failing the read, the current track), the settings' derived values and
// copies, and the texts of the actions and the bridge's failure.

#include "core/util/errors.h"
#include "features/output_devices/domain/output_device_configs.h"
#include "features/output_devices/domain/xiaoai_bridge_exception.h"
#include "features/output_devices/domain/xiaoai_control_action.h"
#include "features/output_devices/domain/xiaoai_records.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;

namespace {

// Takes the text a bridge would send, so that parsing and the reading of the fields are tested
// together.
XiaoAiPlaybackStatus xiaoAiStatus(const char* json)
{
    return XiaoAiPlaybackStatus::fromJsonText(QByteArray(json));
}

XiaoAiDevice xiaoAiSpeaker(const char* json)
{
    return XiaoAiDevice::fromJsonText(QByteArray(json));
}

} // namespace

// Tests the records without app, server or event loop: JSON text goes in, and fields, exceptions
// or JSON come out. The functions ending in _data fill the table for the test of the same name,
// which Qt Test then runs once per row. Several rules look alike but differ by field, such as
// which wrong types are converted, which are passed over and which fail the read, so a change to
// the reading should be held against each of them.
class XiaoAiRecordsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void statusAliases()
    {
        // The first key present and not null wins.
        QCOMPARE(xiaoAiStatus(R"({"is_active":false,"active":true})").active, false);
        // Null counts as not sent, so the second name decides. False is a value and wins over it,
        // as the line before shows.
        QCOMPARE(xiaoAiStatus(R"({"is_active":null,"active":true})").active, true);
        QCOMPARE(xiaoAiStatus(R"({})").active, false);
        // These are the second names of the fields. "current_index" is present but null, so the
        // index comes from "queue_index".
        const XiaoAiPlaybackStatus status = xiaoAiStatus(
            R"({"queue_source":"Favourites","queue_index":4,"queue_size":9,"current_index":null})");
        QCOMPARE(status.queueName, QStringLiteral("Favourites"));
        QCOMPARE(status.currentIndex, 4);
        QCOMPARE(status.queueCount, 9);
        const XiaoAiPlaybackStatus preferred =
            xiaoAiStatus(R"({"queue_name":"Mix","queue_source":"x","current_index":2.9,"queue_index":7})");
        QCOMPARE(preferred.queueName, QStringLiteral("Mix"));
        // The fraction is cut off and not rounded: 2.9 becomes 2. The 7 under the second name is
        // not looked at.
        QCOMPARE(preferred.currentIndex, 2);
    }

    void statusDeviceName_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("name"); // empty: none
        QTest::newRow("text wins") << R"({"device_name":"Kitchen","selected_device":{"name":"Den"}})" << "Kitchen";
        // A device name of the wrong type is passed over here and does not fail the read, unlike a
        // queue name given as a number.
        QTest::newRow("number falls to the object") << R"({"device_name":5,"selected_device":{"name":"Den"}})" << "Den";
        // The selected device may come as an object or as a plain text, which is then the name
        // itself.
        QTest::newRow("selected as text") << R"({"selected_device":"Bedroom"})" << "Bedroom";
        QTest::newRow("object with null name") << R"({"selected_device":{"name":null}})" << "";
        QTest::newRow("nothing") << R"({})" << "";
    }

    void statusDeviceName()
    {
        QFETCH(QString, json);
        QFETCH(QString, name);
        const XiaoAiPlaybackStatus status = XiaoAiPlaybackStatus::fromJsonText(json.toUtf8());
        // An empty column stands for no name at all. The comparison is with nullopt, so a reader
        // that gave an empty text would fail these rows.
        QCOMPARE(status.deviceName, name.isEmpty() ? std::nullopt : std::optional(name));
    }

    // Each row has one value of the wrong type, to show that it is neither converted nor replaced
    // by the default: the text "2" does not become the index 2.
    void wrongTypesFailTheRead_data()
    {
        QTest::addColumn<QString>("json");
        QTest::newRow("status: active as text") << R"({"active":"yes"})";
        QTest::newRow("status: queue name as number") << R"({"queue_name":3})";
        QTest::newRow("status: index as text") << R"({"current_index":"2"})";
        QTest::newRow("status: state as number") << R"({"state":1})";
        QTest::newRow("status: ip as bool") << R"({"ip":true})";
        // The id inside the selected device must be text, although a speaker's own "device_id" may
        // be a number.
        QTest::newRow("status: selected device id as number") << R"({"selected_device":{"device_id":7}})";
        QTest::newRow("status: selected name as number") << R"({"selected_device":{"name":7}})";
        QTest::newRow("status: track duration as text") << R"({"current_track":{"id":"t","duration_seconds":"9"}})";
    }

    void wrongTypesFailTheRead()
    {
        QFETCH(QString, json);
        // Passes only if a TypeError leaves the call. No exception, or a FormatError as for broken
        // JSON, would fail the row.
        QVERIFY_THROWS_EXCEPTION(TypeError, XiaoAiPlaybackStatus::fromJsonText(json.toUtf8()));
    }

    void speakerReads()
    {
        // The smallest speaker: a number as id is turned into text, and the other fields take
        // their defaults.
        const XiaoAiDevice bare = xiaoAiSpeaker(R"({"device_id":123})");
        QCOMPARE(bare.deviceId, QStringLiteral("123"));
        QCOMPARE(bare.name, QStringLiteral("小爱音箱"));
        // The one flag here that is on by default; a speaker is switched off only when the bridge
        // says so.
        QVERIFY(bare.enabled);
        QVERIFY(!bare.isSelected && !bare.isUserDevice && !bare.hasCustomAccount && !bare.isPlaying);
        QCOMPARE(bare.currentTrack, std::nullopt);

        const XiaoAiDevice speaker = xiaoAiSpeaker(
            R"({"device_id":"d1","name":"Den","hardware":"LX06","miot_did":5,"enabled":false,"is_selected":true,)"
            R"("velorune_username":"alice","has_custom_account":true,"is_playing":true,"play_mode":"loop",)"
            R"("current_track":{"id":"t9","title":"Tides","duration_seconds":215.6}})");
        QCOMPARE(speaker.miotDid, QStringLiteral("5"));
        QVERIFY(!speaker.enabled);
        QVERIFY(speaker.isSelected && speaker.hasCustomAccount && speaker.isPlaying);
        QCOMPARE(speaker.currentTrack->id, QStringLiteral("t9"));
        // Cut off again and not rounded, which would give 216.
        QCOMPARE(speaker.currentTrack->durationSeconds, 215);

        QVERIFY_THROWS_EXCEPTION(TypeError, xiaoAiSpeaker(R"({"enabled":"yes"})"));
        // Valid JSON that is not an object is a FormatError, the same as the text cut short below;
        // a TypeError is kept for a field of the wrong type inside an object.
        QVERIFY_THROWS_EXCEPTION(FormatError, xiaoAiSpeaker(R"([1,2])"));
        QVERIFY_THROWS_EXCEPTION(FormatError, xiaoAiSpeaker("{\"device_id\":"));
    }

    void speakerToJsonAndCopy()
    {
        XiaoAiDevice speaker = xiaoAiSpeaker(R"({"device_id":"d1","hardware":"LX06","current_track":{"id":"t"}})");
        const QJsonObject json = speaker.toJson();
        QCOMPARE(json.value(QStringLiteral("device_id")).toString(), QStringLiteral("d1"));
        QCOMPARE(json.value(QStringLiteral("hardware")).toString(), QStringLiteral("LX06"));
        // The default of true makes a missing key fail, so this proves that false is written out.
        QCOMPARE(json.value(QStringLiteral("is_user_device")).toBool(true), false);
        QVERIFY(!json.contains(QStringLiteral("miot_did")));
        // The track was read from the input, yet it is left out when the speaker is written.
        QVERIFY(!json.contains(QStringLiteral("current_track")));
        // Values that are not set are left out and not written as null, so the count depends on
        // which of them are given. A key added to toJson() shows up here.
        QCOMPARE(json.size(), 8);
        // Only the mark for the user's own speaker changes; the rest is carried over.
        const XiaoAiDevice mine = speaker.copyWith(true);
        QVERIFY(mine.isUserDevice);
        QCOMPARE(mine.hardware, speaker.hardware);
        // Read back, the speaker is the same one.
        QCOMPARE(XiaoAiDevice::fromJson(mine.toJson()).toJson(), mine.toJson());
    }

    void bridgeTrack_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("id"); // empty: no track
        QTest::addColumn<QString>("title");
        // Zero is a real id and becomes "0"; it must not be taken for a missing one.
        QTest::newRow("id as number 0") << R"({"id":0,"title":"Zero"})" << "0" << "Zero";
        QTest::newRow("no title") << R"({"id":"t1"})" << "t1" << "未知歌曲";
        // Without a usable id there is no track, even if a title is given.
        QTest::newRow("empty id") << R"({"id":"","title":"x"})" << "" << "";
        QTest::newRow("no id") << R"({"title":"x"})" << "" << "";
        // A current track that is not an object also means no track, and the read of the status
        // does not fail.
        QTest::newRow("not an object") << R"("t1")" << "" << "";
    }

    void bridgeTrack()
    {
        QFETCH(QString, json);
        QFETCH(QString, id);
        QFETCH(QString, title);
        // The row's text is set in as the value of the key, so a row can hold any JSON value and
        // not just an object.
        const QByteArray status = "{\"current_track\":" + json.toUtf8() + "}";
        const std::optional<Track> track = XiaoAiPlaybackStatus::fromJsonText(status).currentTrack;
        // Rows without a track end here, as there is nothing to compare a title with.
        if (id.isEmpty()) {
            QCOMPARE(track, std::nullopt);
            return;
        }
        QVERIFY(track);
        QCOMPARE(track->id, id);
        QCOMPARE(track->title, title);
        QCOMPARE(track->artist, std::nullopt);
        QVERIFY(track->genres.isEmpty());
        // A length that was not sent stays unknown and does not become 0.
        QCOMPARE(track->durationSeconds, std::nullopt);
    }

    void bridgeTrackFields()
    {
        // Calls the reader directly with an object that is already parsed. The album shows that a
        // number is turned into text here: 1999 becomes "1999".
        const std::optional<Track> track = readXiaoAiBridgeTrack(QJsonObject{
            {QStringLiteral("id"), QStringLiteral("t2")},
            {QStringLiteral("artist"), QStringLiteral("Mira")},
            {QStringLiteral("album"), 1999},
            {QStringLiteral("artwork_url"), QStringLiteral("/a.png")},
            {QStringLiteral("duration_seconds"), 61},
        });
        QCOMPARE(track->artist, QStringLiteral("Mira"));
        QCOMPARE(track->album, QStringLiteral("1999"));
        QCOMPARE(track->artworkUrl, QStringLiteral("/a.png"));
        QCOMPARE(track->durationSeconds, 61);
        QCOMPARE(track->streamUrl, std::nullopt);
    }

    void deriveDefaultBaseUrl_data()
    {
        QTest::addColumn<QString>("server"); // "<none>": no URL
        QTest::addColumn<QString>("bridge");
        // Scheme and host are kept, 8443 is replaced by 8090, and the path and the query are
        // dropped.
        QTest::newRow("https with port and path") << "https://music.example.org:8443/app/velorune?x=1"
                                                  << "https://music.example.org:8090";
        QTest::newRow("no port") << "http://192.168.1.5" << "http://192.168.1.5:8090";
        // The brackets of the IPv6 host must survive, or the port could not be told from the
        // address.
        QTest::newRow("IPv6 host") << "http://[fd00::12]:8080/" << "http://[fd00::12]:8090";
        QTest::newRow("bare word") << "music" << "http://127.0.0.1:8090";
        // Without a scheme the text gives no host that can be used, so the result is the local
        // address and not this host.
        QTest::newRow("host and port without scheme") << "192.168.1.5:8080" << "http://127.0.0.1:8090";
        QTest::newRow("blank") << "   " << "http://127.0.0.1:8090";
        QTest::newRow("none") << "<none>" << "http://127.0.0.1:8090";
    }

    void deriveDefaultBaseUrl()
    {
        QFETCH(QString, server);
        QFETCH(QString, bridge);
        // A marker text stands for "no URL", which keeps that case apart from the blank row.
        const std::optional<QString> url = server == QLatin1String("<none>") ? std::nullopt : std::optional(server);
        QCOMPARE(XiaoAiConfig::deriveDefaultBaseUrl(url), bridge);
    }

    void configuredAndDisplayed()
    {
        XiaoAiConfig config;
        QVERIFY(config.isConfigured()); // through the proxy, no address needed
        // The server's address is shown without the spaces around it.
        QCOMPARE(config.effectiveDisplayUrl(QStringLiteral(" http://nas:8080 ")), QStringLiteral("http://nas:8080"));
        QCOMPARE(config.effectiveDisplayUrl(std::nullopt), QStringLiteral("服务端代理 (未配置服务端地址)"));
        config.useServerProxy = false;
        // Spaces alone count as no address.
        config.baseUrl = QStringLiteral("   ");
        QVERIFY(!config.isConfigured());
        // In direct mode the server's address is given but must not be shown in place of the
        // missing one.
        QCOMPARE(config.effectiveDisplayUrl(QStringLiteral("http://nas:8080")), QStringLiteral("未配置服务地址"));
        config.baseUrl = QStringLiteral(" http://10.0.0.2:8090/ ");
        QVERIFY(config.isConfigured());
        // Only the spaces are taken off; the slash at the end stays.
        QCOMPARE(config.effectiveDisplayUrl(std::nullopt), QStringLiteral("http://10.0.0.2:8090/"));
    }

    // The changes are given by name, and what is not named keeps its value. C++ requires these
    // names in the order in which the struct declares them.
    void copyWith()
    {
        XiaoAiConfig config;
        config.enabled = false;
        config.selectedDeviceId = QStringLiteral("d1");
        config.selectedDeviceName = QStringLiteral("Den");

        // Changing the id alone keeps the old name, so a caller who picks another speaker has to
        // pass both.
        const XiaoAiConfig renamed = config.copyWith({.selectedDeviceId = QStringLiteral("d2")});
        QCOMPARE(renamed.selectedDeviceId, QStringLiteral("d2"));
        QCOMPARE(renamed.selectedDeviceName, QStringLiteral("Den"));
        QVERIFY(!renamed.enabled);

        // Clearing wins over an id given in the same call: "d3" is dropped, and the name goes as
        // well.
        const XiaoAiConfig cleared = config.copyWith(
            {.autoPushEnabled = true, .clearSelectedDevice = true, .selectedDeviceId = QStringLiteral("d3")});
        QCOMPARE(cleared.selectedDeviceId, std::nullopt);
        QCOMPARE(cleared.selectedDeviceName, std::nullopt);
        QVERIFY(cleared.autoPushEnabled);
        QVERIFY(!cleared.enabled);

        const XiaoAiConfig direct = config.copyWith(
            {.baseUrl = QStringLiteral("http://b:8090"), .token = QStringLiteral("s3cret"), .useServerProxy = false});
        QCOMPARE(direct.baseUrl, QStringLiteral("http://b:8090"));
        QCOMPARE(direct.token, QStringLiteral("s3cret"));
        QVERIFY(!direct.useServerProxy);
        // An empty set of changes must give an equal copy.
        QCOMPARE(config.copyWith({}), config);
    }

    void configToJson()
    {
        XiaoAiConfig config;
        QJsonObject json = config.toJson();
        // Without a chosen speaker five keys are written; its id and name are added only when they
        // are set.
        QCOMPARE(json.size(), 5);
        // The default of false makes a missing key fail.
        QCOMPARE(json.value(QStringLiteral("use_server_proxy")).toBool(false), true);
        QVERIFY(!json.contains(QStringLiteral("selected_device_id")));
        // The name is written even though there is no id, so the two do not depend on each other.
        config.selectedDeviceName = QStringLiteral("Den");
        json = config.toJson();
        QCOMPARE(json.value(QStringLiteral("selected_device_name")).toString(), QStringLiteral("Den"));
        QVERIFY(!json.contains(QStringLiteral("selected_device_id")));
    }

    void textForms()
    {
        // A failure without a status prints "null" in its place, so the form of the text stays the
        // same.
        QCOMPARE(XiaoAiBridgeException(QStringLiteral("no speaker"), std::nullopt).toString(),
                 QStringLiteral("XiaoAiBridgeException: no speaker (status: null)"));
        const XiaoAiBridgeException forbidden(QStringLiteral("token refused"), 403);
        QCOMPARE(forbidden.toString(), QStringLiteral("XiaoAiBridgeException: token refused (status: 403)"));
        // message() carries the full form with the status, error() only the bare text.
        QCOMPARE(forbidden.message(), forbidden.toString());
        QCOMPARE(forbidden.error(), QStringLiteral("token refused"));
        QCOMPARE(forbidden.status(), 403);

        // The word is the plain English term of the action, while the label below is the text for
        // the user.
        QCOMPARE(xiaoAiActionWord(XiaoAiControlAction::previous), QStringLiteral("previous"));
        QCOMPARE(xiaoAiActionWord(XiaoAiControlAction::shuffle), QStringLiteral("shuffle"));
        QCOMPARE(xiaoAiActionLabel(XiaoAiControlAction::next), QStringLiteral("下一曲"));
        QCOMPARE(xiaoAiActionLabel(XiaoAiControlAction::shuffle), QStringLiteral("随机播放"));
    }
};

VELORUNE_TEST_CLASS(XiaoAiRecordsTest)
#include "xiaoai_records_test.moc"
