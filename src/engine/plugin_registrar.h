#pragma once

#include "binary_messenger.h"

#include <QString>
#include <QStringList>
#include <map>
#include <memory>

namespace velorune::engine {

// What a platform plug-in gets when it registers: its name and the messenger.
class PluginRegistrar {
public:
    PluginRegistrar(QString pluginName, BinaryMessenger* messenger)
        : m_name(std::move(pluginName)), m_messenger(messenger) {}
    const QString& pluginName() const { return m_name; }
    BinaryMessenger* messenger() const { return m_messenger; }

private:
    QString m_name;
    BinaryMessenger* m_messenger;
};

class PluginRegistry {
public:
    explicit PluginRegistry(BinaryMessenger* messenger) : m_messenger(messenger) {}
    // One registrar per plug-in name, created on first request.
    PluginRegistrar* registrarForPlugin(const QString& pluginName);
    QStringList pluginNames() const;  // in order of first request

private:
    BinaryMessenger* m_messenger;
    std::map<QString, std::unique_ptr<PluginRegistrar>> m_registrars;
    QStringList m_order;
};

} // namespace velorune::engine
