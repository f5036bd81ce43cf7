// The duplicate and music download pages' logic against the stand-in on
// 127.0.0.1: a scan selects every copy and "select all" follows the copies
// shown (not the server's total); one copy's hide removes its row and its
// group with its last copy; hiding the rest leaves no group; failures keep
// what was shown; a query of blanks sends nothing; the plug-in centre's
// count and output lines.

#include "core/widgets/list_model.h"
#include "features/plugins/presentation/deduplication_page_model.h"
#include "features/plugins/presentation/music_download_page_model.h"
#include "features/plugins/presentation/plugin_center_page_model.h"
#include "plugins_fixture.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QSignalSpy>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// The model keeps groups and copies in one flat list, and a group's row is marked by isGroup. The
// cast serves to reach rows() on a const model; nothing is changed through it.
int groupRows(const DeduplicationPageModel& model)
{
    int groups = 0;
    auto* rows = const_cast<DeduplicationPageModel&>(model).rows();
    for (int row = 0; row < rows->rowCount(); ++row)
        groups += rows->get(row).value(QStringLiteral("isGroup")).toBool() ? 1 : 0;
    return groups;
}

} // namespace

class PluginsPageModelsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PluginsFixture> m_fixture;

    // The model is attached first, as it gets its clients from the container, and the scan is
    // awaited to its end. A failed scan does not throw here: the model reports it through
    // errorText(). The model must not outlive the fixture's container.
    std::unique_ptr<DeduplicationPageModel> scannedPage()
    {
        auto model = std::make_unique<DeduplicationPageModel>();
        model->attachTo(*m_fixture->container);
        awaitTask(model->scanTask());
        return model;
    }

