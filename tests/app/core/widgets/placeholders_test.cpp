// EmptyState and LoadingState: their texts, in both languages, and what a
// screen reader hears.

#include "l10n/app_localizations.h"
#include "support/test_registry.h"
#include "widget_harness.h"

#include <QTest>

using namespace velorune;
using velorune::testing::WidgetHarness;
using velorune::testing::accessibleName;

// Lets AppLanguage travel in a QVariant, which the test's data columns and QFETCH rely on. It
// stands outside any namespace with the full type name, as the macro specialises a Qt template.
Q_DECLARE_METATYPE(velorune::AppLanguage)

class PlaceholdersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void loadingStateSaysLoading_data()
    {
        QTest::addColumn<AppLanguage>("language");
        QTest::addColumn<QString>("text");
        QTest::newRow("English") << AppLanguage::english << "Loading...";
        QTest::newRow("Chinese") << AppLanguage::chinese << "加载中...";
    }

    void loadingStateSaysLoading()
    {
        QFETCH(AppLanguage, language);
        QFETCH(QString, text);
        // Chosen before the QML is loaded, so the texts are in this language from the start, and
        // kept until the test ends.
        const ScopedAppLanguage scope(language);
        WidgetHarness h;
        QVERIFY2(h.load("import Velorune\nLoadingState {}\n"), qPrintable(h.error));

        auto* label = h.find("loading-state-label");
        auto* indicator = h.find("loading-state-indicator");
        QVERIFY(label && indicator);
        QCOMPARE(label->property("text").toString(), text);
        // The test checks that the indicator is running, not merely present, since a still one
        // would look like a page that hangs.
        QVERIFY(indicator->property("running").toBool());
        // The indicator has no text of its own, so it borrows the label's words for a reader that
        // lands on it.
        QCOMPARE(accessibleName(indicator), text);
        QCOMPARE(accessibleName(label), text);
        // The text sits below the indicator, 12 apart.
        QCOMPARE(label->y() - (indicator->y() + indicator->height()), 12.0);
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    void emptyStateShowsTitleAndMessage()
    {
        WidgetHarness h;
        QVERIFY2(h.load("import Velorune\n"
                        "EmptyState { title: \"No tracks\"; message: \"Add a library folder\" }\n"),
                 qPrintable(h.error));
        auto* title = h.find("empty-state-title");
        auto* message = h.find("empty-state-message");
        QVERIFY(title && message);
        QCOMPARE(title->property("text").toString(), QStringLiteral("No tracks"));
        QCOMPARE(message->property("text").toString(), QStringLiteral("Add a library folder"));
        QCOMPARE(accessibleName(title), QStringLiteral("No tracks"));
        QCOMPARE(accessibleName(message), QStringLiteral("Add a library folder"));
        // The root joins both texts with a full stop and a space, so a reader hears the whole
        // state in one go: "No tracks" and "Add a library folder" become one name.
        QCOMPARE(accessibleName(h.root.get()), QStringLiteral("No tracks. Add a library folder"));
        // Checks the order alone; the distance between the two is left free.
        QVERIFY(message->y() > title->y());
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    // A page still to come says so; its internal name ("AboutPage") shows
    // nowhere.
    void aPageToComeHasATitleForPeople()
    {
        const ScopedAppLanguage scope(AppLanguage::english);
        WidgetHarness h;
        // The parentheses around the route make QML read the braces as an object literal. Without
        // them they would be parsed as a block of statements.
        QVERIFY2(h.load("import Velorune\n"
                        "PlaceholderPage { route: ({page: \"AboutPage\"}) }\n"),
                 qPrintable(h.error));
        QCOMPARE(h.root->property("title").toString(), QStringLiteral("Coming soon"));
        // The title is shown in two places, the page's heading and the empty state below it. Both
        // are checked, since the internal name could leak through either.
        for (const char* name : {"page-title", "empty-state-title"}) {
            auto* text = h.find(QString::fromLatin1(name));
            // Passes the object name as the message, so a failure tells which of the two was not
            // found.
            QVERIFY2(text, name);
            QCOMPARE(text->property("text").toString(), QStringLiteral("Coming soon"));
        }
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    // Titles often carry server text (a folder or playlist name): never markup.
    void emptyStateShowsMarkupAsPlainText()
    {
        WidgetHarness h;
        QVERIFY2(h.load("import Velorune\n"
                        "EmptyState { title: \"<b>Rock</b>\"; message: \"\" }\n"),
                 qPrintable(h.error));
        auto* title = h.find("empty-state-title");
        auto* message = h.find("empty-state-message");
        // Checked by format because the text property would return the same string for rendered
        // markup.
        QCOMPARE(title->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(!message->isVisible());
        // The reader gets the title with its tags as they were typed, matching what the plain text
        // label shows.
        QCOMPARE(accessibleName(h.root.get()), QStringLiteral("<b>Rock</b>"));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }
};

#include "placeholders_test.moc"
VELORUNE_TEST_CLASS(PlaceholdersTest)
