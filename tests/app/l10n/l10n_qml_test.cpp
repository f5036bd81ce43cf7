// The active localisation as QML views reach it.

#include "l10n/app_localizations.h"
#include "l10n/app_localizations_qml.h"
#include "support/app_harness.h"
#include "support/qml_warning_guard.h"
#include "support/test_registry.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>

#include <memory>

using namespace velorune;

// Checks that QML reads its texts from the active localisation through the L10n singleton, and
// that bindings already evaluated follow a change of language. Most tests build a small view from
// inline source in a fresh engine and read its properties from C++; one loads a real page through
// the application harness. Language changes go through AppLocalizations, which all engines share
// with the singleton, so every test sets its starting language with a ScopedAppLanguage. Engines
// are declared before their views, so the views are destroyed first.
Q_DECLARE_METATYPE(velorune::AppLanguage)

namespace {

// The properties are bindings, not one-time values, so they are evaluated again when L10n
// announces a change. The suffix is filled in on the QML side: its text holds a placeholder that
// arg(502) replaces.
const QByteArray kViewQml =
    "import QtQml\n"
    "import Velorune\n"
    "QtObject {\n"
    "    property string untitled: L10n.text[\"untitledTrack\"]\n"
    "    property string statusSuffix: L10n.text[\"httpStatusSuffix\"].arg(502)\n"
    "    property string heading: L10n.text[\"navigation.tracks\"]\n"
    "    property string locale: L10n.localeName\n"
    "}\n";

// Compiles the inline source and hands ownership of the new object to the caller. If it does not
// compile, the errors are logged and the result is null, so callers must check it; the engine must
// outlive the object.
std::unique_ptr<QObject> createView(QQmlEngine& engine)
{
    QQmlComponent component(&engine);
    // The URL serves as the base address and as the name in error messages; the source itself
    // comes from the byte array.
    component.setData(kViewQml, QUrl(QStringLiteral("qrc:/l10n_view.qml")));
    if (!component.isReady()) {
        qWarning().noquote() << component.errorString();
        return {};
    }
    return std::unique_ptr<QObject>(component.create());
}

} // namespace

