// The audiobook download page's logic over a client whose answers the test
// releases one by one: the lines it shows, which plug-in a found book uses,
// only the latest search applying its answer, the chapter picker (all
// chapters selected, a failed queuing keeping the sheet open, a late answer
// after the sheet closed changing nothing) and job actions.

#include "core/state/state.h"
#include "features/audiobooks/data/audiobook_download_api.h"
#include "features/audiobooks/presentation/audiobook_download_page_model.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QCoro/QCoroSignal>
#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

using namespace velorune;
using namespace velorune::testing;

namespace {

// One answer the test lets through when it chooses; failing makes the call
// throw with that text.
class DownloadGate : public QObject {
    Q_OBJECT
public:
    // The failure text and the flag are set before the signal goes out, so a pass() resumed by it
    // finds both in place. A gate never closes again: calls made later go straight through with
    // the same outcome until a test opens it anew or replaces it through gates.remove().
    void open(QString failure = {})
    {
        m_failure = std::move(failure);
        m_open = true;
        Q_EMIT opened();
    }
    // Finishes at once on an open gate, otherwise suspends until opened() fires. A failure
    // surfaces only after the wait, as an exception at the caller's co_await, so the calling
    // method never reaches its co_return.
    QCoro::Task<void> pass()
    {
        // A signal emitted earlier is not delivered again. Without this check a gate opened before
        // the call, as openPage() does, would leave the call waiting forever.
        if (!m_open)
            co_await qCoro(this, &DownloadGate::opened);
        // An empty text means success, so a gate cannot be made to fail with an empty message.
        if (!m_failure.isEmpty())
            throw std::runtime_error(m_failure.toStdString());
    }

Q_SIGNALS:
    void opened();

private:
    bool m_open = false;
    QString m_failure;
};

// The id doubles as the title, so a test can tell from a row's title which search produced it. The
// fixed source "mirror" is what the line and chapter-call checks expect to find again.
AudiobookDownloadBook downloadBook(const QString& id, const QJsonObject& payload = {})
{
    AudiobookDownloadBook book;
    book.id = id;
    book.title = id;
    book.source = QStringLiteral("mirror");
    book.payload = payload;
    return book;
}

AudiobookDownloadChapter downloadChapter(const QString& id, QStringList qualities = {})
{
    AudiobookDownloadChapter chapter;
    chapter.id = id;
    chapter.title = id;
    chapter.qualities = std::move(qualities);
    return chapter;
}

// Each override records its call before it waits at its gate, so a test can check what was asked
// while the answer is still held back. Searches and chapter lists have one gate per query or book
// id, which lets a test release them in any order; the other calls share one gate per kind.
class GatedDownloadApi : public AudiobookDownloadApi {
public:
    GatedDownloadApi()
        : AudiobookDownloadApi(nullptr)
    {
    }

    // Either side may ask first: the test to open a gate early, or the call to wait at it. The map
    // owns the gate and the returned pointer is only borrowed, so a key should not be removed
    // while a call is still waiting there.
    DownloadGate* gate(const QString& key)
    {
        // Looking up an unknown key inserts a null pointer, and slot refers to that entry, so the
        // assignment below stores the new gate in the map.
        auto& slot = gates[key];
        if (!slot)
            slot = std::make_shared<DownloadGate>();
        return slot.get();
    }

