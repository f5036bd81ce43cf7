// The output device records: readers of the AirPlay bridge's JSON, the
// labels screens show, status flags and the target's identity.

#include "core/util/json_read.h"
#include "features/output_devices/domain/cast_devices.h"
#include "support/test_registry.h"

#include <QSet>
#include <QTest>

using namespace velorune;

namespace {

// Text that does not parse, or whose top level is not an object, ends the run through qFatal.
// Returning an empty object instead would hide a typo, because fromJson accepts an empty object
// and fills in defaults.
QJsonObject castJson(const char* text)
{
    const std::optional<QJsonValue> value = parseJsonValue(QString::fromUtf8(text));
    if (!value || !value->isObject())
        qFatal("bad fixture %s", text);
    return value->toObject();
}

DlnaDevice dlnaRenderer(const QString& id, std::optional<QString> model, std::optional<QString> maker, QString host)
{
    DlnaDevice device;
    device.id = id;
    device.friendlyName = QStringLiteral("Living room");
    device.modelName = std::move(model);
    device.manufacturer = std::move(maker);
    device.avTransportControlUrl = QStringLiteral("http://10.0.0.5:80/av");
    device.host = std::move(host);
    return device;
}

} // namespace

// Qt Test runs each slot with a matching _data slot once per row, and QFETCH looks columns up by
// name and type, so a renamed or retyped column must change in both slots. The class has no
// fields; every slot builds its own records and can run alone.
class CastDeviceRecordsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The model is trimmed, then matched to a label. Particular models have their own label, other
    // numbers of a known family get the family name, and an unknown model is shown as it is.
    void airPlayModelLabel_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("label");
        QTest::newRow("mini, blanks around") << R"({"model":"  AudioAccessory5,1 "})" << "HomePod mini";
        QTest::newRow("first HomePod") << R"({"model":"AudioAccessory1,1"})" << "HomePod";
        QTest::newRow("second generation") << R"({"model":"AudioAccessory6,1"})" << "HomePod (第二代)";
        QTest::newRow("later HomePod") << R"({"model":"AudioAccessory7,1"})" << "HomePod";
        QTest::newRow("Apple TV 4K") << R"({"model":"AppleTV6,2"})" << "Apple TV 4K";
        QTest::newRow("other Apple TV") << R"({"model":"AppleTV11,1"})" << "Apple TV";
        QTest::newRow("AirPort") << R"({"model":"AirPort10,115"})" << "AirPort Express";
        QTest::newRow("unknown kept trimmed") << R"({"model":" Sonos One "})" << "Sonos One";
        // Without a model the protocol picks between two generic labels. A record with neither
        // gets the older protocol's label, as the port rows below show.
        QTest::newRow("no model, AirPlay 2 in other case") << R"({"protocol":"AirPlay2"})" << "AirPlay 2 音箱";
        // A model of blanks is empty after trimming and counts as missing, so the protocol decides
        // here too.
        QTest::newRow("blank model, old protocol") << R"({"model":"  ","protocol":"airplay"})" << "AirPlay 音箱";
        // A JSON number is read as text and then treated like an unknown model.
        QTest::newRow("a number as model") << R"({"model":42})" << "42";
    }

    void airPlayModelLabel()
    {
        QFETCH(QString, json);
        QFETCH(QString, label);
        // The temporary byte array lives until the end of the full expression, and castJson copies
        // the text into a QString, so the raw pointer does not outlive its buffer.
        QCOMPARE(AirPlayDevice::fromJson(castJson(json.toUtf8().constData())).modelLabel(), label);
    }

    void airPlaySubtitleAndPort_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<qint64>("port"); // -1: none
        QTest::addColumn<QString>("subtitle");
        // The casts are needed: a plain 7000 is an int, and Qt Test rejects a value whose type
        // differs from the column's. String literals are converted to QString for the row.
        QTest::newRow("address and port")
            << R"({"model":"AppleTV6,2","address":"10.0.0.7","port":7000})" << qint64(7000)
            << "Apple TV 4K \u00B7 10.0.0.7:7000";
        QTest::newRow("port as text") << R"({"address":"10.0.0.7","port":"7000"})" << qint64(7000)
                                      << "AirPlay 音箱 \u00B7 10.0.0.7:7000";
        // Fractions are cut off, not rounded: 7000.9 gives 7000, not 7001.
        QTest::newRow("real port truncated") << R"({"address":"h","port":7000.9})" << qint64(7000)
                                             << "AirPlay 音箱 \u00B7 h:7000";
        QTest::newRow("port true is none") << R"({"address":"h","port":true})" << qint64(-1) << "AirPlay 音箱 \u00B7 h";
        // Reading and showing differ here: port 0 stays in the field, but the subtitle leaves out
        // the ":0".
        QTest::newRow("port 0 leaves the address alone") << R"({"address":"h","port":0})" << qint64(0)
                                                         << "AirPlay 音箱 \u00B7 h";
        // A port means nothing without an address, so the subtitle falls back to the label alone
        // although the port itself was read.
        QTest::newRow("empty address") << R"({"address":"","port":7000})" << qint64(7000) << "AirPlay 音箱";
        QTest::newRow("no address") << R"({"port":7000})" << qint64(7000) << "AirPlay 音箱";
    }

    void airPlaySubtitleAndPort()
    {
        QFETCH(QString, json);
        QFETCH(qint64, port);
        QFETCH(QString, subtitle);
        const AirPlayDevice device = AirPlayDevice::fromJson(castJson(json.toUtf8().constData()));
        // A negative cell stands for no port, since a table column of qint64 cannot hold an empty
        // optional.
        QCOMPARE(device.port, port < 0 ? std::nullopt : std::optional<qint64>(port));
        QCOMPARE(device.subtitle(), subtitle);
    }

    void airPlayDeviceDefaults()
    {
        const AirPlayDevice empty = AirPlayDevice::fromJson({});
        QCOMPARE(empty.id, QString());
        QCOMPARE(empty.name, QString());
        QCOMPARE(empty.model, std::nullopt);
        QCOMPARE(empty.isBusy, false);
        // A numeric id becomes text, 12 to "12", whereas the text "true" is not taken as a
        // boolean.
        const AirPlayDevice device = AirPlayDevice::fromJson(castJson(R"({"id":12,"name":"Den","is_busy":"true"})"));
        QCOMPARE(device.id, QStringLiteral("12"));
        QCOMPARE(device.name, QStringLiteral("Den"));
        QCOMPARE(device.isBusy, false); // only the JSON value true
        QCOMPARE(AirPlayDevice::fromJson(castJson(R"({"is_busy":true})")).isBusy, true);
    }

    void airPlayStatusReadsDefaultsAndNumbers()
    {
        const AirPlayPlaybackStatus empty = AirPlayPlaybackStatus::fromJson({});
        QCOMPARE(empty.state, QStringLiteral("stopped"));
        QVERIFY(empty.isStopped());
        QCOMPARE(empty.durationMs, 0);
        QCOMPARE(empty.title, std::nullopt);

        // Numbers arrive in mixed forms: "215000" is parsed from text, 1200.7 is cut to 1200, and
        // "loud" is no number and falls back to 0.
        const AirPlayPlaybackStatus status = AirPlayPlaybackStatus::fromJson(castJson(
            R"({"state":"paused","device_id":"r1","title":"Tides","duration_ms":"215000","position_ms":1200.7,"volume":"loud"})"));
        QCOMPARE(status.deviceId, QStringLiteral("r1"));
        QCOMPARE(status.title, QStringLiteral("Tides"));
        QCOMPARE(status.durationMs, 215000);
        QCOMPARE(status.positionMs, 1200);
        QCOMPARE(status.volume, 0);
        QVERIFY(status.isPaused());
    }

    // Buffering counts as playing and error as stopped. An unrecognised state sets none of the
    // three flags, so "not playing" must not be read as "stopped".
    void airPlayStatusFlags_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("stopped");
        QTest::newRow("playing") << "playing" << true << false << false;
        QTest::newRow("buffering") << "buffering" << true << false << false;
        QTest::newRow("paused") << "paused" << false << true << false;
        QTest::newRow("stopped") << "stopped" << false << false << true;
        QTest::newRow("error") << "error" << false << false << true;
        QTest::newRow("other case is none") << "Playing" << false << false << false;
        QTest::newRow("offline") << "offline" << false << false << false;
    }

    void airPlayStatusFlags()
    {
        QFETCH(QString, state);
        QFETCH(bool, playing);
        QFETCH(bool, paused);
        QFETCH(bool, stopped);
        AirPlayPlaybackStatus status;
        status.state = state;
        QCOMPARE(status.isPlaying(), playing);
        QCOMPARE(status.isPaused(), paused);
        QCOMPARE(status.isStopped(), stopped);
    }

    // Unlike the AirPlay states, which match by exact case, transport states match in any case.
    void dlnaStatusFlagsIgnoreCase()
    {
        DlnaPlaybackStatus status;
        QCOMPARE(status.transportState, QStringLiteral("STOPPED"));
        status.transportState = QStringLiteral("paused_playback");
        QVERIFY(status.isPaused());
        QVERIFY(!status.isPlaying());
        status.transportState = QStringLiteral("Playing");
        QVERIFY(status.isPlaying());
    }

    // The parts that are present are joined with a middle dot in the order model, maker, host.
    // Missing ones leave no stray separator, and a generic label stands in when all are missing.
    void dlnaTargetSubtitle_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("maker");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("all three") << "RX-V" << "Yamaha" << "10.0.0.5" << "RX-V \u00B7 Yamaha \u00B7 10.0.0.5";
        QTest::newRow("host alone") << "" << "" << "10.0.0.5" << "10.0.0.5";
        QTest::newRow("nothing") << "" << "" << "" << "DLNA 投屏设备";
    }

    void dlnaTargetSubtitle()
    {
        QFETCH(QString, model);
        QFETCH(QString, maker);
        QFETCH(QString, host);
        QFETCH(QString, subtitle);
        // Turns an empty cell into an absent value, so these rows cover a missing model or maker,
        // not one that is present but empty.
        const auto optional = [](const QString& text) { return text.isEmpty() ? std::nullopt : std::optional(text); };
        const CastDevice target = CastDevice::fromDlna(dlnaRenderer(QStringLiteral("uuid:1"), optional(model), optional(maker), host));
        QCOMPARE(target.subtitle, subtitle);
        QCOMPARE(target.name, QStringLiteral("Living room"));
        QVERIFY(!target.isBusy);
        QVERIFY(target.dlnaDevice && !target.airPlayDevice);
    }

    // The id is the kind, a colon and the device id; a DLNA device with a host adds "@" and the
    // host. The prefix keeps equal ids of two protocols apart.
    void compositeIdKeepsKindsApart()
    {
        const CastDevice dlna = CastDevice::fromDlna(dlnaRenderer(QStringLiteral("same"), {}, {}, QString()));
        AirPlayDevice receiver;
        receiver.id = QStringLiteral("same");
        receiver.isBusy = true;
        const CastDevice airPlay = CastDevice::fromAirPlay(receiver);
        QCOMPARE(dlna.compositeId(), QStringLiteral("dlna:same"));
        QCOMPARE(airPlay.compositeId(), QStringLiteral("airplay:same"));
        QVERIFY(airPlay.isBusy);
        QVERIFY(!(dlna == airPlay));
        // Equal by identity alone, whatever else differs.
        CastDevice renamed = dlna;
        renamed.name = QStringLiteral("Other");
        QVERIFY(renamed == dlna);
        // Three entries collapse to two because dlna and renamed are equal. This also needs equal
        // targets to hash alike, or the set could keep both.
        QCOMPARE(QSet<CastDevice>({dlna, renamed, airPlay}).size(), 2);

        // One UDN on two hosts: two renderers, neither taking the other's place.
        const DlnaDevice here = dlnaRenderer(QStringLiteral("same"), {}, {}, QStringLiteral("10.0.0.5"));
        const DlnaDevice there = dlnaRenderer(QStringLiteral("same"), {}, {}, QStringLiteral("10.0.0.9"));
        QVERIFY(!(here == there));
        QCOMPARE(CastDevice::fromDlna(here).compositeId(), QStringLiteral("dlna:same@10.0.0.5"));
        QVERIFY(CastDevice::fromDlna(here).compositeId() != CastDevice::fromDlna(there).compositeId());
        DlnaDevice renamedHere = here;
        renamedHere.friendlyName = QStringLiteral("Other");
        QVERIFY(renamedHere == here);
        // Equality ignores the friendly name, so the hash must ignore it too; otherwise a renamed
        // renderer could be missed in a hash lookup.
        QCOMPARE(qHash(renamedHere), qHash(here));
    }

    void shownNames_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a right-to-left override") << QStringLiteral("Kitchen \u202Eevil") << "Kitchen evil";
        // Invisible marks are removed without a replacement, while the ordinary space between the
        // words stays.
        QTest::newRow("isolates and marks") << QStringLiteral("\u2066TV\u2069\u200F \u200Eroom\u061C") << "TV room";
        // Only the control characters go, including escape and delete. The printable rest of the
        // escape sequence, "[31m", remains.
        QTest::newRow("control characters") << QStringLiteral("Den\r\n\t\x1b[31mred\x7f") << "Den[31mred";
        // Guards against a filter so broad that it drops everything outside ASCII.
        QTest::newRow("plain text kept") << QStringLiteral("客厅 · Living room") << "客厅 · Living room";
    }
    // What a device calls itself is shown without characters that hide or
    // reorder what stands around it.
    void shownNames()
    {
        QFETCH(QString, written);
        QFETCH(QString, shown);
        // The same text serves as model and as friendly name, so one row checks the cleaning of
        // both the subtitle and the name.
        DlnaDevice renderer = dlnaRenderer(QStringLiteral("uuid:1"), written, {}, QStringLiteral("10.0.0.5"));
        renderer.friendlyName = written;
        const CastDevice dlna = CastDevice::fromDlna(renderer);
        QCOMPARE(dlna.name, shown);
        QCOMPARE(dlna.subtitle, shown + QStringLiteral(" \u00B7 10.0.0.5"));
        AirPlayDevice receiver;
        receiver.id = QStringLiteral("r1");
        receiver.name = written;
        QCOMPARE(CastDevice::fromAirPlay(receiver).name, shown);
    }

    // Progress is position over duration, held within 0 to 1: 12000 / 10000 is 1.2 and becomes
    // 1.0, and -10 becomes 0.0. A zero duration gives no value, which also avoids dividing by
    // zero.
    void progress_data()
    {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<double>("progress"); // -1: none
        QTest::newRow("no duration") << qint64(5000) << qint64(0) << -1.0;
        QTest::newRow("half") << qint64(5000) << qint64(10000) << 0.5;
        QTest::newRow("beyond the end") << qint64(12000) << qint64(10000) << 1.0;
        QTest::newRow("negative position") << qint64(-10) << qint64(10000) << 0.0;
    }

    void progress()
    {
        QFETCH(qint64, position);
        QFETCH(qint64, duration);
        QFETCH(double, progress);
        CastRemoteState state;
        state.positionMs = position;
        state.durationMs = duration;
        // The -1 marker cannot clash with a real result, because progress is never below 0.
        if (progress < 0)
            QCOMPARE(state.progress(), std::nullopt);
        else
            QCOMPARE(state.progress(), progress);
        const CastRemoteState idle;
        QVERIFY(!idle.device && !idle.isPlaying && !idle.isPaused && !idle.title);
    }
};

// The moc include after this line must stay below the class: Q_OBJECT is used in a .cpp file, so
// its meta-object code has to be compiled here, where the class definition is visible.
VELORUNE_TEST_CLASS(CastDeviceRecordsTest)
#include "cast_device_records_test.moc"
