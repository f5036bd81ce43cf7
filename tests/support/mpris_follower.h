#pragma once

// A desktop that keeps the media player's clock from its signals alone, as
// media panels and command-line followers do: Position is never signalled,
// so the place comes from GetAll at start, then from a new item's Metadata
// (its start, unless Position comes with it), Seeked and PlaybackStatus;
// between them the clock runs at Rate while the status is Playing, held at
// the item's length. Shared by the tests and sound_bench.

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace velorune::testing {

class MprisSignalFollower : public QObject {
    Q_OBJECT

public:
    // Connects to the bus at `address` under `connectionName` and reads the
    // player object of `service` once.
    MprisSignalFollower(const QString& address, const QString& service, const QString& connectionName);
    ~MprisSignalFollower() override;

    // The item shown (its mpris:trackid path), empty for none.
    QString track() const { return m_track; }
    QString status() const { return m_status; }
    // Its clock now.
    qint64 positionMicroseconds() const;
    // Calls a method of the player ("PlayPause", "Next"...), as the desktop's
    // keys do; false when it was not answered.
    bool press(const QString& method);

Q_SIGNALS:
    // It was told where it stands: GetAll, a new item, a Seeked, a Position.
    void placeTold();

private Q_SLOTS:
    void onSeeked(qlonglong position);
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    void anchor(qint64 positionMicroseconds);
    void take(const QVariantMap& properties, bool all);

    QDBusConnection m_bus;
    QString m_service;
    QString m_connectionName;
    QElapsedTimer m_clock;
    QString m_track;
    QString m_status = QStringLiteral("Stopped");
    qint64 m_lengthMicroseconds = 0;
    double m_rate = 1.0;
    qint64 m_anchorMicroseconds = 0;
    qint64 m_anchorNs = 0;
};

} // namespace velorune::testing
