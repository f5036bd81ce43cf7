/*
 * Works out when a sleep timer ends, formats its countdown and clock texts, and starts or cancels
 * it for the sheet. The free functions take their "now" as an argument and keep no state. The
 * model attaches to one of two timer controllers, listens to its state signal and passes every
 * change on as a single timerChanged. Its getters read the controller's state at the moment they
 * are called, so nothing is cached here. Start calls check the input first, then hand a duration
 * or a deadline to the controller and turn a refusal into text.
 */
#include "features/player/presentation/queue/sleep_timer_model.h"

#include "core/util/errors.h"
#include "features/audiobooks/application/audiobook_sleep_timer.h"
#include "features/playback/application/sleep_timer_controller.h"
#include "features/playback/application/sleep_timer_provider.h"
#include "features/player/presentation/queue/queue_rules.h"
#include "l10n/app_localizations.h"

#include <limits>

namespace velorune {

// ---- rules -----------------------------------------------------------------

QString formatSleepTimerRemaining(std::chrono::microseconds remaining)
{
    // Whole seconds only, and a countdown that has run past its end shows as 0:00 instead of a
    // negative time.
    const qint64 total = std::max<qint64>(0, std::chrono::duration_cast<std::chrono::seconds>(remaining).count());
    const qint64 hours = total / 3600;
    const qint64 minutes = total / 60 % 60;
    const qint64 seconds = total % 60;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    // 65 seconds give "1:05"; 3725 seconds give 1 hour, 62 % 60 = 2 minutes and 5 seconds, so
    // "1:02:05". Only the leading part goes unpadded.
    if (hours == 0)
        return QString::number(minutes) + u':' + two(seconds);
    return QString::number(hours) + u':' + two(minutes) + u':' + two(seconds);
}

// The comparison is strict: asked for 07:05 at exactly 07:05:00, the answer is tomorrow, so the
// timer never gets a deadline that is already reached.
QDateTime sleepTimerNextEndAt(const QDateTime& now, int hour, int minute)
{
    const QTime time(hour, minute);
    QDateTime end = now;
    end.setTime(time);
    if (end > now)
        return end;
    // Tomorrow at the same wall time (not 24 hours later: a day across a
    // daylight-saving change is 23 or 25 hours long).
    end = now;
    // The date steps by calendar day, which also carries it over the end of a month or year.
    end.setDate(now.date().addDays(1));
    end.setTime(time);
    return end;
}

QString sleepTimerClockText(int hour, int minute)
{
    return QStringLiteral("%1:%2").arg(hour, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0'));
}

QString sleepTimerEndHint(const QDateTime& now, int hour, int minute, const AppLocalizations& l10n)
{
    const QDateTime end = sleepTimerNextEndAt(now, hour, minute);
    const qint64 seconds = (end.toMSecsSinceEpoch() - now.toMSecsSinceEpoch()) / 1000;
    // Rounds up to a full minute, so the hint does not promise less time than is left: from
    // 22:10:30 to 23:00 are 2970 seconds, (2970 + 59) / 60 = 50 minutes.
    const qint64 totalMinutes = (seconds + 59) / 60;
    const qint64 h = totalMinutes / 60;
    const qint64 m = totalMinutes % 60;
    // Comparing the day of the month is enough because the end lies at most one calendar day
    // ahead: 31 January and 1 February differ as 31 and 1.
    const bool tomorrow = end.date().day() != now.date().day();
    // Taken from the calculated end and not from the arguments, so the clock text and the span
    // describe the same moment.
    const QString clock = sleepTimerClockText(end.time().hour(), end.time().minute());
    const QString span = h == 0 ? l10n.text(u"sleepTimer.spanMinutes").arg(m)
        : m == 0                ? l10n.text(u"sleepTimer.spanHours").arg(h)
                                : l10n.text(u"sleepTimer.spanHoursMinutes").arg(h).arg(m);
    // Both values go in with one arg call, so a percent sign inside the first is not taken for a
    // placeholder of the second.
    return l10n.text(tomorrow ? u"sleepTimer.endHintTomorrow" : u"sleepTimer.endHint").arg(clock, span);
}

// ---- model -----------------------------------------------------------------

const Provider<SleepTimerWallClock> sleepTimerWallClockProvider(
    QStringLiteral("sleepTimerWallClockProvider"),
    [](Ref&) -> SleepTimerWallClock { return [] { return QDateTime::currentDateTime(); }; });

namespace {

QString durationError()
{
    return AppLocalizations::of().text(u"sleepTimer.durationError");
}

SleepTimerStopMode stopModeOf(bool afterCurrentTrack)
{
    return afterCurrentTrack ? SleepTimerStopMode::afterCurrentTrack : SleepTimerStopMode::immediately;
}

// Goes through milliseconds since the epoch, which are the same in every time zone, so the wall
// clock's zone no longer matters to the controller.
SleepTimerTimePoint timePointOf(const QDateTime& moment)
{
    return SleepTimerTimePoint(std::chrono::duration_cast<SleepTimerTimePoint::duration>(
        std::chrono::milliseconds(moment.toMSecsSinceEpoch())));
}

} // namespace

SleepTimerModel::SleepTimerModel(QObject* parent)
    : ViewModel(parent)
{
}

SleepTimerModel::~SleepTimerModel()
{
    // The base class would drop the connection too, but only after this class's members are gone.
    disconnect(m_connection);
}

void SleepTimerModel::onAttached()
{
    const auto onChange = [this](const std::shared_ptr<SleepTimerController>& next) { follow(next); };
    // watch gives the present controller, which is followed at once; the callback delivers later
    // replacements. The choice between the two providers is made here, once.
    follow(m_audiobook ? ref().watch(audiobookSleepTimerControllerProvider, onChange)
                       : ref().watch(sleepTimerControllerProvider, onChange));
}

void SleepTimerModel::setAudiobook(bool audiobook)
{
    if (audiobook == m_audiobook)
        return;
    m_audiobook = audiobook;
    Q_EMIT timerChanged();
}

void SleepTimerModel::follow(std::shared_ptr<SleepTimerController> timer)
{
    // The same controller again must not be connected a second time, or each state change would
    // signal twice.
    if (timer == m_timer)
        return;
    // The old controller may live on elsewhere; without this its changes would still reach the
    // model. A null replacement leaves nothing connected, and the getters then report an inactive
    // timer.
    disconnect(m_connection);
    m_timer = std::move(timer);
    if (m_timer)
        m_connection = connect(m_timer.get(), &SleepTimerController::stateChanged, this, &SleepTimerModel::timerChanged);
    Q_EMIT timerChanged();
}

bool SleepTimerModel::active() const
{
    return m_timer && m_timer->state()->isActive();
}

bool SleepTimerModel::waiting() const
{
    return m_timer && m_timer->state()->isWaitingForTrackEnd;
}

bool SleepTimerModel::afterCurrentTrack() const
{
    return m_timer && m_timer->state()->stopMode == SleepTimerStopMode::afterCurrentTrack;
}

QString SleepTimerModel::remaining() const
{
    return formatSleepTimerRemaining(m_timer ? m_timer->state()->remaining : std::chrono::microseconds(0));
}

QDateTime SleepTimerModel::now() const
{
    if (isAttached()) {
        // Before the model is attached, or when the provider holds an empty function, the system
        // clock is used.
        if (const SleepTimerWallClock clock = ref().read(sleepTimerWallClockProvider))
            return clock();
    }
    return QDateTime::currentDateTime();
}

QString SleepTimerModel::startFor(int presetMinutes, const QString& customMinutes, bool afterCurrentTrack)
{
    if (!m_timer)
        return durationError();
    qint64 minutes = presetMinutes;
    // A preset above 0 wins and the text is ignored; otherwise " 45 " reads as 45, while an empty
    // text or "4x" ends in the error text.
    if (presetMinutes <= 0) {
        bool ok = false;
        minutes = customMinutes.trimmed().toLongLong(&ok, 10);
        if (!ok)
            return durationError();
    }
    if (minutes <= 0)
        return durationError();
    // A deadline past what the clock can hold is refused like the engine
    // refuses a duration of nothing (minutes of that size would wrap around).
    const auto headroom = SleepTimerTimePoint::max() - std::chrono::system_clock::now();
    // Keeps at least a minute of room below the largest time point. The comparison is done in
    // minutes, before the number is converted to the clock's finer unit.
    if (minutes >= std::chrono::duration_cast<std::chrono::minutes>(headroom).count() - 1)
        return durationError();
    try {
        m_timer->startFor(std::chrono::minutes(minutes), stopModeOf(afterCurrentTrack));
    } catch (const ArgumentError&) {
        return durationError();
    }
    return {};
}

QString SleepTimerModel::startUntil(int hour, int minute, bool afterCurrentTrack)
{
    // Checked before the timer, so a missing or impossible time gets its own message, and the date
    // arithmetic only sees valid clock times.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return AppLocalizations::of().text(u"sleepTimer.selectEndTime");
    if (!m_timer)
        return durationError();
    try {
        m_timer->startUntil(timePointOf(sleepTimerNextEndAt(now(), hour, minute)), stopModeOf(afterCurrentTrack));
    } catch (const ArgumentError&) {
        return durationError();
    }
    return {};
}

void SleepTimerModel::cancel()
{
    if (m_timer)
        m_timer->cancel();
}

int SleepTimerModel::defaultEndMinuteOfDay() const
{
    // Adding to the full date and time lets it pass midnight: 23:45 becomes 00:15, which is minute
    // 15.
    const QTime time = now().addSecs(1800).time();
    return time.hour() * 60 + time.minute();
}

QString SleepTimerModel::endTimeHint(int hour, int minute) const
{
    return sleepTimerEndHint(now(), hour, minute);
}

QString SleepTimerModel::clockText(int hour, int minute) const
{
    return sleepTimerClockText(hour, minute);
}

} // namespace velorune
