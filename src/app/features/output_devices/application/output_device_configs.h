#pragma once

// The stored settings of the three outputs that can follow the players.
// Each is read from the preferences when its provider is created (the
// XiaoAi speaker again for another signed-in user) and written back by a
// save, after which the state is the saved configuration.

#include "core/async/serial_queue.h"
#include "core/async/shared_outcome.h"
#include "core/state/notifier.h"
#include "features/output_devices/domain/output_device_configs.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace velorune {

// The stored settings are read when the provider is built, again (at once,
// from the preferences) for another signed-in user or another server; the
// token, shared by every account, is read once from the secure storage.
// Until that read has ended the configuration counts as not loaded: nothing
// is saved and nothing asks the bridge. Saves run one after another, each on
// the state the previous one left, writing its keys together; the token
// only when it differs from the one held.
class XiaoAiConfigNotifier : public Notifier<XiaoAiConfig> {
public:
    XiaoAiConfig build() override;

    // The speaker choice is kept per user name (under keys of their own
    // while nobody is signed in); the other settings are shared by every
    // account. Then the speaker list and the status are read again.
    QCoro::Task<void> saveConfig(XiaoAiConfig config);
    // Nothing at all, not even a write, when the value is unchanged.
    QCoro::Task<void> setAutoPushEnabled(bool enabled);
    // No id forgets the choice (the bridge's default speaker then); no
    // name keeps the stored one. Nothing when unchanged.
    QCoro::Task<void> setSelectedDevice(std::optional<QString> id, std::optional<QString> name);
    // `change` gives the configuration to save from the state at the save's
    // turn, or none for nothing to do.
    QCoro::Task<void> save(std::function<std::optional<XiaoAiConfig>(const XiaoAiConfig&)> change);
    // The bridge's health for these connection settings; changes nothing.
    QCoro::Task<bool> testConnection(QString baseUrl, QString token, bool useServerProxy);

    bool isLoaded() const { return m_loaded.isSettled(); }
    // Ends once the stored settings have been read (at once when they have).
    QCoro::Task<void> whenLoaded() const;

private:
    QCoro::Task<void> loadToken();
    QCoro::Task<void> write(XiaoAiConfig next);

    AsyncSerialQueue m_saves;
    SharedOutcome<void> m_loaded;
    bool m_tokenRead = false;
    // The token the secure storage holds, as far as this notifier knows.
    QString m_heldToken;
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
