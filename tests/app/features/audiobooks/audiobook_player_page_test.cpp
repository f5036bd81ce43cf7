// The full audiobook player's rules (slider, buffer, skip marks, the rate
// and skip labels), the chapter panel's search over its model, and the skip
// settings sheet's fields in a real QML engine.

#include "features/audiobooks/domain/audiobook_detail.h"
#include "features/audiobooks/presentation/audiobook_chapter_panel_model.h"
#include "features/audiobooks/presentation/audiobook_player_page_model.h"
#include "audiobook_player_fixture.h"
#include "support/app_harness.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QSignalSpy>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// Builds book "b1" with one chapter per title, each on its own track ("t0", "t1" and so on) and
// 61'000 ms long, so every duration reads "1:01". The chapter index is the title's place in the
// list, counted from 0. An empty list gives a book without chapters.
AudiobookDetail pageTestBook(const QStringList& titles)
{
    AudiobookDetail detail;
    detail.book.id = QStringLiteral("b1");
    for (qsizetype i = 0; i < titles.size(); ++i) {
        AudiobookChapter chapter;
        chapter.index = i;
        chapter.title = titles.at(i);
        chapter.trackId = QStringLiteral("t%1").arg(i);
        chapter.startMs = 0;
        chapter.endMs = 61'000;
        chapter.durationMs = 61'000;
        // The last title becomes the "extra" chapter and those before it are "main": with five
        // titles, index 4 is the extra one. The detail texts checked in chapterSearch depend on
        // this split.
        chapter.chapterKind = i == titles.size() - 1 ? QStringLiteral("extra") : QStringLiteral("main");
        detail.chapters.append(chapter);
    }
    return detail;
}

// Collects the book index of each row the panel shows, in row order. The index counts from 0 and
// stays the chapter's own when a query hides others, so a list such as {1, 3} proves both which
// rows are left and their order.
QList<int> shownIndexes(const AudiobookChapterPanelModel& panel)
{
    QList<int> indexes;
    for (const AudiobookChapterRow& row : panel.rows())
        indexes.append(row.index);
    return indexes;
}

} // namespace

