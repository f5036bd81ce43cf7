#pragma once

// The stored settings of the three outputs that can follow the players.
// Each is read from the preferences when its provider is created (the
// XiaoAi speaker again for another signed-in user) and written back by a
// save, after which the state is the saved configuration.

#include "core/state/notifier.h"
#include "features/output_devices/domain/output_device_configs.h"

#include <QCoro/QCoroTask>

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

class AirPlayConfigNotifier : public Notifier<AirPlayConfig> {
public:
    AirPlayConfig build() override;

    QCoro::Task<void> saveConfig(AirPlayConfig config);
    QCoro::Task<void> setAutoPushEnabled(bool enabled);
    QCoro::Task<void> setSelectedDevice(QString id, QString name);
};

class LocalOutputConfigNotifier : public Notifier<LocalOutputConfig> {
public:
    LocalOutputConfig build() override;

    QCoro::Task<void> saveConfig(LocalOutputConfig config);
    QCoro::Task<void> setAutoPushEnabled(bool enabled);
};

extern const NotifierProvider<XiaoAiConfigNotifier> xiaoAiConfigProvider;
extern const NotifierProvider<AirPlayConfigNotifier> airPlayConfigProvider;
extern const NotifierProvider<LocalOutputConfigNotifier> localOutputConfigProvider;

} // namespace velorune
