// What a screen reader finds on every page: each control it can press or
// focus has a name, the way AT-SPI reads the window's accessible tree.

#include "support/app_harness.h"
#include "support/test_registry.h"

#include <QAccessible>
#include <QQmlContext>
#include <QQmlExpression>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using velorune::testing::AppHarness;

namespace {

// A screen reader sees what Qt Quick exposes once accessibility is on, which
// it never is on the offscreen test platform; so the item tree is read with
// the rules Qt applies: a control is named by its Accessible.name, or a
// button by its text; an item marked Accessible.ignored hides its subtree.
QVariant accessible(QQuickItem* item, const char* member)
{
    QQmlContext* context = qmlContext(item);
    if (!context)
        return {};
    QQmlExpression expression(context, item, QStringLiteral("Accessible.") + QLatin1String(member));
    return expression.evaluate();
}

bool isControl(QQuickItem* item)
{
    if (item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox") || item->inherits("QQuickSlider")
        || item->inherits("QQuickRangeSlider") || item->inherits("QQuickSpinBox") || item->inherits("QQuickDial"))
        return true;
    if (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"))
        return !item->property("readOnly").toBool();
    if (item->activeFocusOnTab())
        return true;
    switch (QAccessible::Role(accessible(item, "role").toInt())) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::PageTab:
    case QAccessible::MenuItem:
    case QAccessible::Link:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::EditableText:
        return true;
    default:
        return false;
    }
}

QString describe(QQuickItem* item)
{
    QString path;
    int depth = 0;
    for (QObject* object = item; object && depth < 5; object = object->parent(), ++depth) {
        const QString name = object->objectName().isEmpty() ? QString::fromLatin1(object->metaObject()->className())
                                                             : object->objectName();
        path = path.isEmpty() ? name : name + QLatin1Char('/') + path;
    }
    return path;
}

// The controls shown without a name, under `item`.
void collectUnnamed(QQuickItem* item, QStringList& unnamed)
{
    if (!item->isVisible() || !item->isEnabled() || item->opacity() <= 0)
        return;
    if (accessible(item, "ignored").toBool())
        return;
    QList<QQuickItem*> parts;
    if (isControl(item)) {
        QString name = accessible(item, "name").toString();
        if (name.trimmed().isEmpty() && item->inherits("QQuickAbstractButton"))
            name = item->property("text").toString();
        if (name.trimmed().isEmpty())
            unnamed << describe(item);
        // A control's own parts are the control; what else lies inside it
        // (a button in a text field) is checked on its own.
        for (const char* part : {"contentItem", "background", "indicator", "handle"})
            parts << item->property(part).value<QQuickItem*>();
    }
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children) {
        if (!parts.contains(child))
            collectUnnamed(child, unnamed);
    }
}

QStringList unnamedControls(QQuickWindow& window)
{
    QStringList unnamed;
    collectUnnamed(window.contentItem(), unnamed);
    return unnamed;
}

} // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every page the app ships, as it first appears.
    void everyPageNamesItsControls_data()
    {
        QTest::addColumn<QString>("page");
        QDirIterator it(QStringLiteral(":/Velorune"), {QStringLiteral("*Page.qml")}, QDir::Files,
                        QDirIterator::Subdirectories);
        QStringList pages;
        while (it.hasNext())
            pages << QFileInfo(it.next()).completeBaseName();
        // The frame that loads a route's page, not a page of its own.
        pages.removeAll(QStringLiteral("RoutePage"));
        pages.sort();
        for (const QString& page : pages)
            QTest::newRow(qPrintable(page)) << page;
    }

    void everyPageNamesItsControls()
    {
        QFETCH(QString, page);
        AppHarness h;
        const QVariantMap route{{QStringLiteral("page"), page},
                                {QStringLiteral("location"), QString()},
                                {QStringLiteral("pathParameters"), QVariantMap()},
                                {QStringLiteral("queryParameters"), QVariantMap()}};
        QVERIFY2(h.loadPage(page, {{QStringLiteral("route"), route}}), qPrintable(h.error));
        const QStringList unnamed = unnamedControls(h.window);
        QVERIFY2(unnamed.isEmpty(), qPrintable(QStringLiteral("controls without a name:\n  ")
                                              + unnamed.join(QStringLiteral("\n  "))));
    }

    // The check itself: an icon button without a tooltip or name, and a text
    // field without a label, are found; a decorative icon is not a control.
    void unnamedControlsAreFound()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("Unnamed.qml"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("import QtQuick\nimport QtQuick.Controls\nimport Velorune\n"
                   "Column {\n"
                   "    ToolButton { objectName: \"bare-icon\"; icon.source: Theme.icon(\"settings\") }\n"
                   "    TextField { objectName: \"bare-field\" }\n"
                   "    TextField { Accessible.name: \"Named field\"; ToolButton { objectName: \"inner-icon\" } }\n"
                   "    Button { text: \"Named\" }\n"
                   "    AppIcon { name: \"settings\" }\n"
                   "}\n");
        file.close();
        AppHarness h;
        QVERIFY2(h.load(QUrl::fromLocalFile(path), {}), qPrintable(h.error));
        const QStringList unnamed = unnamedControls(h.window);
        QCOMPARE(unnamed.size(), 3);
        QVERIFY2(unnamed.at(0).contains(QLatin1String("bare-icon")), qPrintable(unnamed.join(QLatin1Char('\n'))));
        QVERIFY2(unnamed.at(1).contains(QLatin1String("bare-field")), qPrintable(unnamed.join(QLatin1Char('\n'))));
        QVERIFY2(unnamed.at(2).contains(QLatin1String("inner-icon")), qPrintable(unnamed.join(QLatin1Char('\n'))));
    }

    // The whole window as it starts: the sign-in page inside the root view.
    void theStartingWindowNamesItsControls()
    {
        AppHarness h;
        QVERIFY2(h.loadRoot(), qPrintable(h.error));
        QTRY_VERIFY_WITH_TIMEOUT(h.find(QStringLiteral("login-page")) != nullptr, 10000);
        const QStringList unnamed = unnamedControls(h.window);
        QVERIFY2(unnamed.isEmpty(), qPrintable(QStringLiteral("controls without a name:\n  ")
                                              + unnamed.join(QStringLiteral("\n  "))));
    }
};

#include "accessibility_test.moc"
VELORUNE_TEST_CLASS(AccessibilityTest)
