#pragma once

#include "core/widgets/view_model.h"
#include "features/output_devices/domain/cast_state.h"
#include "features/output_devices/domain/local_output_status.h"
#include "features/output_devices/domain/xiaoai_records.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

#include <optional>

namespace velorune {

// What the plug-in centre shows of the outputs it follows.
struct PluginCenterOutputs {
    // None while the local output's status loads or after it failed.
    std::optional<LocalOutputStatus> localOutput;
    CastState cast;
    std::optional<XiaoAiPlaybackStatus> xiaoAi;
    bool xiaoAiConfigured = false;

    bool localOutputOnline() const { return localOutput && localOutput->serviceOnline; }
    // The plug-ins counted as available besides the sources and import
    // plug-ins: an online local output and any known AirPlay receiver (the
    // XiaoAi bridge is not counted).
    int availableOutputs() const;
    QString localOutputSubtitle() const;
    QString airPlaySubtitle() const;
    QString xiaoAiSubtitle() const;
};

class ViewModelRef;

// Keeps `outputs` following the output providers it shows (local output,
// casting, XiaoAi status and configuration) for as long as `ref` lives;
// `changed` runs after each change.
void followPluginCenterOutputs(ViewModelRef& ref, PluginCenterOutputs& outputs, std::function<void()> changed);

// The plug-in centre: the number of available plug-ins and one card per
// plug-in or output, each leading to its page. The counts come from a
// refresh; the output cards follow their providers as they change.
class PluginCenterPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool hasFailure READ hasFailure NOTIFY changed)
    Q_PROPERTY(QString summaryText READ summaryText NOTIFY changed)
    Q_PROPERTY(int downloadSourceCount READ downloadSourceCount NOTIFY changed)
    Q_PROPERTY(QString downloadSubtitle READ downloadSubtitle NOTIFY changed)
    Q_PROPERTY(QString importSubtitle READ importSubtitle NOTIFY changed)
    Q_PROPERTY(bool localOutputOnline READ localOutputOnline NOTIFY changed)
    Q_PROPERTY(QString localOutputSubtitle READ localOutputSubtitle NOTIFY changed)
    Q_PROPERTY(QString airPlaySubtitle READ airPlaySubtitle NOTIFY changed)
    Q_PROPERTY(QString xiaoAiSubtitle READ xiaoAiSubtitle NOTIFY changed)

public:
    explicit PluginCenterPageModel(QObject* parent = nullptr);
    ~PluginCenterPageModel() override;

    bool loading() const { return m_loading; }
    bool hasFailure() const { return m_failure != nullptr; }
    int availableCount() const;
    QString summaryText() const;
    int downloadSourceCount() const { return m_downloadSources; }
    int importPluginCount() const { return m_importPlugins; }
    QString downloadSubtitle() const;
    QString importSubtitle() const;
    bool localOutputOnline() const { return m_outputs.localOutputOnline(); }
    QString localOutputSubtitle() const { return m_outputs.localOutputSubtitle(); }
    QString airPlaySubtitle() const { return m_outputs.airPlaySubtitle(); }
    QString xiaoAiSubtitle() const { return m_outputs.xiaoAiSubtitle(); }

    Q_INVOKABLE void refresh();
    // Pushes the card's page ("downloads", "playlists", "local-output",
    // "airplay", "xiaoai", "deduplicate"); a disabled card opens nothing.
    Q_INVOKABLE void open(const QString& card);

    // The running refresh, for tests to await.
    QCoro::Task<void> refreshTask();

Q_SIGNALS:
    void changed();

protected:
    void onAttached() override;

private:
    PluginCenterOutputs m_outputs;
    int m_downloadSources = 0;
    int m_importPlugins = 0;
    std::exception_ptr m_failure;
    bool m_loading = true;
};

} // namespace velorune