    QCoro::Task<QList<AudiobookDownloadProvider>> providers() override
    {
        ++providerCalls;
        auto passing = gate(QStringLiteral("providers"))->pass();
        co_await passing;
        // Read after the gate lets go, so the answer is the list as it stands at release, not at
        // the time of the call.
        co_return plugins;
    }
    QCoro::Task<QList<AudiobookDownloadBook>> search(QString query, std::optional<QString> providerId) override
    {
        searches.append({query, providerId});
        auto passing = gate(QStringLiteral("search ") + query)->pass();
        co_await passing;
        // The single book is named after the query: a search for "new" yields a book with id and
        // title "new", whose chapters then wait at "chapters new".
        co_return QList<AudiobookDownloadBook>{downloadBook(query)};
    }
    QCoro::Task<QList<AudiobookDownloadChapter>> chapters(QString bookId, QString providerId, QString source) override
    {
        chapterCalls.append({bookId, providerId, source});
        auto passing = gate(QStringLiteral("chapters ") + bookId)->pass();
        co_await passing;
        // Only the first chapter offers qualities, "hq" before "lq". The picker test expects "hq"
        // to be preselected from this.
        co_return QList<AudiobookDownloadChapter>{downloadChapter(QStringLiteral("c1"), {QStringLiteral("hq"), QStringLiteral("lq")}),
                                                  downloadChapter(QStringLiteral("c2")), downloadChapter(QStringLiteral("c3"))};
    }
    QCoro::Task<qint64> enqueue(AudiobookDownloadBook, QList<AudiobookDownloadChapter> chosen, QString providerId,
                                QString quality) override
    {
        // Joined ids let one string comparison check both the choice and its order, for example
        // "c1,c3" once the second chapter is dropped.
        QStringList ids;
        for (const AudiobookDownloadChapter& chapter : chosen)
            ids.append(chapter.id);
        enqueued.append({ids.join(u','), providerId, quality});
        auto passing = gate(QStringLiteral("enqueue"))->pass();
        co_await passing;
        co_return chosen.size();
    }
    QCoro::Task<QList<AudiobookDownloadJob>> jobs() override
    {
        ++jobCalls;
        auto passing = gate(QStringLiteral("jobs"))->pass();
        co_await passing;
        co_return QList<AudiobookDownloadJob>{};
    }
    QCoro::Task<void> cancel(QString jobId) override
    {
        acted.append(jobId);
        auto passing = gate(QStringLiteral("cancel"))->pass();
        co_await passing;
    }

    // Shared rather than unique pointers, because QHash copies its values when it detaches.
    QHash<QString, std::shared_ptr<DownloadGate>> gates;
    QList<AudiobookDownloadProvider> plugins;
    // The second part is nullopt when the search named no plug-in, which is distinct from an empty
    // id.
    QList<QPair<QString, std::optional<QString>>> searches;
    QList<QStringList> chapterCalls;
    QList<QStringList> enqueued;
    QStringList acted;
    int providerCalls = 0;
    int jobCalls = 0;
};

AudiobookDownloadProvider downloadPlugin(const QString& id)
{
    return AudiobookDownloadProvider{id, id + QStringLiteral(" name")};
}

} // namespace

// Every test function and data row gets a fresh client, container and page from init(). The test
// keeps its own handle on the client the page uses, so it can steer the answers and read the
// recorded calls.
class AudiobookDownloadPageTest : public QObject {
    Q_OBJECT

    std::shared_ptr<GatedDownloadApi> m_api;
    std::unique_ptr<ProviderContainer> m_container;
    std::unique_ptr<AudiobookDownloadPageModel> m_page;

    // The page attached, its first refresh let through.
    void openPage(QList<AudiobookDownloadProvider> plugins = {downloadPlugin(QStringLiteral("p1"))})
    {
        // The list and both gates are ready before attachTo() starts the first refresh, so it can
        // finish without further help. The gates stay open, which lets later refreshes through as
        // well.
        m_api->plugins = std::move(plugins);
        m_api->gate(QStringLiteral("providers"))->open();
        m_api->gate(QStringLiteral("jobs"))->open();
        m_page->attachTo(*m_container);
        // A failed check in a helper returns from the helper only; the calling test carries on
        // after it.
        QTRY_VERIFY(!m_page->loading());
    }

    // Needs openPage() first. It returns with the sheet open but its chapters still held at
    // "chapters " plus the query, so the caller decides when and how they arrive.
    void findAndOpenPicker(const QString& query = QStringLiteral("found"))
    {
        m_page->setQuery(query);
        m_api->gate(QStringLiteral("search ") + query)->open();
        m_page->search();
        QTRY_COMPARE(m_page->results()->count(), 1);
        m_page->download(0);
        QVERIFY(m_page->picker()->shown());
    }

private Q_SLOTS:
    void init()
    {
        m_api = std::make_shared<GatedDownloadApi>();
        // The override wants a pointer to the base type, hence the conversion; it still shares
        // ownership of the very object m_api points to.
        m_container = std::make_unique<ProviderContainer>(std::vector<Override>{
            audiobookDownloadApiProvider.overrideWithValue(std::shared_ptr<AudiobookDownloadApi>(m_api))});
        m_page = std::make_unique<AudiobookDownloadPageModel>();
    }

    // The reverse of the order in init(): the page goes before the container it was attached to,
    // and the test's handle on the client goes last.
    void cleanup()
    {
        m_page.reset();
        m_container.reset();
        m_api.reset();
    }

