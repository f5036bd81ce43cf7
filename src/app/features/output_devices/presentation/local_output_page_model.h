#pragma once

#include "core/widgets/view_model.h"
#include "features/output_devices/domain/local_output_status.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velorune {

// The local output page: the last status the app holds (the previous one
// stays while a refresh runs; none before the first), the auto-push switch,
// the music queue's length, and the page's actions with their busy flags.
// Messages go out through messageRequested.
class LocalOutputPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool online READ online NOTIFY statusChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY statusChanged)
    Q_PROPERTY(int volume READ volume NOTIFY statusChanged)
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY statusChanged)
    Q_PROPERTY(QString cardLine READ cardLine NOTIFY statusChanged)
    Q_PROPERTY(QString nowPlayingTitle READ nowPlayingTitle NOTIFY statusChanged)
    Q_PROPERTY(QString nowPlayingSubtitle READ nowPlayingSubtitle NOTIFY statusChanged)
    // The settings dialog's lines; the play-state line is "" without a state.
    Q_PROPERTY(QString deviceLine READ deviceLine NOTIFY statusChanged)
    Q_PROPERTY(QString serviceLine READ serviceLine NOTIFY statusChanged)
    Q_PROPERTY(QString playStateLine READ playStateLine NOTIFY statusChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY statusChanged)
    Q_PROPERTY(bool autoPushEnabled READ autoPushEnabled NOTIFY autoPushEnabledChanged)
    Q_PROPERTY(int queueLength READ queueLength NOTIFY queueLengthChanged)
    Q_PROPERTY(bool testing READ testing NOTIFY busyChanged)
    Q_PROPERTY(bool searching READ searching NOTIFY busyChanged)
    Q_PROPERTY(bool pushing READ pushing NOTIFY busyChanged)
    Q_PROPERTY(QString repositoryUrl READ repositoryUrl CONSTANT)

public:
    explicit LocalOutputPageModel(QObject* parent = nullptr);
    ~LocalOutputPageModel() override;

    bool online() const { return m_status && m_status->serviceOnline; }
    bool playing() const { return m_status && m_status->isPlaying(); }
    int volume() const { return m_status ? m_status->volume : LocalOutputStatus::defaultVolume; }
    QString badgeText() const;
    QString cardLine() const;
    QString nowPlayingTitle() const;
    QString nowPlayingSubtitle() const;
    QString deviceLine() const;
    QString serviceLine() const;
    QString playStateLine() const;
    bool refreshing() const { return m_refreshing; }
    bool autoPushEnabled() const { return m_autoPushEnabled; }
    int queueLength() const { return m_queueLength; }
    bool testing() const { return m_testing; }
    bool searching() const { return m_searching; }
    bool pushing() const { return m_pushing; }
    QString repositoryUrl() const;

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void setAutoPushEnabled(bool enabled);
    // "previous", "next", "pause", "resume" or "stop"; nothing is shown.
    Q_INVOKABLE void control(const QString& action);
    // A failure is shown, and volumeRefused brings the slider back to what
    // the output plays.
    Q_INVOKABLE void setVolume(int volume);
    Q_INVOKABLE void testSound();
    // Nothing for a blank text.
    Q_INVOKABLE void searchAndPlay(const QString& text);
    Q_INVOKABLE void pushQueue();

    // The same, for tests to wait on.
    QCoro::Task<void> refreshAndWait();
    QCoro::Task<void> testSoundAndWait();
    QCoro::Task<void> searchAndPlayAndWait(QString text);
    QCoro::Task<void> pushQueueAndWait();
    QCoro::Task<void> setVolumeAndWait(int volume);

Q_SIGNALS:
    // A volume the output did not take: the slider shows `volume` again.
    void volumeRefused();
    void statusChanged();
    void autoPushEnabledChanged();
    void queueLengthChanged();
    void busyChanged();
    // A transient message; `error` in the error colours.
    void messageRequested(const QString& text, int milliseconds, bool error);

protected:
    void onAttached() override;

private:
    void setFlag(bool& flag, bool value);
    void show(const QString& text, int milliseconds, bool error);

    std::optional<LocalOutputStatus> m_status;
    bool m_refreshing = false;
    bool m_autoPushEnabled = false;
    int m_queueLength = 0;
    bool m_testing = false;
    bool m_searching = false;
    bool m_pushing = false;
};

} // namespace velorune
