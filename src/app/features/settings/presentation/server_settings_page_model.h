#pragma once

#include "core/config/server_config.h"
#include "core/widgets/view_model.h"
#include "features/preferences/domain/player_preferences.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velorune {

template<class T>
class AsyncValue;
struct AuthState;
struct LyricsOverlayCapability;
struct PlaybackCacheState;
struct PlaybackTranscodingSettings;

// The settings page: every player preference it edits goes through one
// setter of the preferences controller, and every failed write is logged and
// shown as the page's one failure message (the control then shows the stored
// value again). Three desktop lyrics values keep a local copy that restyles
// the overlay as the user changes them; the lock switch moves the overlay
// before the preference is written.
class ServerSettingsPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool configLoading READ configLoading NOTIFY configChanged)
    Q_PROPERTY(QString configError READ configError NOTIFY configChanged)
    Q_PROPERTY(bool isFnos READ isFnos NOTIFY configChanged)
    Q_PROPERTY(QString connectionLabel READ connectionLabel NOTIFY configChanged)
    Q_PROPERTY(bool preferencesLoading READ preferencesLoading NOTIFY preferencesChanged)
    Q_PROPERTY(QString preferencesError READ preferencesError NOTIFY preferencesChanged)
    // Every preference by its field name: flags, numbers, enums by name,
    // colours as numbers.
    Q_PROPERTY(QVariantMap preferences READ preferences NOTIFY preferencesChanged)
    Q_PROPERTY(double desktopOpacity READ desktopOpacity NOTIFY localCopiesChanged)
    Q_PROPERTY(double desktopColor READ desktopColor NOTIFY localCopiesChanged)
    Q_PROPERTY(QString desktopAlignment READ desktopAlignment NOTIFY localCopiesChanged)
    Q_PROPERTY(bool aboutViewed READ aboutViewed NOTIFY aboutViewedChanged)
    Q_PROPERTY(bool transcodingAvailable READ transcodingAvailable NOTIFY transcodingChanged)
    Q_PROPERTY(QString lanStrategy READ lanStrategy NOTIFY transcodingChanged)
    Q_PROPERTY(QString wanStrategy READ wanStrategy NOTIFY transcodingChanged)
    Q_PROPERTY(QString strmStrategy READ strmStrategy NOTIFY transcodingChanged)
    Q_PROPERTY(QString transcodingFormat READ transcodingFormat NOTIFY transcodingChanged)
    Q_PROPERTY(QString bitrate READ bitrate NOTIFY transcodingChanged)
    // "loading", "error" or "ready".
    Q_PROPERTY(QString capabilityState READ capabilityState NOTIFY capabilityChanged)
    Q_PROPERTY(QString capabilityError READ capabilityError NOTIFY capabilityChanged)
    Q_PROPERTY(QString capabilityNotes READ capabilityNotes NOTIFY capabilityChanged)
    Q_PROPERTY(QStringList capabilityLabels READ capabilityLabels NOTIFY capabilityChanged)
    Q_PROPERTY(QStringList capabilityValues READ capabilityValues NOTIFY capabilityChanged)
    Q_PROPERTY(bool lockSupported READ lockSupported NOTIFY capabilityChanged)
    // The playback storage card: the two automatic switches (off while
    // loading or failed) and the playback cache ("loading", "error", "ready").
    Q_PROPERTY(bool autoDownloadPlayback READ autoDownloadPlayback NOTIFY storageChanged)
    Q_PROPERTY(bool autoCachePlayback READ autoCachePlayback NOTIFY storageChanged)
    Q_PROPERTY(QString cacheState READ cacheState NOTIFY storageChanged)
    Q_PROPERTY(QString cacheError READ cacheError NOTIFY storageChanged)
    Q_PROPERTY(bool cacheReady READ cacheReady NOTIFY storageChanged)
    Q_PROPERTY(double cacheQuotaBytes READ cacheQuotaBytes NOTIFY storageChanged)
    Q_PROPERTY(double cacheUsedBytes READ cacheUsedBytes NOTIFY storageChanged)