    // The share is rounded to the nearest whole percent: 2 of 3 is 66.7 and shows 67%, 1 of 3 is
    // 33.3 and shows 33%. With a total of 0 the share is left out, and an error text takes its
    // place even when the sizes are known.
    void jobLines_data()
    {
        QTest::addColumn<qint64>("progress");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("line");
        QTest::newRow("no size") << qint64(0) << qint64(0) << "" << "downloading";
        QTest::newRow("half") << qint64(512) << qint64(1024) << "" << "downloading · 50%";
        QTest::newRow("rounded up") << qint64(2) << qint64(3) << "" << "downloading · 67%";
        QTest::newRow("rounded down") << qint64(1) << qint64(3) << "" << "downloading · 33%";
        QTest::newRow("error wins") << qint64(512) << qint64(1024) << "源站拒绝" << "downloading · 源站拒绝";
    }

    void jobLines()
    {
        QFETCH(qint64, progress);
        QFETCH(qint64, total);
        QFETCH(QString, error);
        QFETCH(QString, line);
        AudiobookDownloadJob job;
        job.status = QStringLiteral("downloading");
        job.progressBytes = progress;
        job.totalBytes = total;
        job.errorMessage = error;
        QCOMPARE(audiobookDownloadJobLine(job), line);
    }

