/*
 * Keeps a player's position by running a clock on from an anchor: a position paired with the
 * moment it was set. The constructor subscribes to the signals, then reads every property once
 * with a blocking GetAll; after that, signals move the anchor through onSeeked and take. Status
 * and rate apply to the whole time since the anchor, so the anchor has to be renewed before either
 * changes.
 */
#include "support/mpris_follower.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>

#include <algorithm>

namespace velorune::testing {

namespace {

const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// A map as it comes in a signal (marshalled) or in a reply (already a map).
QVariantMap mapOf(const QVariant& value)
{
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

} // namespace

// connectToBus returns an existing connection of the same name, so followers alive together need
// different connection names.
MprisSignalFollower::MprisSignalFollower(const QString& address, const QString& service, const QString& connectionName)
    : m_bus(QDBusConnection::connectToBus(address, connectionName))
    , m_service(service)
    , m_connectionName(connectionName)
{
    m_clock.start();
    // Subscribed before GetAll, so a change made while the reply is on its way still arrives as a
    // signal.
    m_bus.connect(service, kObjectPath, kPlayerInterface, QStringLiteral("Seeked"), this, SLOT(onSeeked(qlonglong)));
    m_bus.connect(service, kObjectPath, kPropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                  SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    QDBusMessage getAll = QDBusMessage::createMethodCall(service, kObjectPath, kPropertiesInterface, QStringLiteral("GetAll"));
    getAll << kPlayerInterface;
    const QDBusMessage reply = m_bus.call(getAll, QDBus::Block, 5000);
    // Without a usable reply the defaults stay: no track, "Stopped", position 0. The placeTold
    // sent from here comes before anyone can have connected to it.
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        take(mapOf(reply.arguments().first()), true);
}

MprisSignalFollower::~MprisSignalFollower()
{
    QDBusConnection::disconnectFromBus(m_connectionName);
}

// With an anchor of 10000000, rate 1.5 and 2 s gone by, 2000000000 ns add 3000000 and give
// 13000000 microseconds; a length of 12000000 would hold it there. A length of 0 sets no upper
// limit, and the result is never negative.
qint64 MprisSignalFollower::positionMicroseconds() const
{
    qint64 position = m_anchorMicroseconds;
    if (m_status == QLatin1String("Playing"))
        position += qint64(m_rate * double(m_clock.nsecsElapsed() - m_anchorNs) / 1000.0);
    if (m_lengthMicroseconds > 0)
        position = std::min(position, m_lengthMicroseconds);
    return std::max<qint64>(position, 0);
}

bool MprisSignalFollower::press(const QString& method)
{
    const QDBusMessage call = QDBusMessage::createMethodCall(m_service, kObjectPath, kPlayerInterface, method);
    // Blocks for up to five seconds; an error reply counts as false, just like no reply.
    return m_bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

void MprisSignalFollower::onSeeked(qlonglong position)
{
    anchor(position);
    Q_EMIT placeTold();
}

void MprisSignalFollower::onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&)
{
    // The signal serves every interface of the object, so changes to others are ignored.
    if (interface == kPlayerInterface)
        take(changed, false);
}

void MprisSignalFollower::anchor(qint64 positionMicroseconds)
{
    m_anchorMicroseconds = positionMicroseconds;
    m_anchorNs = m_clock.nsecsElapsed();
}

void MprisSignalFollower::take(const QVariantMap& properties, bool all)
{
    // What the clock reached stays; from here on it runs as now told.
    anchor(positionMicroseconds());
    // A change of rate or status alone moves no position, so it does not count as being told the
    // place.
    bool told = all;
    if (properties.contains(QStringLiteral("Rate")))
        m_rate = properties.value(QStringLiteral("Rate")).toDouble();
    if (properties.contains(QStringLiteral("PlaybackStatus")))
        m_status = properties.value(QStringLiteral("PlaybackStatus")).toString();
    if (properties.contains(QStringLiteral("Metadata"))) {
        const QVariantMap metadata = mapOf(properties.value(QStringLiteral("Metadata")));
        const QString track = metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path();
        m_lengthMicroseconds = metadata.value(QStringLiteral("mpris:length")).toLongLong();
        // Metadata sent again for the same track may update the length but leaves the clock
        // running.
        if (track != m_track) {
            anchor(0);
            told = true;
        }
        m_track = track;
    }
    // Read after the metadata, so a position sent along with a new item replaces the start at 0.
    if (properties.contains(QStringLiteral("Position"))) {
        anchor(properties.value(QStringLiteral("Position")).toLongLong());
        told = true;
    }
    if (told)
        Q_EMIT placeTold();
}

} // namespace velorune::testing
