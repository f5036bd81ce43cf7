/*
 * Holds at most one open sheet request and lets its opener wait until the sheet is closed. show()
 * stores the request, emits requested() and suspends on a shared outcome; finish() clears the
 * request, completes that outcome and emits finished(). The free functions fill in a request and
 * wait on show(), while the last two turn a duration and the watched device states into what the
 * sheet displays.
 */
#include "features/output_devices/presentation/cast_device_sheet.h"

#include "core/state/ref.h"

namespace velorune {

QCoro::Task<void> CastDeviceSheetRequests::show(CastSheetRequest request)
{
    // Closing the earlier sheet completes its outcome before m_closed is replaced below; otherwise
    // its opener would wait forever.
    if (m_current)
        finish();
    m_current = std::move(request);
    m_closed = SharedOutcome<void>();
    // The copy ties this wait to its own sheet, since a later show() puts a new outcome into
    // m_closed while this one is suspended.
    const SharedOutcome<void> closed = m_closed;
    Q_EMIT requested();
    co_await closed.wait();
}

void CastDeviceSheetRequests::update(CastSheetRequest request)
{
    if (!m_current)
        return;
    m_current = std::move(request);
    Q_EMIT updated();
}

void CastDeviceSheetRequests::finish()
{
    if (!m_current)
        return;
    // With the request cleared first, a slot of finished() finds current() empty, and a repeated
    // finish() returns early.
    m_current.reset();
    SharedOutcome<void> closed = m_closed;
    closed.setValue();
    Q_EMIT finished();
}

const Provider<std::shared_ptr<CastDeviceSheetRequests>> castDeviceSheetRequestsProvider(
    QStringLiteral("castDeviceSheetRequestsProvider"), [](Ref&) { return std::make_shared<CastDeviceSheetRequests>(); });

QCoro::Task<void> showCastDeviceSheet(const Ref& ref, std::optional<Track> track, std::optional<QList<Track>> queue,
                                      int queueIndex)
{
    return showCastDeviceSheet(ref.read(castDeviceSheetRequestsProvider), std::move(track), std::move(queue),
                               queueIndex);
}

QCoro::Task<void> showCastDeviceSheet(std::shared_ptr<CastDeviceSheetRequests> requests, std::optional<Track> track,
                                      std::optional<QList<Track>> queue, int queueIndex)
{
    CastSheetRequest request;
    request.track = std::move(track);
    request.queue = std::move(queue);
    request.queueIndex = queueIndex;
    auto showing = requests->show(std::move(request));
    co_await showing;
}

QCoro::Task<void> showCastDeviceSheet(std::shared_ptr<CastDeviceSheetRequests> requests, CastSheetRequest request)
{
    auto showing = requests->show(std::move(request));
    co_await showing;
}

QString formatCastDuration(qint64 milliseconds)
{
    if (milliseconds <= 0)
        return QStringLiteral("0:00");
    // Fractions of a second are dropped. 3725000 ms gives 3725 s, 1 hour, 125 / 60 = 2 minutes and
    // 5 seconds, so "1:02:05".
    const qint64 seconds = milliseconds / 1000;
    const qint64 hours = milliseconds / 3600000;
    const qint64 minutes = (seconds % 3600) / 60;
    const qint64 rest = seconds % 60;
    const QString secondsText = QStringLiteral("%1").arg(rest, 2, 10, QLatin1Char('0'));
    if (hours < 1)
        return QString::number(minutes) + QLatin1Char(':') + secondsText;
    return QString::number(hours) + QLatin1Char(':') + QStringLiteral("%1").arg(minutes, 2, 10, QLatin1Char('0'))
        + QLatin1Char(':') + secondsText;
}

CastSheetSections castSheetSections(const CastSheetInputs& in)
{
    CastSheetSections out;
    out.remoteCard = in.remoteActive;
    out.localOutput = in.localOutputOnline || in.localOutputPlaying || in.localOutputAutoPush;
    out.xiaoAi = in.xiaoAiActive || in.xiaoAiAutoPush || (in.xiaoAiConfigured && in.xiaoAiSpeakers > 0);
    out.airPlay = in.airPlayReceivers > 0 || (in.remoteActive && in.remoteIsAirPlay) || in.airPlayAutoPush;
    const bool anyOutput = out.localOutput || out.xiaoAi || out.airPlay;
    // The remote card does not count as an output, so it can appear together with noPlugins.
    out.noPlugins = !anyOutput;
    out.pluginLink = anyOutput;
    return out;
}

} // namespace velorune
