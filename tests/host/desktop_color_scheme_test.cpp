// The desktop's light or dark preference read from the XDG desktop portal,
// against a stand-in portal on a private session bus.

#include "host/platform/desktop_color_scheme.h"
#include "support/private_session_bus.h"
#include "support/test_registry.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusVariant>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace velorune::host;

// Lets ColorScheme be stored in a QVariant, which the test data column of that type below relies
// on.
Q_DECLARE_METATYPE(velorune::host::ColorScheme)

namespace {

// The portal's well-known name and object path. Claiming them is harmless to the desktop because
// the tests do so on a bus of their own.
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// The settings interface as portals of version 2 and later serve it.
class PortalSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    uint scheme = 0;
    // Counts calls to ReadOne for whatever key, so a needless extra read of another setting would
    // show as well.
    int reads = 0;

public Q_SLOTS:
    // Answers with the number for the one setting under test; other keys get text, which must not
    // be taken for a preference.
    QDBusVariant ReadOne(const QString& group, const QString& key)
    {
        ++reads;
        if (group == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(scheme));
        return QDBusVariant(QVariant::fromValue(QString()));
    }

Q_SIGNALS:
    // Emitted by the test itself; exporting the object's signals is what carries it over the bus
    // to the listener.
    void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);
};

// Older portals: only Read, whose value is wrapped in one more variant.
class OldPortalSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    uint scheme = 0;

public Q_SLOTS:
    // Ignores which setting is asked for and wraps the number twice, as a variant inside a
    // variant. With no ReadOne slot on this class, a call to that method gets an error from the
    // bus, and the reader has to fall back to Read.
    QDBusVariant Read(const QString&, const QString&)
    {
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme))));
    }
};

} // namespace

class PortalColorSchemeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this once before the first test, so the tests share one private bus and must
    // release the names they claim on it.
    void initTestCase()
    {
        VELORUNE_START_PRIVATE_SESSION_BUS(m_bus);
    }

    void portalValues_data()
    {
        // The column holds a QVariant so that numbers, text and nested variants can stand in the
        // same table.
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<ColorScheme>("scheme");
        QTest::newRow("1 prefers dark") << QVariant::fromValue(1u) << ColorScheme::Dark;
        QTest::newRow("2 prefers light") << QVariant::fromValue(2u) << ColorScheme::Light;
        QTest::newRow("0 states none") << QVariant::fromValue(0u) << ColorScheme::NoPreference;
        QTest::newRow("an unknown number") << QVariant::fromValue(7u) << ColorScheme::NoPreference;
        QTest::newRow("not a number") << QVariant::fromValue(QStringLiteral("dark")) << ColorScheme::NoPreference;
        // The outer QDBusVariant has to be opened first; the 1 inside then counts as it does in
        // the first row and gives Dark.
        QTest::newRow("wrapped once more")
            << QVariant::fromValue(QDBusVariant(QVariant::fromValue(1u))) << ColorScheme::Dark;
    }

    void portalValues()
    {
        QFETCH(QVariant, value);
        QFETCH(ColorScheme, scheme);
        QCOMPARE(PortalColorScheme::fromPortalValue(value), scheme);
    }

    void readsThePreferenceAndFollowsItsChanges()
    {
        // The portal and the reader use separate named connections, so the calls really cross the
        // bus. Names must differ between connections, because connecting again under a known name
        // returns the existing one.
        QDBusConnection portalBus = busConnection(QStringLiteral("portal"));
        PortalSettings settings;
        settings.scheme = 1;
        // The object is registered before the service name, so whoever sees the name appear can
        // already reach the object.
        QVERIFY(portalBus.registerObject(kPortalPath, &settings, QDBusConnection::ExportAllSlots
                                                                    | QDBusConnection::ExportAllSignals));
        QVERIFY(portalBus.registerService(kPortalService));
        // Runs even when a check ends the test early, and before the settings object is destroyed.
        // Without it the name would stay taken and the next test could not register its own
        // portal.
        const auto unregister = qScopeGuard([&] {
            portalBus.unregisterService(kPortalService);
            portalBus.unregisterObject(kPortalPath);
        });

        PortalColorScheme scheme(busConnection(QStringLiteral("player")));
        QSignalSpy changed(&scheme, &ColorSchemeSource::changed);
        // The constructor does not wait for the portal, so there is no preference until the reply
        // arrives through the event loop.
        QCOMPARE(scheme.current(), ColorScheme::NoPreference);
        QVERIFY(changed.wait(5000));
        QCOMPARE(scheme.current(), ColorScheme::Dark);
        // One read is enough; later changes come with their value in the signal.
        QCOMPARE(settings.reads, 1);

        Q_EMIT settings.SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                                       QDBusVariant(QVariant::fromValue(2u)));
        QVERIFY(changed.wait(5000));
        QCOMPARE(scheme.current(), ColorScheme::Light);

        // Other settings change nothing.
        Q_EMIT settings.SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"),
                                       QDBusVariant(QVariant::fromValue(1u)));
        // The signal before this one has the right group with another key, this one the right key
        // in another group. Both carry 1, which would mean Dark if one half of the name were
        // ignored.
        Q_EMIT settings.SettingChanged(QStringLiteral("org.gnome.desktop.interface"),
                                       QStringLiteral("color-scheme"), QDBusVariant(QVariant::fromValue(1u)));
        // A genuine change sent last. Messages from one sender arrive in order, so once this one
        // is seen the two before it have been delivered and passed over.
        Q_EMIT settings.SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                                       QDBusVariant(QVariant::fromValue(0u)));
        QVERIFY(changed.wait(5000));
        QCOMPARE(scheme.current(), ColorScheme::NoPreference);
        // Three changes are Dark, Light and no preference; a reaction to either foreign setting
        // would have raised the count.
        QCOMPARE(changed.count(), 3);
    }

    void olderPortalsAreReadTheOldWay()
    {
        QDBusConnection portalBus = busConnection(QStringLiteral("old-portal"));
        OldPortalSettings settings;
        settings.scheme = 2;
        // This class has no signals, so exporting its slots is enough.
        QVERIFY(portalBus.registerObject(kPortalPath, &settings, QDBusConnection::ExportAllSlots));
        QVERIFY(portalBus.registerService(kPortalService));
        const auto unregister = qScopeGuard([&] {
            portalBus.unregisterService(kPortalService);
            portalBus.unregisterObject(kPortalPath);
        });

        PortalColorScheme scheme(busConnection(QStringLiteral("player-old")));
        QSignalSpy changed(&scheme, &ColorSchemeSource::changed);
        QVERIFY(changed.wait(5000));
        // The 2 arrives wrapped in two variants and has to be unwrapped fully to give Light.
        QCOMPARE(scheme.current(), ColorScheme::Light);
    }

    void withoutAPortalThereIsNoPreference()
    {
        // The other tests have released the portal name when they ended, so nothing answers on
        // this bus.
        PortalColorScheme scheme(busConnection(QStringLiteral("alone")));
        QCOMPARE(scheme.current(), ColorScheme::NoPreference);

        // Nor without a bus at all.
        PortalColorScheme disconnected(QDBusConnection(QStringLiteral("no bus")));
        // A QDBusConnection made from a name that was not connected before is a disconnected one;
        // the source must cope with it and keep its default.
        QCOMPARE(disconnected.current(), ColorScheme::NoPreference);
    }

private:
    // Opens a connection to the private bus under the given name. On failure it logs the reason
    // and still returns the unusable connection, so the caller's own checks have to catch it.
    QDBusConnection busConnection(const QString& name)
    {
        QDBusConnection bus = QDBusConnection::connectToBus(m_bus.address(), name);
        if (!bus.isConnected())
            qWarning() << "cannot reach the private bus:" << bus.lastError().message();
        return bus;
    }

    // Kept as a member so that the bus started in initTestCase() lives on through the tests; its
    // address is read each time a connection is made.
    velorune::testing::PrivateSessionBus m_bus;
};

#include "desktop_color_scheme_test.moc"
VELORUNE_TEST_CLASS(PortalColorSchemeTest)
