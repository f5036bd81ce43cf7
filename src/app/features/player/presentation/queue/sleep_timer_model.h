#pragma once

#include "core/state/provider.h"
#include "core/widgets/view_model.h"

#include <QDateTime>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace velorune {

class SleepTimerController;

// The local wall clock the sleep timer sheet reads "now" from (tests set one
// in a chosen time zone).
using SleepTimerWallClock = std::function<QDateTime()>;
extern const Provider<SleepTimerWallClock> sleepTimerWallClockProvider;

// The sleep timer button and sheet over the music player's timer (the
// audiobook player's with `audiobook` set): whether a timer is active, its
// countdown, and starting and cancelling it. Start calls answer the error
// text to show, or "" once the timer runs.
class SleepTimerModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool active READ active NOTIFY timerChanged)
    Q_PROPERTY(bool waiting READ waiting NOTIFY timerChanged)
    // The running timer pauses after the current track.
    Q_PROPERTY(bool afterCurrentTrack READ afterCurrentTrack NOTIFY timerChanged)
    // "29:59"; redrawn with every countdown tick.
    Q_PROPERTY(QString remaining READ remaining NOTIFY timerChanged)
    // Set where the model is declared; it is not followed afterwards.
    Q_PROPERTY(bool audiobook READ audiobook WRITE setAudiobook NOTIFY timerChanged)

public:
    explicit SleepTimerModel(QObject* parent = nullptr);
    ~SleepTimerModel() override;

    bool active() const;
    bool waiting() const;
    bool afterCurrentTrack() const;
    QString remaining() const;
    bool audiobook() const { return m_audiobook; }
    void setAudiobook(bool audiobook);

    // `presetMinutes` 0 reads the custom field's text.
    Q_INVOKABLE QString startFor(int presetMinutes, const QString& customMinutes, bool afterCurrentTrack);
    Q_INVOKABLE QString startUntil(int hour, int minute, bool afterCurrentTrack);
    Q_INVOKABLE void cancel();
    // Half an hour from now, as minutes since midnight (seconds dropped).
    Q_INVOKABLE int defaultEndMinuteOfDay() const;
    Q_INVOKABLE QString endTimeHint(int hour, int minute) const;
    Q_INVOKABLE QString clockText(int hour, int minute) const;

Q_SIGNALS:
    void timerChanged();

protected:
    void onAttached() override;

private:
    void follow(std::shared_ptr<SleepTimerController> timer);
    QDateTime now() const;

    std::shared_ptr<SleepTimerController> m_timer;
    bool m_audiobook = false;
    QMetaObject::Connection m_connection;
};

} // namespace velorune
