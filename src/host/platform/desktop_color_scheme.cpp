/*
 * Follows the desktop's light or dark preference through the settings portal on D-Bus. The
 * constructor subscribes to changes and then sends an asynchronous read, so creating the object
 * does not wait for the portal. The reply and the change signal both pass through fromPortalValue
 * into setScheme, which announces real changes only. A failed read leaves the scheme as it was.
 */
#include "host/platform/desktop_color_scheme.h"

#include "engine/startup_trace.h"
#include "host/host_log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace velorune::host {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");
const QString kReadOne = QStringLiteral("ReadOne");
const QString kRead = QStringLiteral("Read");

// Read (the older method) wraps the value in one more variant than ReadOne.
QVariant unwrap(QVariant value)
{
    // A loop, so one wrapping or two end at the same plain value, and an unwrapped value passes
    // unchanged.
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

PortalColorScheme::PortalColorScheme(const QDBusConnection& bus, QObject* parent)
    : ColorSchemeSource(parent)
    , m_busName(bus.name())
{
    if (!bus.isConnected())
        return;
    // Subscribed before the read, so a change made in between is not missed. The copy is needed
    // because connect is not const.
    QDBusConnection(bus).connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                  SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    read(kReadOne);
}

ColorScheme PortalColorScheme::fromPortalValue(const QVariant& value)
{
    const QVariant plain = unwrap(value);
    bool ok = false;
    const uint number = plain.toUInt(&ok);
    // A value that is no number counts as no preference, like any number other than 1 and 2.
    if (!ok)
        return ColorScheme::NoPreference;
    switch (number) {
    case 1:
        return ColorScheme::Dark;
    case 2:
        return ColorScheme::Light;
    default:
        return ColorScheme::NoPreference;
    }
}

void PortalColorScheme::read(const QString& method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call << kGroup << kKey;
    // Owned by this object, so a reply that arrives after its end finds no watcher.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection(m_busName).asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, method](QDBusPendingCallWatcher* finished) { onReadFinished(finished, method); });
}

void PortalColorScheme::onReadFinished(QDBusPendingCallWatcher* call, const QString& method)
{
    // Not deleted directly, as this runs inside the watcher's own signal.
    call->deleteLater();
    engine::markStartup("colour-scheme-answered");
    const QDBusPendingReply<QDBusVariant> reply = *call;
    if (reply.isError()) {
        // Portals before version 2 of the settings interface only have Read.
        if (method == kReadOne && reply.error().type() == QDBusError::UnknownMethod) {
            read(kRead);
            return;
        }
        qCDebug(lcHost).noquote() << "no colour scheme from the desktop portal:" << reply.error().message();
        return;
    }
    // A change signal has already brought a value, and this reply may carry an older one.
    if (m_heardChange)
        return;
    setScheme(fromPortalValue(reply.value().variant()));
}

void PortalColorScheme::onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    // The signal reports other settings of the portal too.
    if (group != kGroup || key != kKey)
        return;
    m_heardChange = true;
    setScheme(fromPortalValue(value.variant()));
}

void PortalColorScheme::setScheme(ColorScheme scheme)
{
    if (scheme == m_scheme)
        return;
    // Stored before the signal, so listeners do not run against the old scheme.
    m_scheme = scheme;
    Q_EMIT changed();
}

std::unique_ptr<ColorSchemeSource> createDesktopColorScheme()
{
    return std::make_unique<PortalColorScheme>(QDBusConnection::sessionBus());
}

} // namespace velorune::host
