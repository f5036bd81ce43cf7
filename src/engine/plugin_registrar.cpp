/*
 * Keeps one lazily created registrar per plug-in name; the map owns each through a unique_ptr, so
 * returned pointers stay valid as more names are added.
 */
#include "engine/plugin_registrar.h"

namespace velorune::engine {

PluginRegistrar* PluginRegistry::registrarForPlugin(const QString& pluginName)
{
    auto it = m_registrars.find(pluginName);
    if (it == m_registrars.end()) {
        it = m_registrars.emplace(pluginName, std::make_unique<PluginRegistrar>(pluginName, m_messenger)).first;
        m_order.append(pluginName);
    }
    return it->second.get();
}

QStringList PluginRegistry::pluginNames() const
{
    return m_order;
}

} // namespace velorune::engine
