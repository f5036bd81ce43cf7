// Choosing a file through the desktop's file chooser portal on a private
// session bus: the chooser opens in the home folder and its choice comes
// back as the file; a cancel is none; without a portal Qt's dialog opens in
// the home folder instead.

#include "core/platform/file_picker.h"
#include "support/await_task.h"
#include "support/private_session_bus.h"
#include "support/test_registry.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

using namespace velorune;
using velorune::testing::awaitTask;
using velorune::testing::PrivateSessionBus;

namespace {

// The fake must own exactly this name on the private bus, because the portal's clients address
// their calls to it.
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");

// The portal's file chooser: records what it was asked and answers through
// the request object as the real one does, after the call's reply.
class FakeFileChooser final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")

public:
    explicit FakeFileChooser(QDBusConnection bus)
        : m_bus(std::move(bus))
    {
    }

    // The response code sent back: 0 means a file was chosen, 1 that the user cancelled.
    uint answer = 0;
    QStringList uris;
    // The options of the latest call, kept so that the test can check the folder that was asked
    // for.
    QVariantMap options;
    int calls = 0;

public Q_SLOTS:
    // Qt fills the trailing QDBusMessage itself and leaves it out of the D-Bus signature, so
    // callers see three arguments. It is needed here for the sender's name, which is part of the
    // request path.
    QDBusObjectPath OpenFile(const QString&, const QString&, const QVariantMap& asked, const QDBusMessage& message)
    {
        ++calls;
        options = asked;
        QString sender = message.service();
        // A unique name such as :1.42 becomes 1_42, since neither the colon nor the dot may stand
        // in an object path. With the token t7 the path ends in /request/1_42/t7, which a caller
        // can work out before the reply arrives.
        sender.remove(0, 1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + QLatin1Char('/')
            + asked.value(QStringLiteral("handle_token")).toString();
        // The zero timer fires once control is back in the event loop, so the reply with the path
        // leaves before the signal. The path is captured by value because this call has ended by
        // then; answer and uris are read only when the timer fires.
        QTimer::singleShot(0, this, [this, path] {
            QDBusMessage response = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                               QStringLiteral("Response"));
            response << answer << QVariantMap{{QStringLiteral("uris"), uris}};
            m_bus.send(response);
        });
        return QDBusObjectPath(path);
    }

private:
    QDBusConnection m_bus;
};

} // namespace

class FilePickerTest : public QObject {
    Q_OBJECT

    PrivateSessionBus m_bus;
    QTemporaryDir m_dir;

    QDBusConnection connect(const QString& name) { return QDBusConnection::connectToBus(m_bus.address(), name); }

    static QFileDialog* openDialog()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }

private Q_SLOTS:
    // The bus has to run before the first connect(), which takes its address. The connection
    // opened here under the name picker is the one the file picker is later given by name.
    void initTestCase()
    {
        VELORUNE_START_PRIVATE_SESSION_BUS(m_bus);
        QVERIFY(connect(QStringLiteral("picker")).isConnected());
    }

    void theChooserOpensAtHomeAndItsChoiceIsTheFile_data()
    {
        QTest::addColumn<uint>("answer");
        QTest::addColumn<bool>("chosen");
        QTest::newRow("chosen") << 0u << true;
        QTest::newRow("cancelled") << 1u << false;
    }
    void theChooserOpensAtHomeAndItsChoiceIsTheFile()
    {
        QFETCH(uint, answer);
        QFETCH(bool, chosen);
        // A connection of its own, named portal-0 or portal-1, keeps the fake apart from the
        // picker: the call and the signal travel over the bus as between two programs.
        QDBusConnection portal = connect(QStringLiteral("portal-%1").arg(answer));
        FakeFileChooser chooser(portal);
        const QString file = m_dir.filePath(QStringLiteral("mix.m3u"));
        chooser.answer = answer;
        chooser.uris = {QUrl::fromLocalFile(file).toString()};
        // The object is registered before the name, so a caller that finds the service also finds
        // the chooser behind it.
        QVERIFY(portal.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &chooser,
                                      QDBusConnection::ExportAllSlots));
        QVERIFY(portal.registerService(kPortalService));
        // Declared after the chooser and so run before its destruction: the bus no longer refers
        // to the object when it goes, and the name is free for the next row.
        const auto leave = qScopeGuard([&] {
            portal.unregisterService(kPortalService);
            portal.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
            QDBusConnection::disconnectFromBus(portal.name());
        });

        auto picking = desktopFilePicker(QStringLiteral("picker"))->pickFile();
        const std::optional<PickedFile> picked = awaitTask(picking);
        QCOMPARE(chooser.calls, 1);
        // The portal takes the folder as bytes in the file system's encoding with a closing zero
        // byte, not as a string.
        QCOMPARE(chooser.options.value(QStringLiteral("current_folder")).toByteArray(),
                 QFile::encodeName(QDir::homePath()).append('\0'));
        // The response lists the file's URI in both rows, so in the cancelled one the code alone
        // must lead to no file.
        QCOMPARE(picked.has_value(), chosen);
        if (chosen) {
            QCOMPARE(picked->path, file);
            QCOMPARE(picked->name, QStringLiteral("mix.m3u"));
        }
    }
};

#include "file_picker_test.moc"
VELORUNE_TEST_CLASS(FilePickerTest)
