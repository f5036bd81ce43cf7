#include "core/platform/file_picker.h"

#include "core/async/shared_outcome.h"
#include "core/diagnostics/diag_log.h"
#include "l10n/app_localizations.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrl>

namespace velorune {

namespace {

const QString kModule = QStringLiteral("platform");
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kFileChooser = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
// The portal answers the call itself at once (the chooser's answer comes
// later, as a signal): a portal that does not is not used.
constexpr int kPortalCallTimeoutMs = 10000;

// What a chooser ended with: a path, nothing chosen, or no chooser at all.
struct Choice {
    bool shown = false;
    std::optional<QString> path;
};

// The answer of one portal request ("Response" on its request object).
class PortalResponse final : public QObject {
    Q_OBJECT

public:
    PortalResponse(QDBusConnection bus, SharedOutcome<Choice> outcome)
        : m_bus(std::move(bus))
        , m_outcome(std::move(outcome))
    {
    }

    bool listen(const QString& path)
    {
        if (!m_path.isEmpty())
            m_bus.disconnect(kPortalService, m_path, kRequest, QStringLiteral("Response"), this,
                             SLOT(response(uint, QVariantMap)));
        m_path = path;
        return m_bus.connect(kPortalService, path, kRequest, QStringLiteral("Response"), this,
                             SLOT(response(uint, QVariantMap)));
    }

public Q_SLOTS:
    void response(uint code, const QVariantMap& results)
    {
        Choice choice{.shown = true};
        // 0: chosen; 1: cancelled; 2: ended another way.
        const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
        if (code == 0 && !uris.isEmpty()) {
            const QUrl url(uris.constFirst());
            if (url.isLocalFile())
                choice.path = url.toLocalFile();
        }
        m_outcome.setValue(choice);
        deleteLater();
    }

private:
    QDBusConnection m_bus;
    SharedOutcome<Choice> m_outcome;
    QString m_path;
};

// The request object the portal will use for this connection and token.
QString requestPath(const QDBusConnection& bus, const QString& token)
{
    QString sender = bus.baseService();
    sender.remove(0, 1); // the leading ':'
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

// The desktop's own file chooser through the portal, in the home folder; not
// shown (`shown` false) where no portal answers.
QCoro::Task<Choice> chooseThroughPortal(QDBusConnection bus)
{
    if (!bus.isConnected())
        co_return Choice{};
    const QString token = QStringLiteral("velorune%1").arg(QRandomGenerator::global()->generate());
    SharedOutcome<Choice> outcome;
    QPointer<PortalResponse> listener = new PortalResponse(bus, outcome);
    // Listening before asking: the answer may come before the call's reply.
    const QString expected = requestPath(bus, token);
    listener->listen(expected);

    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("modal"), true);
    options.insert(QStringLiteral("current_folder"), QFile::encodeName(QDir::homePath()).append('\0'));
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kFileChooser,
                                                       QStringLiteral("OpenFile"));
    call.setArguments({QString(), AppLocalizations::of().text(u"common.chooseFile"), options});
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kPortalCallTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [outcome, listener, expected](QDBusPendingCallWatcher* finished) mutable {
                         finished->deleteLater();
                         const QDBusPendingReply<QDBusObjectPath> reply = *finished;
                         if (reply.isError()) {
                             DiagLog::warn(kModule, QStringLiteral("file_chooser_portal_unavailable"),
                                           {.error = reply.error().name()});
                             if (listener)
                                 listener->deleteLater();
                             outcome.setValue(Choice{});
                             return;
                         }
                         // An older portal names its own request object.
                         if (listener && reply.value().path() != expected)
                             listener->listen(reply.value().path());
                     });
    auto waiting = outcome.wait();
    co_return co_await waiting;
}

// Qt's own dialog, in the home folder: where no portal answers.
QCoro::Task<Choice> chooseWithDialog(QStringList nameFilters)
{
    // The dialog is a widget: only a widget application can show it.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        DiagLog::warn(kModule, QStringLiteral("file_picker_unavailable"));
        co_return Choice{};
    }
    QPointer<QFileDialog> dialog = new QFileDialog(nullptr, AppLocalizations::of().text(u"common.chooseFile"),
                                                   QDir::homePath());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    if (!nameFilters.isEmpty())
        dialog->setNameFilters(nameFilters);
    SharedOutcome<Choice> chosen;
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [chosen](const QString& path) mutable { chosen.setValue(Choice{.shown = true, .path = path}); });
    QObject::connect(dialog, &QObject::destroyed, [chosen]() mutable { chosen.setValue(Choice{.shown = true}); });
    dialog->open();
    auto waiting = chosen.wait();
    co_return co_await waiting;
}

class DesktopFilePicker final : public FilePicker {
public:
    explicit DesktopFilePicker(QString busName)
        : m_busName(std::move(busName))
    {
    }

    QCoro::Task<std::optional<PickedFile>> pickFile() override { return pickFile(QStringList()); }

    // The portal offers every file; Qt's dialog lists the kinds given.
    QCoro::Task<std::optional<PickedFile>> pickFile(QStringList nameFilters) override
    {
        auto portal = chooseThroughPortal(m_busName.isEmpty() ? QDBusConnection::sessionBus()
                                                              : QDBusConnection(m_busName));
        Choice choice = co_await portal;
        if (!choice.shown) {
            auto dialog = chooseWithDialog(nameFilters);
            choice = co_await dialog;
        }
        if (!choice.path || choice.path->isEmpty())
            co_return std::nullopt;
        co_return PickedFile{QFileInfo(*choice.path).fileName(), *choice.path};
    }

private:
    QString m_busName;
};

} // namespace

QCoro::Task<std::optional<PickedFile>> FilePicker::pickFile(QStringList)
{
    return pickFile();
}

std::shared_ptr<FilePicker> desktopFilePicker(const QString& busName)
{
    return std::make_shared<DesktopFilePicker>(busName);
}

const Provider<std::shared_ptr<FilePicker>> filePickerProvider(
    QStringLiteral("filePickerProvider"), [](Ref&) -> std::shared_ptr<FilePicker> {
        return desktopFilePicker();
    });

} // namespace velorune

#include "file_picker.moc"
