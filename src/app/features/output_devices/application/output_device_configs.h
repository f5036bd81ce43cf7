#pragma once

// The stored settings of the three outputs that can follow the players.
// Each is read from the preferences when its provider is created (the
// XiaoAi speaker again for another signed-in user) and written back by a
// save, after which the state is the saved configuration.

#include "core/async/serial_queue.h"
#include "core/state/notifier.h"
#include "features/output_devices/domain/output_device_configs.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace velorune {

class XiaoAiConfigNotifier : public Notifier<XiaoAiConfig> {
public:
    XiaoAiConfig build() override;

    // The speaker choice is kept per user name; the other settings are
    // shared by every account.
    QCoro::Task<void> saveConfig(XiaoAiConfig config);
    // Nothing at all, not even a write, when the value is unchanged.
    QCoro::Task<void> setAutoPushEnabled(bool enabled);
    // No id forgets the choice (the bridge's default speaker then); no
    // name keeps the stored one.
    QCoro::Task<void> setSelectedDevice(std::optional<QString> id, std::optional<QString> name);
};

// Saves run one after another, each on the state the previous one left, so
// a change made while another is being written is not lost. A save writes
// its keys in order and then becomes the state; a failed write leaves the
// state as it was.
class AirPlayConfigNotifier : public Notifier<AirPlayConfig> {
public:
    AirPlayConfig build() override;

    QCoro::Task<void> saveConfig(AirPlayConfig config);
    // Nothing at all, not even a write, when the value is unchanged.
    QCoro::Task<void> setAutoPushEnabled(bool enabled);
    QCoro::Task<void> setSelectedDevice(QString id, QString name);

private:
    // `change` gives the configuration to save from the state at the save's
    // turn, or none for nothing to do.
    QCoro::Task<void> save(std::function<std::optional<AirPlayConfig>(const AirPlayConfig&)> change);

    AsyncSerialQueue m_saves;
};

// Saves run one after another, as AirPlay's do.
class LocalOutputConfigNotifier : public Notifier<LocalOutputConfig> {
public:
    LocalOutputConfig build() override;

    // Writes "enabled" and then "auto-push"; then the state.
    QCoro::Task<void> saveConfig(LocalOutputConfig config);
    // Nothing at all, not even a write, when the value is unchanged.
    QCoro::Task<void> setAutoPushEnabled(bool enabled);

private:
    QCoro::Task<void> save(std::function<std::optional<LocalOutputConfig>(const LocalOutputConfig&)> change);

    AsyncSerialQueue m_saves;
};

extern const NotifierProvider<XiaoAiConfigNotifier> xiaoAiConfigProvider;
extern const NotifierProvider<AirPlayConfigNotifier> airPlayConfigProvider;
extern const NotifierProvider<LocalOutputConfigNotifier> localOutputConfigProvider;

} // namespace velorune