private Q_SLOTS:
    // Every test gets a server of its own, because hiding copies changes the library that a later
    // scan would see.
    void init() { m_fixture = std::make_unique<PluginsFixture>(); }
    void cleanup() { m_fixture.reset(); }

    void scanSelectsEveryCopyAndSelectAllFollowsThem()
    {
        // The server's total says more copies than it lists.
        standin::Fault fault;
        // A fault with status 200 replaces the answer's body without making the request fail. The
        // total says 99 while two copies are listed, so a model that compared its selection with
        // the total would never count as fully selected.
        fault.status = 200;
        fault.body = "{\"strategy\": \"max_size\", \"total_groups\": 1, \"total_duplicate_tracks\": 99, \"groups\": ["
    "{\"title\": \"S\", \"artist\": \"A\", \"keep_track\": {\"id\": \"k\", \"title\": \"S\"},"
    "\"duplicate_tracks\": [{\"id\": \"d1\", \"title\": \"S\"}, {\"id\": \"d2\", \"title\": \"S\"}]}]}";
        m_fixture->server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/tracks/duplicates"), fault);
        const auto model = scannedPage();
        QCOMPARE(model->selectedIds(), (QStringList{"d1", "d2"}));
        QVERIFY(model->allSelected());
        // With everything selected the toggle clears the selection; with a part selected, as
        // further down, it fills in the rest.
        model->toggleSelectAll();
        QCOMPARE(model->selectedCount(), 0);
        QVERIFY(!model->allSelected());
        model->setSelected(QStringLiteral("d2"), true);
        // An id that is not among the copies shown is ignored and does not enter the selection.
        model->setSelected(QStringLiteral("unknown"), true);
        QCOMPARE(model->selectedIds(), (QStringList{"d2"}));
        model->toggleSelectAll();
        // The selection keeps the order in which ids were added: d2 was there already, so d1
        // follows it, although the list has d1 first.
        QCOMPARE(model->selectedIds(), (QStringList{"d2", "d1"}));
        QVERIFY(model->allSelected());
        // Row 0 is the group's own row, so the first copy, d1, is at row 1.
        QCOMPARE(model->rows()->get(1).value(QStringLiteral("selected")).toBool(), true);
    }

    void hidingRemovesRowsAndEmptiedGroups()
    {
        const auto model = scannedPage();
        QSignalSpy messages(model.get(), &DeduplicationPageModel::message);
        QCOMPARE(model->totalGroups(), PluginsFixture::kDuplicateSongs);
        const int rowsBefore = model->rows()->rowCount();
        // Each group takes five rows, its own and one for each of four copies, so three groups
        // make 15.
        QCOMPARE(rowsBefore, PluginsFixture::kDuplicateSongs * 5);

        // One copy: only its row goes, and its id leaves the selection.
        const QString first = model->rows()->get(1).value(QStringLiteral("trackId")).toString();
        awaitTask(model->hideTask({first}));
        QCOMPARE(model->rows()->rowCount(), rowsBefore - 1);
        // The group's row counts the copies left in it, so it falls from 4 to 3 together with the
        // row that went.
        QCOMPARE(model->rows()->get(0).value(QStringLiteral("duplicateCount")).toInt(), 3);
        QVERIFY(!model->selectedIds().contains(first));
        // The total starts at 12 and is lowered to 11 by the hide itself, without another scan.
        QCOMPARE(model->totalDuplicateTracks(), 4 * PluginsFixture::kDuplicateSongs - 1);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toString(),
                 QStringLiteral("已成功隐藏 1 首重复歌曲！可在“设置 - 账户 - 我的隐藏歌曲”中查看或物理删除。"));

        // The rest of the first group: the group goes too.
        QStringList rest;
        // After the first hide the group has its own row at 0 and its last three copies at 1 to 3.
        // The ids are gathered before the hide, since the rows move up afterwards.
        for (int row = 1; row <= 3; ++row)
            rest.append(model->rows()->get(row).value(QStringLiteral("trackId")).toString());
        awaitTask(model->hideTask(rest));
        QCOMPARE(groupRows(*model), PluginsFixture::kDuplicateSongs - 1);
        QCOMPARE(model->totalGroups(), PluginsFixture::kDuplicateSongs - 1);

        // Everything selected: no group is left, the result stays shown.
        awaitTask(model->hideTask(model->selectedIds()));
        // The scan had selected all 12 copies; 1 and then 3 were hidden, so the last hide took the
        // remaining 8. An empty result is still a result, which differs from a page that has not
        // scanned.
        QVERIFY(model->hasResult());
        QCOMPARE(model->rows()->rowCount(), 0);
        QCOMPARE(model->totalGroups(), 0);
        QCOMPARE(model->selectedCount(), 0);
        // Nothing selected out of nothing does not count as everything selected.
        QVERIFY(!model->allSelected());

        // The server agrees.
        awaitTask(model->scanTask());
        // Until here the rows were removed by the model. A new scan that finds nothing shows that
        // the hides reached the server as well.
        QCOMPARE(model->rows()->rowCount(), 0);
    }

    void failuresKeepWhatWasShown()
    {
        const auto model = scannedPage();
        const QStringList selected = model->selectedIds();
        standin::Fault fault;
        fault.status = 500;
        fault.body = R"({"error": "disk busy"})";
        m_fixture->server->setFault(QStringLiteral("POST"), QStringLiteral("/api/v1/tracks/duplicates/hide"), fault);
        // The failure ends up in errorText() and the task itself does not throw, so it can be
        // awaited plainly.
        awaitTask(model->hideTask(selected));
        QVERIFY(model->errorText().startsWith(QStringLiteral("隐藏失败: ")));
        // Rows and selection must not be touched before the server has confirmed the hide, so that
        // the user can try again with the same copies.
        QCOMPARE(model->selectedIds(), selected);
        QCOMPARE(model->totalGroups(), PluginsFixture::kDuplicateSongs);
        // The busy flag has to be released on the failure path too, as scanning() is below.
        QVERIFY(!model->hiding());

        m_fixture->server->setDuplicateScanWrongType(true);
        awaitTask(model->scanTask());
        QVERIFY(model->errorText().startsWith(QStringLiteral("扫描失败: ")));
        // The result of the earlier scan stays until a new one has succeeded; an answer of the
        // wrong type does not replace it.
        QCOMPARE(model->totalGroups(), PluginsFixture::kDuplicateSongs);
        QVERIFY(!model->scanning());
    }

    void anotherStrategyReplacesTheResult()
    {
        const auto model = scannedPage();
        // On a group's row trackId names the copy that is kept, so this value changes with the
        // strategy.
        const QString keptBySize = model->rows()->get(0).value(QStringLiteral("trackId")).toString();
        // Clears the selection that the scan had made. The check at the end thus shows that the
        // new scan selects its copies afresh.
        model->toggleSelectAll();
        // Takes a position in the list of strategies; 3 is the one whose wire word is
        // max_sample_rate.
        model->chooseStrategy(3);
        QCOMPARE(model->strategy(), QStringLiteral("max_sample_rate"));
        awaitTask(model->scanTask());
        QVERIFY(model->rows()->get(0).value(QStringLiteral("trackId")).toString() != keptBySize);
        QVERIFY(model->rows()->get(0).value(QStringLiteral("details")).toString().contains(QStringLiteral("96.0 kHz")));
        QVERIFY(model->allSelected());
    }

    // The groups of one strategy keep other copies than another's: a change
    // of strategy leaves nothing the page could hide under the wrong name.
    void anotherStrategyClearsTheShownResult()
    {
        const auto model = scannedPage();
        // Makes sure that there was a selection, as the zero expected after the change would prove
        // nothing otherwise.
        QVERIFY(model->selectedCount() > 0);
        m_fixture->server->clearRequests();
        model->chooseStrategy(2);
        QVERIFY(!model->hasResult());
        QCOMPARE(model->rows()->rowCount(), 0);
        QCOMPARE(model->selectedCount(), 0);
        // The selection is empty by now, and hiding an empty list must not send a request at all.
        awaitTask(model->hideTask(model->selectedIds()));
        QVERIFY(m_fixture->server->requestsTo(QStringLiteral("/api/v1/tracks/duplicates/hide")).isEmpty());
    }

    // A server that lists one group's kept copy as another's duplicate: that
    // copy is neither offered nor sent.
    void aKeptCopyIsNeverSentToBeHidden()
    {
        // a1 is kept in group A and listed as a duplicate in group B, b1 the other way round. With
        // both dropped from the duplicates, A has none left and is not shown, and B keeps a2.
        m_fixture->server->setFault(
            QStringLiteral("GET"), QStringLiteral("/api/v1/tracks/duplicates"),
            standin::Fault{.body = QByteArray(
                               R"({"strategy":"max_size","total_groups":2,"total_duplicate_tracks":3,"groups":[)"
                               R"({"title":"A","artist":"X","keep_track":{"id":"a1","title":"A"},)"
                               R"("duplicate_tracks":[{"id":"b1","title":"B"}]},)"
                               R"({"title":"B","artist":"X","keep_track":{"id":"b1","title":"B"},)"
                               R"("duplicate_tracks":[{"id":"a1","title":"A"},{"id":"a2","title":"A"}]}]})")});
        const auto model = scannedPage();
        QCOMPARE(model->selectedIds(), QStringList{QStringLiteral("a2")});
        QCOMPARE(groupRows(*model), 1);
        m_fixture->server->clearFaults();
        // Passes the ids directly and not through the selection, so the kept copies have to be
        // filtered out in the hide as well. Of the three ids one is sent.
        awaitTask(model->hideTask({QStringLiteral("a1"), QStringLiteral("b1"), QStringLiteral("a2")}));
        const auto hides = m_fixture->server->requestsTo(QStringLiteral("/api/v1/tracks/duplicates/hide"));
        QCOMPARE(hides.size(), 1);
        QCOMPARE(hides.first().body, QByteArray(R"({"track_ids":["a2"]})"));
    }

    void blankQueryAndHitsWithoutQualities()
    {
        MusicDownloadPageModel model;
        model.attachTo(*m_fixture->container);
        // The sources are loaded after the model has been attached. Until then their labels are
        // not complete.
        QTRY_VERIFY_WITH_TIMEOUT(!model.loading(), 10000);
        // Entry 0 stands for all sources, so the server's own sources start at index 1.
        QCOMPARE(model.sourceLabels(), (QStringList{"全部已启用来源", "Demo Source", "mirror"}));
        m_fixture->server->clearRequests();
        model.setQuery(QStringLiteral("   "));
        model.search();
        // Awaited before the requests are counted; a search still under way could otherwise send
        // its request after the check.
        awaitTask(model.searchTask());
        QCOMPARE(m_fixture->server->requestsTo(QStringLiteral("/api/v1/download/search")).size(), 0);

        model.setQuery(QStringLiteral("  Rain  "));
        model.chooseSource(2);
        awaitTask(model.searchTask());
        const standin::RecordedRequest searched =
            m_fixture->server->requestsTo(QStringLiteral("/api/v1/download/search")).last();
        // The blanks around the query are cut off before it is sent, and a query that is blank
        // altogether sends nothing, as shown above.
        QCOMPARE(searched.queryValue(QStringLiteral("q")), QStringLiteral("Rain"));
        // Index 2 is the source labelled "mirror", and the request names it by its id, not by its
        // label.
        QCOMPARE(searched.queryValue(QStringLiteral("provider")), QStringLiteral("src/two"));
        QCOMPARE(model.results()->rowCount(), 2);
        QCOMPARE(model.qualityLabels(0), (QStringList{"无损 FLAC", "320k", "标准 128k"}));

        // Both spies start here, so that messages from the searches above are not counted.
        QSignalSpy messages(&model, &MusicDownloadPageModel::message);
        QSignalSpy offered(&model, &MusicDownloadPageModel::qualitiesOffered);
        // The hit at row 1 has no qualities and gives a message. The one at row 0 has three, so
        // the page is asked to offer them for a choice.
        model.download(1);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toString(), QStringLiteral("该歌曲没有可用音质。"));
        model.download(0);
        QCOMPARE(offered.size(), 1);

        // A refresh keeps the results and the chosen source.
        awaitTask(model.refreshTask());
        QCOMPARE(model.results()->rowCount(), 2);
        QCOMPARE(model.sourceIndex(), 2);
    }

    void pluginSummaryCountsSourcesImportsAndOutputs_data()
    {
        QTest::addColumn<bool>("localOnline");
        QTest::addColumn<int>("receivers");
        QTest::addColumn<bool>("xiaoAiActive");
        QTest::addColumn<int>("outputs");
        QTest::newRow("nothing") << false << 0 << false << 0;
        QTest::newRow("online local output") << true << 0 << false << 1;
        // Receivers count as one kind of output, however many were found, so three of them add 1.
        // The speaker adds nothing, even while it plays.
        QTest::newRow("receivers count once") << false << 3 << false << 1;
        QTest::newRow("both, XiaoAi not counted") << true << 1 << true << 2;
    }

    void pluginSummaryCountsSourcesImportsAndOutputs()
    {
        QFETCH(bool, localOnline);
        QFETCH(int, receivers);
        QFETCH(bool, xiaoAiActive);
        QFETCH(int, outputs);
        PluginCenterOutputs shown;
        LocalOutputStatus status;
        status.serviceOnline = localOnline;
        shown.localOutput = status;
        for (int i = 0; i < receivers; ++i)
            shown.cast.airPlayDevices.append(AirPlayDevice{QStringLiteral("r%1").arg(i), QStringLiteral("Room %1").arg(i)});
        XiaoAiPlaybackStatus speaker;
        speaker.active = xiaoAiActive;
        speaker.deviceName = QStringLiteral("客厅");
        shown.xiaoAi = speaker;
        // Local output and receivers together give at most 2. The last row has both, and its
        // active speaker leaves the number at 2.
        QCOMPARE(shown.availableOutputs(), outputs);
        QCOMPARE(shown.localOutputSubtitle(),
                 localOnline ? QStringLiteral("就绪 · 3.5mm / ALSA 直出") : QStringLiteral("服务未启动或未安装"));
        QCOMPARE(shown.airPlaySubtitle(), receivers > 0 ? QStringLiteral("发现 %1 台 AirPlay 音箱").arg(receivers)
                                                        : QStringLiteral("未发现设备 · 点击管理"));
        // An active speaker changes the words in front of its name, while the name itself is shown
        // in both cases.
        QCOMPARE(shown.xiaoAiSubtitle(), (xiaoAiActive ? QStringLiteral("正在播放 · ") : QStringLiteral("已连接 · "))
                                             + QStringLiteral("客厅"));
    }

    void outputLinesWhilePlaying()
    {
        PluginCenterOutputs shown;
        LocalOutputStatus status;
        status.serviceOnline = true;
        status.state = QStringLiteral("playing");
        shown.localOutput = status;
        // A playing output without a title falls back to a general line; the title set below takes
        // its place.
        QCOMPARE(shown.localOutputSubtitle(), QStringLiteral("正在播放 · 音频直出"));
        status.title = QStringLiteral("<i>Song</i>");
        // The summary holds a copy of the status, so the changed one has to be assigned again. The
        // markup in the title is expected as plain characters.
        shown.localOutput = status;
        QCOMPARE(shown.localOutputSubtitle(), QStringLiteral("正在播放 · <i>Song</i>"));
        // A loading or failed status counts as offline.
        shown.localOutput.reset();
        QCOMPARE(shown.localOutputSubtitle(), QStringLiteral("服务未启动或未安装"));

        // The receiver has no name, so the line falls back to "AirPlay".
        const AirPlayDevice receiver{QStringLiteral("r"), QString()};
        shown.cast = shown.cast.copyWith({.activeAirPlayDevice = receiver});
        // The list of receivers found is still empty here: an active receiver comes before the
        // number found when the line is chosen.
        QCOMPARE(shown.airPlaySubtitle(), QStringLiteral("正在播放 · AirPlay"));

        // Goes through the speaker's states in order: no setup, then a configured bridge without a
        // status.
        QCOMPARE(shown.xiaoAiSubtitle(), QStringLiteral("点击配置小爱音箱桥接"));
        shown.xiaoAiConfigured = true;
        QCOMPARE(shown.xiaoAiSubtitle(), QStringLiteral("桥接服务已配置"));
        // A status that is neither active nor names a device reads like no status at all, so the
        // line stays that of a configured bridge.
        shown.xiaoAi = XiaoAiPlaybackStatus{};
        QCOMPARE(shown.xiaoAiSubtitle(), QStringLiteral("桥接服务已配置"));
    }
};

// As the class is declared in this source file, its moc output has to be included after it.
VELORUNE_TEST_CLASS(PluginsPageModelsTest)
#include "plugins_page_models_test.moc"