class L10nQmlTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void viewReadsTextsOfTheActiveLanguage_data()
    {
        QTest::addColumn<AppLanguage>("language");
        QTest::addColumn<QString>("untitled");
        QTest::addColumn<QString>("statusSuffix");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("locale");
        QTest::newRow("Chinese") << AppLanguage::chinese << QStringLiteral("未命名曲目")
                                 << QStringLiteral("（HTTP 状态码 502）") << QStringLiteral("曲库") << "zh";
        QTest::newRow("English") << AppLanguage::english << "Untitled track" << " (HTTP 502)" << "Tracks"
                                 << "en";
    }

    void viewReadsTextsOfTheActiveLanguage()
    {
        QFETCH(AppLanguage, language);
        QFETCH(QString, untitled);
        QFETCH(QString, statusSuffix);
        QFETCH(QString, heading);
        QFETCH(QString, locale);
        // Set before the view exists, so its bindings read the wanted language on their first
        // evaluation.
        const ScopedAppLanguage scope(language);

        QQmlEngine engine;
        // Lets the engine find the Velorune module among the compiled-in resources; without it the
        // import in the view may not resolve.
        engine.addImportPath(QStringLiteral("qrc:/"));
        // Placed before the view is created, so warnings raised during its creation are caught as
        // well.
        testing::QmlWarningGuard guard(&engine);
        const auto view = createView(engine);
        QVERIFY(view);
        QCOMPARE(view->property("untitled").toString(), untitled);
        QCOMPARE(view->property("statusSuffix").toString(), statusSuffix);
        QCOMPARE(view->property("heading").toString(), heading);
        QCOMPARE(view->property("locale").toString(), locale);
        VELORUNE_VERIFY_NO_QML_WARNINGS(guard);
    }

    void bindingsOnTheLanguageFollowAChange()
    {
        const ScopedAppLanguage english(AppLanguage::english);
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        testing::QmlWarningGuard guard(&engine);
        const auto view = createView(engine);
        QVERIFY(view);
        QCOMPARE(view->property("heading").toString(), QStringLiteral("Tracks"));

        // The view is not rebuilt and no event loop runs between this call and the checks, so the
        // bindings must update within the call.
        AppLocalizations::setCurrent(AppLanguage::chinese);
        QCOMPARE(view->property("locale").toString(), QStringLiteral("zh"));
        QCOMPARE(view->property("heading").toString(), QStringLiteral("曲库"));
        QCOMPARE(view->property("untitled").toString(), QStringLiteral("未命名曲目"));
        QCOMPARE(view->property("statusSuffix").toString(), QStringLiteral("（HTTP 状态码 502）"));

        // Switching back shows that the bindings are still live after the first change.
        AppLocalizations::setCurrent(AppLanguage::english);
        QCOMPARE(view->property("heading").toString(), QStringLiteral("Tracks"));
        VELORUNE_VERIFY_NO_QML_WARNINGS(guard);
    }

    // A page on screen shows the other language at once, in the items it has.
    void aShownPageFollowsAChange()
    {
        const ScopedAppLanguage english(AppLanguage::english);
        testing::AppHarness harness;
        // The harness keeps the reason for a failed load, which is printed in place of a bare
        // failure.
        QVERIFY2(harness.loadPage(QStringLiteral("LoginPage")), qPrintable(harness.error));
        QQuickItem* title = harness.find(QStringLiteral("login-title"));
        QVERIFY(title);
        QCOMPARE(title->property("text").toString(), QStringLiteral("Log in to Velorune"));

        AppLocalizations::setCurrent(AppLanguage::chinese);
        QCOMPARE(title->property("text").toString(), QStringLiteral("登录弦栖"));
        // The same pointer means that the page updated its item and was not loaded again, which
        // would lose what the user had typed.
        QCOMPARE(harness.find(QStringLiteral("login-title")), title);
        QCOMPARE(harness.find(QStringLiteral("login-footer"))->property("text").toString(),
                 QStringLiteral("提交前，弦栖会验证服务器连接和初始化状态。"));
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    // The texts belong to the tables: a page cannot change them for the others.
    void pagesCannotWriteTheTexts()
    {
        const ScopedAppLanguage english(AppLanguage::english);
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        // The write runs while the object is being completed, so it has been tried by the time
        // create() returns.
        component.setData("import QtQml\n"
                          "import Velorune\n"
                          "QtObject { Component.onCompleted: L10n.text[\"untitledTrack\"] = \"changed\" }\n",
                          QUrl(QStringLiteral("qrc:/l10n_writer.qml")));
        const std::unique_ptr<QObject> writer(component.create());
        // The object must exist, or the write would not have been tried and the check below would
        // prove nothing. No warning guard is set, so whether the attempt logs something is left
        // open.
        QVERIFY2(writer, qPrintable(component.errorString()));
        // A second view in the same engine reads the text again, as another page would.
        const auto view = createView(engine);
        QVERIFY(view);
        QCOMPARE(view->property("untitled").toString(), QStringLiteral("Untitled track"));
    }

    void singletonOutlivesEachEngine()
    {
        const ScopedAppLanguage chinese(AppLanguage::chinese);
        {
            QQmlEngine first;
            first.addImportPath(QStringLiteral("qrc:/"));
            testing::QmlWarningGuard guard(&first);
            // The temporary view is destroyed at the end of this statement, before its engine;
            // reading L10n once makes the first engine use the singleton.
            QVERIFY(createView(first));
            VELORUNE_VERIFY_NO_QML_WARNINGS(guard);
        }
        // The engine that went away must not have taken the shared object with it.
        QQmlEngine second;
        second.addImportPath(QStringLiteral("qrc:/"));
        testing::QmlWarningGuard guard(&second);
        const auto view = createView(second);
        QVERIFY(view);
        QCOMPARE(view->property("heading").toString(), QStringLiteral("曲库"));
        // The engine must hand out the very object that C++ uses, not one of its own, because the
        // language-change signal comes from that instance.
        QCOMPARE(second.singletonInstance<AppLocalizationsQml*>(
                     qmlTypeId("Velorune", 1, 0, "L10n")),
                 AppLocalizationsQml::instance());
        VELORUNE_VERIFY_NO_QML_WARNINGS(guard);
    }
};

#include "l10n_qml_test.moc"
VELORUNE_TEST_CLASS(L10nQmlTest)