public:
    explicit ServerSettingsPageModel(QObject* parent = nullptr);
    ~ServerSettingsPageModel() override;

    bool configLoading() const { return m_configLoading; }
    QString configError() const { return m_configError; }
    bool isFnos() const { return m_config && m_config->isFnos(); }
    QString connectionLabel() const;
    bool preferencesLoading() const { return m_preferencesLoading; }
    QString preferencesError() const { return m_preferencesError; }
    QVariantMap preferences() const { return m_preferenceMap; }
    double desktopOpacity() const { return m_desktopOpacity; }
    double desktopColor() const { return double(m_desktopColor); }
    QString desktopAlignment() const { return toName(m_desktopAlignment); }
    bool aboutViewed() const { return m_aboutViewed; }
    bool transcodingAvailable() const { return m_transcodingAvailable; }
    QString lanStrategy() const;
    QString wanStrategy() const;
    QString strmStrategy() const;
    QString transcodingFormat() const;
    QString bitrate() const;
    QString capabilityState() const { return m_capabilityState; }
    QString capabilityError() const { return m_capabilityError; }
    QString capabilityNotes() const;
    QStringList capabilityLabels() const;
    QStringList capabilityValues() const;
    bool lockSupported() const;
    bool autoDownloadPlayback() const { return m_autoDownload; }
    bool autoCachePlayback() const { return m_autoCache; }
    QString cacheState() const { return m_cacheState; }
    QString cacheError() const { return m_cacheError; }
    bool cacheReady() const;
    double cacheQuotaBytes() const;
    double cacheUsedBytes() const;

    // One preference by its field name, through its setter.
    Q_INVOKABLE void setPreference(const QString& name, const QVariant& value);
    // The desktop values with a local copy: written, then the overlay restyled.
    Q_INVOKABLE void setDesktopOpacity(double value);
    Q_INVOKABLE void setDesktopColor(double argb);
    Q_INVOKABLE void setDesktopAlignment(const QString& alignment);
    Q_INVOKABLE void setDesktopLocked(bool locked);
    // The font size two points up (+1) or down (-1).
    Q_INVOKABLE void stepFontSize(bool desktop, int direction);
    Q_INVOKABLE void setRenderMode(const QString& mode);
    // One transcoding field ("lanStrategy", "wanStrategy", "strmStrategy",
    // "format") by its value's name.
    Q_INVOKABLE void setTranscoding(const QString& field, const QString& value);
    // False (nothing saved) for a bitrate that is not 32k-512k.
    Q_INVOKABLE bool submitBitrate(const QString& text);
    Q_INVOKABLE void setAutoDownloadPlayback(bool enabled);
    Q_INVOKABLE void setAutoCachePlayback(bool enabled);
    // The quota the slider was released at (or stepped to by key).
    Q_INVOKABLE void setCacheQuota(double bytes);
    Q_INVOKABLE void clearCache();
    Q_INVOKABLE void openAccount();
    Q_INVOKABLE void openAbout();
    Q_INVOKABLE void openSupport();

Q_SIGNALS:
    void configChanged();
    void preferencesChanged();
    void localCopiesChanged();
    void aboutViewedChanged();
    void transcodingChanged();
    void capabilityChanged();
    void storageChanged();
    void messageRequested(const QString& text);

protected:
    void onAttached() override;

private:
    void showConfig(const AsyncValue<ServerConfig>& value);
    void showPreferences(const AsyncValue<PlayerPreferences>& value);
    void showAuth(const AsyncValue<AuthState>& value);
    void showTranscoding(const AsyncValue<PlaybackTranscodingSettings>& value);
    void showCapability(const AsyncValue<LyricsOverlayCapability>& value);
    void showCache(const AsyncValue<PlaybackCacheState>& value);
    void push(const QString& location);
    // The stored preferences, or the defaults while none are loaded.
    PlayerPreferences stored() const;

    // Waits for one write; a failure is logged and shown. True on success.
    QCoro::Task<bool> savePreference(QCoro::Task<void> write);
    QCoro::Task<void> runSave(QCoro::Task<void> write);
    QCoro::Task<void> persistDesktopStyle(QCoro::Task<void> write);
    QCoro::Task<void> applyDesktopStyle(std::optional<double> fontSize = std::nullopt);
    QCoro::Task<void> desktopFontSizeTask(double size);
    QCoro::Task<void> lockTask(bool locked);
    QCoro::Task<void> transcodingTask(PlaybackTranscodingSettings settings);
    QCoro::Task<void> aboutTask();
    QCoro::Task<void> storageTask(QCoro::Task<void> write);
    QCoro::Task<void> clearCacheTask();

    bool m_configLoading = true;
    QString m_configError;
    std::optional<ServerConfig> m_config;
    bool m_preferencesLoading = true;
    QString m_preferencesError;
    std::optional<PlayerPreferences> m_preferences;
    QVariantMap m_preferenceMap;
    // The local copies and the given values they last followed.
    double m_desktopOpacity = PlayerPreferences().desktopLyricsBackgroundOpacity;
    qint64 m_desktopColor = PlayerPreferences().lyricsColorArgb;
    LyricsAlignment m_desktopAlignment = PlayerPreferences().desktopLyricsAlignment;
    std::optional<PlayerPreferences> m_given;
    bool m_aboutViewed = false;
    bool m_transcodingAvailable = true;
    std::shared_ptr<PlaybackTranscodingSettings> m_transcoding;
    QString m_capabilityState = QStringLiteral("loading");
    QString m_capabilityError;
    std::shared_ptr<LyricsOverlayCapability> m_capability;
    bool m_autoDownload = false;
    bool m_autoCache = false;
    QString m_cacheState = QStringLiteral("loading");
    QString m_cacheError;
    std::shared_ptr<PlaybackCacheState> m_cache;
};

} // namespace velorune
