// Every QML file the app ships must load without a single warning. A list
// delegate shared by several lists takes its roles as required properties:
// they are given empty values of their types here.

#include "app/app_runtime.h"
#include "support/qml_warning_guard.h"
#include "support/test_registry.h"

#include <QDirIterator>
#include <QMetaProperty>
#include <QQmlError>
#include <QRegularExpression>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

class QmlFilesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyFileLoads_data()
    {
        QTest::addColumn<QString>("url");
        QDirIterator it(QStringLiteral(":/Velorune"), {QStringLiteral("*.qml")}, QDir::Files,
                        QDirIterator::Subdirectories);
        int count = 0;
        while (it.hasNext()) {
            const QString path = it.next();
            const QString url = QStringLiteral("qrc") + path;
            QTest::newRow(qPrintable(path.mid(QStringLiteral(":/Velorune/").size()))) << url;
            ++count;
        }
        QVERIFY2(count > 0, "the app's QML module has no files; is the library linked?");
        // Keeps the linker from dropping the app library, whose resources we read.
        QVERIFY(velorune::AppRuntime::rootUrl().isValid());
    }

    void everyFileLoads()
    {
        QFETCH(QString, url);
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        velorune::testing::QmlWarningGuard guard(&engine);

        QQmlComponent component(&engine, QUrl(url));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        // The required properties, named by the errors of a bare creation.
        QStringList required;
        {
            QQmlComponent bareComponent(&engine, QUrl(url));
            std::unique_ptr<QObject> bare(bareComponent.create());
            static const QRegularExpression missing(QStringLiteral("Required property (\\w+) was not initialized"));
            for (const QQmlError& error : bareComponent.errors()) {
                const QRegularExpressionMatch match = missing.match(error.description());
                if (match.hasMatch())
                    required.append(match.captured(1));
            }
        }
        std::unique_ptr<QObject> object(component.beginCreate(engine.rootContext()));
        QVERIFY2(object, qPrintable(component.errorString()));
        QVariantMap empty;
        for (const QString& name : std::as_const(required)) {
            const int index = object->metaObject()->indexOfProperty(qPrintable(name));
            QVERIFY2(index >= 0, qPrintable(name));
            empty.insert(name, QVariant(object->metaObject()->property(index).metaType()));
        }
        component.setInitialProperties(object.get(), empty);
        component.completeCreate();
        QVERIFY2(!component.isError(), qPrintable(component.errorString()));

        // Items are shown in a real (offscreen) window so bindings that need one run too.
        if (auto* item = qobject_cast<QQuickItem*>(object.get())) {
            QQuickWindow window;
            window.resize(1280, 720);
            item->setParentItem(window.contentItem());
            item->setSize(QSizeF(1280, 720));
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            item->setParentItem(nullptr);
        }
        VELORUNE_VERIFY_NO_QML_WARNINGS(guard);
    }
};

#include "qml_files_test.moc"
VELORUNE_TEST_CLASS(QmlFilesTest)
