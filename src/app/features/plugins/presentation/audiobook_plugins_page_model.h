#pragma once

#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/audiobooks/domain/audiobook_records.h"
#include "features/plugins/presentation/plugin_center_page_model.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velorune {

// A plug-in's line on the hub: its adapter and health status.
QString audiobookPluginLine(const AudiobookProvider& plugin);

// The audiobook plug-ins hub: the server's audiobook plug-ins with their
// state, and the way to the download search, the output pages and sheet
// and batch scraping. Only an administrator's session asks the server for
// the plug-ins (an administrators' list); for anybody else the list is
// empty and scraping stays disabled. Roles of plugins: pluginId, name,
// enabled, line.
class AudiobookPluginsPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool admin READ admin NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(int availableCount READ availableCount NOTIFY changed)
    Q_PROPERTY(velorune::ListModelBase* plugins READ plugins CONSTANT)
    Q_PROPERTY(bool scrapeEnabled READ scrapeEnabled NOTIFY changed)
    Q_PROPERTY(QString scrapeLine READ scrapeLine NOTIFY changed)
    Q_PROPERTY(QString localOutputLine READ localOutputLine NOTIFY changed)
    Q_PROPERTY(QString airPlayLine READ airPlayLine NOTIFY changed)
    Q_PROPERTY(QString xiaoAiLine READ xiaoAiLine NOTIFY changed)

public:
    explicit AudiobookPluginsPageModel(QObject* parent = nullptr);
    ~AudiobookPluginsPageModel() override;

    bool admin() const { return m_admin; }
    bool loading() const { return m_loading; }
    bool failed() const { return m_failed; }
    int availableCount() const;
    ListModelBase* plugins() { return &m_plugins; }
    bool scrapeEnabled() const { return m_admin && availableCount() > 0; }
    QString scrapeLine() const;
    QString localOutputLine() const { return m_outputs.localOutputSubtitle(); }
    QString airPlayLine() const { return m_outputs.airPlaySubtitle(); }
    QString xiaoAiLine() const { return m_outputs.xiaoAiSubtitle(); }

    // "downloads", "local-output", "airplay", "xiaoai", "scrape" (only
    // while scraping is enabled).
    Q_INVOKABLE void open(const QString& entry);
    Q_INVOKABLE void openCastSheet();
    Q_INVOKABLE void testPlugin(const QString& pluginId);
    Q_INVOKABLE void retry();

    QCoro::Task<void> testTask(QString pluginId);

Q_SIGNALS:
    void changed();
    void message(const QString& text);

protected:
    void onAttached() override;

private:
    void showPlugins();

    PluginCenterOutputs m_outputs;
    ListModel<AudiobookProvider> m_plugins;
    bool m_admin = false;
    bool m_loading = false;
    bool m_failed = false;
    bool m_watchingPlugins = false;
};

} // namespace velorune