// Qt Test runs the private slots and pairs a slot with the one of the same name ending in "_data".
// QFETCH and QTEST look a column up by its string and expect its exact type, so renaming or
// retyping a column means changing both functions of the pair.
class AudiobookPlayerPageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The value follows the drag, else the position; both stay within the
    // chapter; the buffer never lags behind the value.
    void sliderView_data()
    {
        // A column cannot be left empty, so a negative drag stands for no drag; sliderView turns
        // it into nullopt. A real drag below 0 can therefore not be expressed in these rows.
        QTest::addColumn<double>("drag");
        QTest::addColumn<qint64>("positionMs");
        QTest::addColumn<qint64>("lengthMs");
        QTest::addColumn<qint64>("bufferMs");
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<double>("buffer");
        QTest::addColumn<bool>("enabled");
        // drag < 0: none
        QTest::newRow("position") << -1.0 << qint64(30'000) << qint64(120'000) << qint64(60'000) << 30'000.0
                                  << 120'000.0 << 60'000.0 << true;
        // The drag replaces the position of 30'000 and keeps its half millisecond. The buffer of
        // 60'000 would end left of the handle, so it is raised to 90'500.5 as well.
        QTest::newRow("drag wins") << 90'500.5 << qint64(30'000) << qint64(120'000) << qint64(60'000) << 90'500.5
                                   << 120'000.0 << 90'500.5 << true;
        // The position is cut to the length first and the buffer is raised to the result: 130'000
        // becomes 120'000, and the buffer follows from 0 to 120'000.
        QTest::newRow("position past the end") << -1.0 << qint64(130'000) << qint64(120'000) << qint64(0)
                                               << 120'000.0 << 120'000.0 << 120'000.0 << true;
        // Both negative inputs end at 0 and the slider stays enabled, since that depends on the
        // length and not on the position.
        QTest::newRow("negative position") << -1.0 << qint64(-5) << qint64(120'000) << qint64(-9) << 0.0
                                           << 120'000.0 << 0.0 << true;
        QTest::newRow("buffer past the end") << -1.0 << qint64(1'000) << qint64(120'000) << qint64(500'000)
                                             << 1'000.0 << 120'000.0 << 120'000.0 << true;
        // A length of 0 gives a maximum of 1 rather than 0, so the slider still has a range from 0
        // to 1, but it is disabled.
        QTest::newRow("empty chapter") << -1.0 << qint64(0) << qint64(0) << qint64(0) << 0.0 << 1.0 << 0.0 << false;
        // The drag is bounded by the maximum of 1, not by the length of 0: 7.0 becomes 1.0, and
        // the buffer is raised with it.
        QTest::newRow("drag past the end of an empty chapter") << 7.0 << qint64(0) << qint64(0) << qint64(0) << 1.0
                                                               << 1.0 << 1.0 << false;
    }
    void sliderView()
    {
        QFETCH(double, drag);
        QFETCH(qint64, positionMs);
        QFETCH(qint64, lengthMs);
        QFETCH(qint64, bufferMs);
        const AudiobookSliderView view =
            audiobookSliderView(drag < 0 ? std::nullopt : std::optional<double>(drag), positionMs, lengthMs, bufferMs);
        QTEST(view.value, "value");
        QTEST(view.maximum, "maximum");
        QTEST(view.buffer, "buffer");
        QTEST(view.enabled, "enabled");
    }

    // The position sought when the handle is let go: the slider's fractional value is kept between
    // 0 and the chapter length and becomes whole milliseconds.
    void releaseTarget()
    {
        QCOMPARE(audiobookSliderSeekTarget(120'000.0, 120'000), qint64(120'000));
        QCOMPARE(audiobookSliderSeekTarget(130'000.0, 120'000), qint64(120'000));
        QCOMPARE(audiobookSliderSeekTarget(-3.0, 120'000), qint64(0));
        // The half is rounded up, to 45'001; plain truncation would give 45'000 and fail here.
        QCOMPARE(audiobookSliderSeekTarget(45'000.5, 120'000), qint64(45'001));
    }

    // The marks are three weights on a scale of 1000 for the chapter's length: a 10'000 ms intro
    // in 100'000 ms weighs 100 and leaves 900 for the middle.
    void skipMarks_data()
    {
        QTest::addColumn<qint64>("introMs");
        QTest::addColumn<qint64>("outroMs");
        QTest::addColumn<qint64>("lengthMs");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<int>("intro");
        QTest::addColumn<int>("middle");
        QTest::addColumn<int>("outro");
        // With nothing to skip the middle is 0 too, not 1000, so the weights mean something only
        // while "shown" is true.
        QTest::newRow("none") << qint64(0) << qint64(0) << qint64(100'000) << false << 0 << 0 << 0;
        QTest::newRow("intro only") << qint64(10'000) << qint64(0) << qint64(100'000) << true << 100 << 900 << 0;
        QTest::newRow("outro only") << qint64(0) << qint64(5'000) << qint64(100'000) << true << 0 << 950 << 50;
        // Intro and outro are capped one by one at 400, so 90 % and 70 % still leave a middle of
        // 200 and the two marks cannot overlap.
        QTest::newRow("both capped at 40 %") << qint64(90'000) << qint64(70'000) << qint64(100'000) << true << 400
                                             << 200 << 400;
        // 10 ms of 100'000 is 0.1 on the scale and would round to 0, so it is raised to 1. The
        // middle comes from the unraised share, 999.9 rounded to 1000, which makes the sum 1001:
        // do not count on the weights adding up to exactly 1000.
        QTest::newRow("a sliver stays 1") << qint64(10) << qint64(0) << qint64(100'000) << true << 1 << 1000 << 0;
        // A length of 0 must not end in a division by zero; both skips simply hit their cap.
        QTest::newRow("no length: both at 40 %, the middle 200") << qint64(5) << qint64(5) << qint64(0) << true << 400
                                                                  << 200 << 400;
        // 1'234 of 10'000 is 123.4 on the scale, rounded to 123; the middle of 876.6 rounds to
        // 877.
        QTest::newRow("rounded to whole weights") << qint64(1'234) << qint64(0) << qint64(10'000) << true << 123 << 877
                                                  << 0;
    }
    void skipMarks()
    {
        QFETCH(qint64, introMs);
        QFETCH(qint64, outroMs);
        QFETCH(qint64, lengthMs);
        const AudiobookSkipMarks marks = audiobookSkipMarks(introMs, outroMs, lengthMs);
        QTEST(marks.shown, "shown");
        QTEST(marks.intro, "intro");
        QTEST(marks.middle, "middle");
        QTEST(marks.outro, "outro");
    }

    // A rate shows at least one decimal, so whole rates read "1.0" and "3.0", and a second one
    // where it is needed, as in "0.75".
    void rateText_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("text");
        QTest::newRow("1") << 1.0 << QStringLiteral("1.0");
        QTest::newRow("0.75") << 0.75 << QStringLiteral("0.75");
        QTest::newRow("1.25") << 1.25 << QStringLiteral("1.25");
        QTest::newRow("2") << 2.0 << QStringLiteral("2.0");
        QTest::newRow("2.5") << 2.5 << QStringLiteral("2.5");
        QTest::newRow("3") << 3.0 << QStringLiteral("3.0");
    }
    void rateText()
    {
        QFETCH(double, rate);
        QTEST(audiobookRateText(rate), "text");
    }

    // Both skips are cut to whole seconds before the label is chosen. The button is active once
    // one of them reaches 1 s; the name then is the text with a closing "s", and otherwise both
    // are the bare word.
    void skipButtonLabel_data()
    {
        QTest::addColumn<qint64>("introMs");
        QTest::addColumn<qint64>("outroMs");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::newRow("nothing skipped") << qint64(0) << qint64(0) << false << QStringLiteral("跳过")
                                         << QStringLiteral("跳过");
        QTest::newRow("both") << qint64(30'000) << qint64(15'000) << true << QStringLiteral("跳 30s/15")
                              << QStringLiteral("跳 30s/15s");
        // 999 ms is 0 whole seconds, so the skip counts as off. Rounding would make it 1 s and
        // turn the button on.
        QTest::newRow("under a second of intro is off") << qint64(999) << qint64(0) << false << QStringLiteral("跳过")
                                                        << QStringLiteral("跳过");
        // 1'000 ms is the smallest value that activates the button. The intro is then written as
        // 0s rather than left out.
        QTest::newRow("an outro alone") << qint64(0) << qint64(1'000) << true << QStringLiteral("跳 0s/1")
                                        << QStringLiteral("跳 0s/1s");
        // The negative intro reads 0 and does not cancel the outro; 2'500 ms is cut to 2, not
        // rounded to 3.
        QTest::newRow("negative reads 0") << qint64(-5'000) << qint64(2'500) << true << QStringLiteral("跳 0s/2")
                                          << QStringLiteral("跳 0s/2s");
    }
    void skipButtonLabel()
    {
        QFETCH(qint64, introMs);
        QFETCH(qint64, outroMs);
        const AudiobookSkipButtonLabel label = audiobookSkipButtonLabel(introMs, outroMs);
        QTEST(label.active, "active");
        QTEST(label.text, "text");
        QTEST(label.name, "name");
    }

    // Numbers are forced into 0 to 600 and text that is no whole number gives no value. As "-5"
    // already becomes 0, no real result can be -1, which leaves -1 free to mark "no value".
    void skipField_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("seconds"); // -1: not a whole number
        QTest::newRow("plain") << QStringLiteral("20") << 20;
        QTest::newRow("blanks around") << QStringLiteral("  45 ") << 45;
        QTest::newRow("over 600") << QStringLiteral("900") << 600;
        QTest::newRow("negative") << QStringLiteral("-5") << 0;
        QTest::newRow("empty") << QString() << -1;
        QTest::newRow("a fraction") << QStringLiteral("1.5") << -1;
        QTest::newRow("letters") << QStringLiteral("3s") << -1;
        // Digits that overflow the number type count as unreadable and are not capped at 600,
        // unlike "900", which parses first.
        QTest::newRow("too large for a number") << QStringLiteral("99999999999999999999999") << -1;
    }
    void skipField()
    {
        QFETCH(QString, typed);
        QFETCH(int, seconds);
        QCOMPARE(audiobookSkipFieldSeconds(typed).value_or(-1), seconds);
    }

    // A query matches titles case-insensitively after trimming; rows keep
    // their book order and number; the shown rows change in place.
    void chapterSearch_data()
    {
        // The expected indexes refer to the five titles set up in chapterSearch: 1 and 3 contain
        // "dragon" in different case, 4 is the epilogue and 0 starts with the Chinese character
        // searched for.
        QTest::addColumn<QString>("query");
        QTest::addColumn<QList<int>>("shown");
        QTest::newRow("blank") << QStringLiteral("   ") << QList<int>{0, 1, 2, 3, 4};
        QTest::newRow("capitals and spaces") << QStringLiteral("  DRAGON ") << QList<int>{1, 3};
        QTest::newRow("one") << QStringLiteral("epilogue") << QList<int>{4};
        QTest::newRow("none") << QStringLiteral("zebra") << QList<int>{};
        QTest::newRow("chinese") << QStringLiteral("序") << QList<int>{0};
    }
    void chapterSearch()
    {
        QFETCH(QString, query);
        QFETCH(QList<int>, shown);
        AudiobookChapterPanelModel panel;
        panel.showBook(pageTestBook({QStringLiteral("序章"), QStringLiteral("The Dragon Wakes"), QStringLiteral("Road"),
                                     QStringLiteral("dragons again"), QStringLiteral("Epilogue")}),
                       1);
        // The spy is created after showBook, so it counts resets caused by queries and not those
        // of loading the book.
        QSignalSpy resets(panel.chapters(), &QAbstractItemModel::modelReset);
        panel.setQuery(query);
        QCOMPARE(shownIndexes(panel), shown);
        // A reset would make a view rebuild its rows and lose its scroll position, so a query has
        // to insert and remove rows instead.
        QCOMPARE(resets.size(), 0);
        // Clearing it shows every chapter again, each with its own number.
        panel.setQuery(QString());
        // The brackets around the list are needed: the preprocessor would otherwise split the
        // macro's arguments at the commas inside the braces.
        QCOMPARE(shownIndexes(panel), (QList<int>{0, 1, 2, 3, 4}));
        QCOMPARE(resets.size(), 0);
        // Row 1 holds chapter index 1, numbered 2 for the user, and is current because showBook
        // was given 1. After the "epilogue" query this row had been gone, so its data must be
        // right again on return.
        const QModelIndex second = panel.chapters()->index(1);
        QCOMPARE(second.data(panel.chapters()->role("number")).toInt(), 2);
        QVERIFY(second.data(panel.chapters()->role("current")).toBool());
        QCOMPARE(panel.chapters()->index(4).data(panel.chapters()->role("detail")).toString(),
                 QStringLiteral("花絮 · 1:01"));
        QCOMPARE(panel.chapters()->index(0).data(panel.chapters()->role("detail")).toString(),
                 QStringLiteral("正文 · 1:01"));
    }

    // Query after query (a few changed stretches, and many), the model
    // always holds exactly the matching rows.
    void chapterSearchSequence()
    {
        // Multiples of 3 from 0 to 39 carry "fizz", 14 of the 40 titles. Their matches lie apart,
        // so that query changes many separate stretches, while "part 2" finds index 2 and the
        // block 20 to 29.
        QStringList titles;
        for (int i = 0; i < 40; ++i)
            titles.append(QStringLiteral("Part %1 %2").arg(i).arg(i % 3 == 0 ? QStringLiteral("fizz") : QString()));
        const AudiobookDetail detail = pageTestBook(titles);
        AudiobookChapterPanelModel panel;
        // -1 is no chapter's index, so no row is the current one here.
        panel.showBook(detail, -1);
        QSignalSpy resets(panel.chapters(), &QAbstractItemModel::modelReset);
        // audiobookChapterMatches is given titles already in lower case. It supplies the expected
        // rows, so this test checks the step from one result to the next; the matching rule itself
        // is checked by the fixed lists of chapterSearch.
        QStringList lowered;
        for (const QString& title : titles)
            lowered.append(title.toLower());
        for (const QString& query : {QStringLiteral("1"), QStringLiteral("fizz"), QStringLiteral("part 2"),
                                     QStringLiteral("3"), QString(), QStringLiteral("x"), QStringLiteral("part")}) {
            // Each query starts from the rows the one before left: "1" to "fizz" keeps 12, 15, 18
            // and 21 and swaps the rest, "x" empties the list and "part" fills it with all 40. The
            // order of the queries is thus part of the test.
            panel.setQuery(query);
            QCOMPARE(shownIndexes(panel), audiobookChapterMatches(lowered, query));
            QCOMPARE(panel.chapters()->rowCount(), int(audiobookChapterMatches(lowered, query).size()));
        }
        // Changed in place throughout, also where many stretches came back at once.
        QCOMPARE(resets.size(), 0);
    }

    // The skip settings start from the book's rules, not from what they come
    // to on this chapter (no outro on the last one, no intro on the first
    // with keep-first-intro): saving would store those for the whole book.
    void skipSettingsStartFromTheRulesInForce_data()
    {
        // Chapters 0 and 3 are the two ends of sharedTrackBook, where one of the skips comes to
        // nothing.
        QTest::addColumn<int>("chapter");
        QTest::newRow("the first chapter") << 0;
        QTest::newRow("the last chapter") << 3;
    }
    void skipSettingsStartFromTheRulesInForce()
    {
        QFETCH(int, chapter);
        AudiobookPlayerFixture f;
        // The rules have to be in place before the book is opened, and they hold milliseconds
        // while the model reports seconds: 30000 must come out as 30.
        f.api->rules.insert(QStringLiteral("b1"), BookPlaybackRules{.bookId = QStringLiteral("b1"),
                                                                    .introSkipMs = 30000,
                                                                    .outroSkipMs = 45000,
                                                                    .keepFirstIntro = true});
        AudiobookPlayerPageModel model;
        model.attachTo(*f.container);
        awaitTask(f.player()->open(sharedTrackBook(), chapter, std::nullopt, false));
        // Guards the premise: if neither skip came to 0 on this chapter, the checks below could
        // pass with a model that reads the effective values.
        QVERIFY(f.state().effectiveIntroSkipMs == 0 || f.state().effectiveOutroSkipMs == 0);
        QTRY_COMPARE(model.introSeconds(), 30);
        QCOMPARE(model.outroSeconds(), 45);
        QVERIFY(model.keepFirstIntro());
    }

    // The sheet: a typed number beyond 600 heads 600 while the field keeps
    // what was typed; a negative one reads "不跳过"; 20 selects no chip; a
    // chip rewrites the field; saving hands the values on.
    void skipSettingsFields()
    {
        // A small host item stands in for the page: show() fills the sheet with a 30 s intro, no
        // outro and keep-first-intro set, and "saved" records the four submitted values for the
        // test to read.
        AppHarness harness;
        QQuickItem* root = harness.loadQml(R"(
import QtQuick
import Velorune
Item {
    id: host
    property var saved: []
    function show() { sheet.startFrom(30, 0, true); sheet.open() }
    AudiobookSkipSettingsSheet {
        id: sheet
        onSubmitted: (intro, outro, keep, asDefault) => host.saved = [intro, outro, keep, asDefault]
    }
}
)");
        QVERIFY2(root, qPrintable(harness.error));
        QMetaObject::invokeMethod(root, "show");
        // The sheet's items may appear some time after open(). The two helpers below use what find
        // returns without a null check, so this wait has to come first.
        QTRY_VERIFY(harness.find(QStringLiteral("audiobook-intro-field")));
        const auto text = [&](const QString& name) { return harness.find(name)->property("text").toString(); };
        const auto selected = [&](const QString& name) { return harness.find(name)->property("selected").toBool(); };
        QCOMPARE(text(QStringLiteral("audiobook-intro-field")), QStringLiteral("30"));
        QCOMPARE(text(QStringLiteral("audiobook-intro-heading")), QStringLiteral("片头跳过时长：30 秒"));
        QCOMPARE(text(QStringLiteral("audiobook-outro-heading")), QStringLiteral("片尾跳过时长：不跳过"));
        QVERIFY(selected(QStringLiteral("audiobook-intro-chip-30")));
        QVERIFY(selected(QStringLiteral("audiobook-outro-chip-0")));

        // The model value and the typed text part here: the heading follows the capped 600, and
        // rewriting the field would disturb someone still typing.
        harness.typeInto(harness.find(QStringLiteral("audiobook-intro-field")), QStringLiteral("900"));
        QCOMPARE(text(QStringLiteral("audiobook-intro-heading")), QStringLiteral("片头跳过时长：600 秒"));
        QCOMPARE(text(QStringLiteral("audiobook-intro-field")), QStringLiteral("900"));

        harness.typeInto(harness.find(QStringLiteral("audiobook-intro-field")), QStringLiteral("-7"));
        QCOMPARE(text(QStringLiteral("audiobook-intro-heading")), QStringLiteral("片头跳过时长：不跳过"));
        QVERIFY(selected(QStringLiteral("audiobook-intro-chip-0")));

        harness.typeInto(harness.find(QStringLiteral("audiobook-intro-field")), QStringLiteral("20"));
        QCOMPARE(text(QStringLiteral("audiobook-intro-field")), QStringLiteral("20"));
        QCOMPARE(text(QStringLiteral("audiobook-intro-heading")), QStringLiteral("片头跳过时长：20 秒"));
        // 20 lies between the chips 15 and 30; selecting the nearest one would misstate the value,
        // so all six must be off.
        for (const int chip : {0, 15, 30, 45, 60, 90})
            QVERIFY2(!selected(QStringLiteral("audiobook-intro-chip-%1").arg(chip)), qPrintable(QString::number(chip)));
        // Not a whole number: nothing changes.
        QTest::keyClick(&harness.window, 'x');
        QCOMPARE(text(QStringLiteral("audiobook-intro-field")), QStringLiteral("20x"));
        QCOMPARE(text(QStringLiteral("audiobook-intro-heading")), QStringLiteral("片头跳过时长：20 秒"));

        harness.click(harness.find(QStringLiteral("audiobook-outro-chip-45")));
        QCOMPARE(text(QStringLiteral("audiobook-outro-field")), QStringLiteral("45"));
        QCOMPARE(text(QStringLiteral("audiobook-outro-heading")), QStringLiteral("片尾跳过时长：45 秒"));
        QVERIFY(selected(QStringLiteral("audiobook-outro-chip-45")));

        // startFrom was not told about the default option, so this click is what makes the fourth
        // saved value true.
        harness.click(harness.find(QStringLiteral("audiobook-save-as-default")));
        harness.click(harness.find(QStringLiteral("audiobook-skip-settings-save")));
        // The intro is saved as 20 although the field reads "20x": the last valid number counts.
        // 45 comes from the chip, and the first true from startFrom.
        QCOMPARE(root->property("saved").toList(), (QVariantList{20, 45, true, true}));
        // Every control of the sheet has a name.
        for (const QString& name : {QStringLiteral("audiobook-intro-field"), QStringLiteral("audiobook-outro-field"),
                                    QStringLiteral("audiobook-intro-chip-0"), QStringLiteral("audiobook-keep-first-intro"),
                                    QStringLiteral("audiobook-save-as-default"), QStringLiteral("audiobook-skip-settings-close"),
                                    QStringLiteral("audiobook-skip-settings-cancel"), QStringLiteral("audiobook-skip-settings-save")})
            QVERIFY2(!AppHarness::accessibleName(harness.find(name)).isEmpty(), qPrintable(name));
        // Stands last so that warnings raised while typing, clicking and saving count too.
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }
};

// Q_OBJECT in a .cpp file needs the include of its own .moc below the class; without it the
// meta-object is missing at link time.
VELORUNE_TEST_CLASS(AudiobookPlayerPageTest)
#include "audiobook_player_page_test.moc"
