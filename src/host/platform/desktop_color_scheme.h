#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QDBusConnection;
class QDBusPendingCallWatcher;
class QDBusVariant;

namespace velorune::host {

enum class ColorScheme { NoPreference, Dark, Light };

// The user's light or dark preference as the desktop states it.
class ColorSchemeSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual ColorScheme current() const = 0;

Q_SIGNALS:
    void changed();
};

// Reads "color-scheme" of "org.freedesktop.appearance" from the XDG desktop
// portal's settings and follows its changes. Without a portal (or a session
// bus) it states no preference.
class PortalColorScheme final : public ColorSchemeSource {
    Q_OBJECT
public:
    explicit PortalColorScheme(const QDBusConnection& bus, QObject* parent = nullptr);
    ColorScheme current() const override { return m_scheme; }

    // The portal's number: 1 prefers dark, 2 prefers light, anything else none.
    static ColorScheme fromPortalValue(const QVariant& value);

private Q_SLOTS:
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void read(const QString& method);
    void onReadFinished(QDBusPendingCallWatcher* call, const QString& method);
    void setScheme(ColorScheme scheme);

    // The connection by name: the handle itself needs QtDBus's headers.
    QString m_busName;
    ColorScheme m_scheme = ColorScheme::NoPreference;
    // A change signalled before the first answer is newer than that answer.
    bool m_heardChange = false;
};

std::unique_ptr<ColorSchemeSource> createDesktopColorScheme();

} // namespace velorune::host