    // Indexes count from 0, so an untitled chapter with index 4 is labelled as the fifth. Lengths
    // are cut to whole minutes: 59 seconds give 0, 179 give 2, while 0 seconds give no text at
    // all.
    void chapterAndBookLines_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<qint64>("index");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("length");
        QTest::newRow("untitled") << "" << qint64(4) << qint64(0) << "第 5 章" << "";
        QTest::newRow("under a minute") << "Prologue" << qint64(0) << qint64(59) << "Prologue" << "0 分钟";
        QTest::newRow("minutes dropped down") << "One" << qint64(1) << qint64(179) << "One" << "2 分钟";
    }

    void chapterAndBookLines()
    {
        QFETCH(QString, title);
        QFETCH(qint64, index);
        QFETCH(qint64, seconds);
        QFETCH(QString, label);
        QFETCH(QString, length);
        AudiobookDownloadChapter chapter;
        chapter.title = title;
        chapter.chapterIndex = index;
        chapter.durationSeconds = seconds;
        QCOMPARE(audiobookDownloadChapterLabel(chapter), label);
        QCOMPARE(audiobookDownloadChapterLength(chapter), length);

        // An empty author and a chapter count of 0 vanish together with their separators, and both
        // appear once set. These checks do not depend on the data row.
        AudiobookDownloadBook book = downloadBook(QStringLiteral("b"));
        book.narrator = QStringLiteral("Reader");
        book.chapterCount = 0;
        QCOMPARE(audiobookDownloadBookLine(book), QStringLiteral("演播: Reader · mirror"));
        book.author = QStringLiteral("Writer");
        book.chapterCount = 12;
        QCOMPARE(audiobookDownloadBookLine(book), QStringLiteral("作者: Writer · 演播: Reader · 12 章 · mirror"));
    }

    // The order is the user's choice, then the id in the book's payload, then the first listed
    // plug-in, then none. The list holds only p1 and p2, so the "p3" rows also show that a payload
    // id is used without being listed.
    void pluginChoice_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("named");
        QTest::addColumn<bool>("plugins");
        QTest::addColumn<QString>("used");
        QTest::newRow("chosen wins") << "p2" << "p3" << true << "p2";
        QTest::newRow("payload over the first") << "" << "p3" << true << "p3";
        QTest::newRow("first of the list") << "" << "" << true << "p1";
        QTest::newRow("payload without plug-ins") << "" << "p3" << false << "p3";
        QTest::newRow("none") << "" << "" << false << "";
    }

    void pluginChoice()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, named);
        QFETCH(bool, plugins);
        QFETCH(QString, used);
        QJsonObject payload;
        // An empty name leaves the key out altogether, so those rows cover a payload without the
        // key, not one with an empty value.
        if (!named.isEmpty())
            payload.insert(QStringLiteral("provider_plugin_id"), named);
        const QList<AudiobookDownloadProvider> list =
            plugins ? QList{downloadPlugin(QStringLiteral("p1")), downloadPlugin(QStringLiteral("p2"))}
                    : QList<AudiobookDownloadProvider>{};
        const std::optional<QString> plugin = audiobookDownloadPluginFor(
            downloadBook(QStringLiteral("b"), payload), chosen.isEmpty() ? std::nullopt : std::optional(chosen), list);
        QCOMPARE(plugin.value_or(QString()), used);
    }

    void noUsablePluginOpensNoPicker()
    {
        // No list, no choice and no id in the book's payload: every source of a plug-in is
        // exhausted, so download() must refuse with a message and ask for no chapters.
        openPage({});
        QSignalSpy messages(m_page.get(), &AudiobookDownloadPageModel::message);
        m_page->setQuery(QStringLiteral("x"));
        m_api->gate(QStringLiteral("search x"))->open();
        m_page->search();
        QTRY_COMPARE(m_page->results()->count(), 1);
        QCOMPARE(m_api->searches.first().second, std::nullopt);
        m_page->download(0);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toString(), QStringLiteral("未检测到可用的下载插件"));
        QVERIFY(!m_page->picker()->shown());
        QVERIFY(m_api->chapterCalls.isEmpty());
    }

    void blankQuerySendsNothing()
    {
        openPage();
        // Spaces and a tab together count as blank. No waiting is needed, since a sent search is
        // recorded before it reaches its gate.
        m_page->setQuery(QStringLiteral("  \t "));
        m_page->search();
        QVERIFY(!m_page->searching());
        QVERIFY(m_api->searches.isEmpty());
    }

    void onlyTheLatestSearchApplies()
    {
        openPage();
        m_page->setQuery(QStringLiteral("old"));
        m_page->search();
        m_page->setQuery(QStringLiteral("new"));
        m_page->search();
        // Both searches are now pending at separate gates, so the test can finish them in either
        // order.
        QCOMPARE(m_api->searches.size(), 2);
        QVERIFY(m_page->searching());

        // The older search ending first leaves the newer one running.
        m_api->gate(QStringLiteral("search old"))->open();
        // Gives the stale answer its chance to arrive. A QTRY wait would prove nothing here,
        // because the expected state is the one already present.
        QCoreApplication::processEvents();
        QVERIFY(m_page->searching());
        QCOMPARE(m_page->results()->count(), 0);

        m_api->gate(QStringLiteral("search new"))->open();
        QTRY_VERIFY(!m_page->searching());
        QCOMPARE(m_page->results()->get(0).value(QStringLiteral("title")).toString(), QStringLiteral("new"));

        // An older search that fails after a newer one ended changes nothing.
        m_page->setQuery(QStringLiteral("slow"));
        m_page->search();
        m_page->setQuery(QStringLiteral("fast"));
        m_page->search();
        m_api->gate(QStringLiteral("search fast"))->open();
        QTRY_VERIFY(!m_page->searching());
        // The stale search now ends by throwing, so this covers the error path: neither the error
        // text nor the "fast" result may change.
        m_api->gate(QStringLiteral("search slow"))->open(QStringLiteral("source down"));
        QCoreApplication::processEvents();
        QCOMPARE(m_page->errorText(), QString());
        QCOMPARE(m_page->results()->get(0).value(QStringLiteral("title")).toString(), QStringLiteral("fast"));
    }

    void pickerSelectsEveryChapterAndQueuesTheChosenOnes()
    {
        openPage({downloadPlugin(QStringLiteral("p1")), downloadPlugin(QStringLiteral("p2"))});
        // Entry 0 is the choice for all sources, so 2 picks the second plug-in, p2, which the
        // chapter call and the queuing must both carry.
        m_page->choosePlugin(2);
        findAndOpenPicker();
        QVERIFY(m_page->picker()->loading());
        m_api->gate(QStringLiteral("chapters found"))->open();
        QTRY_VERIFY(!m_page->picker()->loading());
        QCOMPARE(m_api->chapterCalls.first(), (QStringList{"found", "p2", "mirror"}));
        QCOMPARE(m_page->picker()->chapters()->count(), 3);
        QCOMPARE(m_page->picker()->selectedCount(), 3);
        QVERIFY(m_page->picker()->allSelected());
        QCOMPARE(m_page->picker()->quality(), QStringLiteral("hq"));

        // With everything selected this clears the selection; from an empty selection the same
        // call selects all three again.
        m_page->picker()->toggleAll();
        QCOMPARE(m_page->picker()->selectedCount(), 0);
        m_page->picker()->submit();
        QVERIFY(m_api->enqueued.isEmpty());
        m_page->picker()->toggleAll();
        QCOMPARE(m_page->picker()->selectedCount(), 3);
        // Row 1 is c2, which leaves c1 and c3 to be queued.
        m_page->picker()->toggle(1);
        QCOMPARE(m_page->picker()->chapters()->get(1).value(QStringLiteral("selected")).toBool(), false);
        QVERIFY(!m_page->picker()->allSelected());

        // Refused: the sheet stays with its selection and says why.
        QSignalSpy messages(m_page.get(), &AudiobookDownloadPageModel::message);
        // The enqueue gate is still shut, so the submitting state holds until the test opens it
        // with a refusal.
        m_page->picker()->submit();
        QVERIFY(m_page->picker()->submitting());
        m_api->gate(QStringLiteral("enqueue"))->open(QStringLiteral("quota full"));
        QTRY_VERIFY(!m_page->picker()->submitting());
        QCOMPARE(messages.last().first().toString(), QStringLiteral("加入下载失败: quota full"));
        QVERIFY(m_page->picker()->shown());
        QCOMPARE(m_page->picker()->selectedCount(), 2);
        QCOMPARE(m_api->enqueued.first(), (QStringList{"c1,c3", "p2", "hq"}));

        // Accepted: the sheet closes, the message shows, the jobs are asked again.
        m_api->gates.remove(QStringLiteral("enqueue"));
        m_api->gate(QStringLiteral("enqueue"))->open();
        // Counted before submitting, so the increase of one can only come from the refresh that
        // follows the accepted queuing.
        const int jobCalls = m_api->jobCalls;
        m_page->picker()->submit();
        QTRY_VERIFY(!m_page->picker()->shown());
        QCOMPARE(messages.last().first().toString(), QStringLiteral("已成功加入下载队列"));
        QTRY_COMPARE(m_api->jobCalls, jobCalls + 1);
    }

    void aSheetClosedBeforeItsChaptersArriveStaysEmpty()
    {
        openPage();
        findAndOpenPicker();
        // The chapter call is still waiting at its gate here; its answer must neither reopen the
        // sheet nor fill it.
        m_page->picker()->close();
        m_api->gate(QStringLiteral("chapters found"))->open();
        QCoreApplication::processEvents();
        QVERIFY(!m_page->picker()->shown());
        QCOMPARE(m_page->picker()->chapters()->count(), 0);

        // A failed chapter list shows in the sheet; nothing can be queued.
        m_page->setQuery(QStringLiteral("broken"));
        m_api->gate(QStringLiteral("search broken"))->open();
        m_page->search();
        // Waits for the title, not the count: the row left from "found" already makes the count 1,
        // so a count check would pass before the new result is in.
        QTRY_COMPARE(m_page->results()->get(0).value(QStringLiteral("title")).toString(), QStringLiteral("broken"));
        m_page->download(0);
        m_api->gate(QStringLiteral("chapters broken"))->open(QStringLiteral("plug-in timed out"));
        QTRY_VERIFY(!m_page->picker()->loading());
        QCOMPARE(m_page->picker()->errorText(), QStringLiteral("获取章节失败: plug-in timed out"));
        QCOMPARE(m_page->picker()->selectedCount(), 0);
    }

    void aFailedCancelSaysWhyAndKeepsTheList()
    {
        openPage();
        // The reason is passed on without a prefix, unlike a failed queuing, and the unchanged
        // count shows that a failed cancel does not ask for the jobs again.
        QSignalSpy messages(m_page.get(), &AudiobookDownloadPageModel::message);
        const int jobCalls = m_api->jobCalls;
        m_api->gate(QStringLiteral("cancel"))->open(QStringLiteral("job is gone"));
        m_page->cancelJob(QStringLiteral("job/1"));
        QTRY_COMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toString(), QStringLiteral("job is gone"));
        QCOMPARE(m_api->acted, QStringList{QStringLiteral("job/1")});
        QCOMPARE(m_api->jobCalls, jobCalls);
    }

    void aFailedRefreshKeepsWhatWasShown()
    {
        openPage({downloadPlugin(QStringLiteral("p1"))});
        QCOMPARE(m_page->pluginLabels(), (QStringList{"全部已启用音源", "p1 name"}));
        // Only the plug-in call is made to fail; the jobs gate opened by openPage() still lets the
        // same refresh through.
        m_api->gates.remove(QStringLiteral("providers"));
        m_api->gate(QStringLiteral("providers"))->open(QStringLiteral("<b>down</b>"));
        m_page->refresh();
        QTRY_VERIFY(!m_page->loading());
        // The model hands the text on as it came, markup included, without escaping or stripping
        // it.
        QCOMPARE(m_page->errorText(), QStringLiteral("<b>down</b>"));
        // The count covers real plug-ins only: one here, although pluginLabels() has two entries
        // because of the leading one for all sources.
        QCOMPARE(m_page->pluginCount(), 1);
    }
};

VELORUNE_TEST_CLASS(AudiobookDownloadPageTest)
#include "audiobook_download_page_test.moc"
