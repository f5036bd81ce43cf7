/*
 * Turns the audiobook player's state into what the full player page shows, through two view-models
 * that watch it separately: one for the book, its skip rules and the page actions, one for the
 * slider, transport and info chips. Stateless functions at the top do the arithmetic and the
 * labels, and the models compare the results with what they hold before they signal. Commands go
 * to the player's notifier, and their effect is shown once a new state arrives. Two things are
 * held locally instead: a slider drag until it is released or dropped, and the saving flag while
 * skip rules are being stored.
 */
#include "features/audiobooks/presentation/audiobook_player_page_model.h"

#include "core/async/detached.h"
#include "core/network/http_failure_text.h"
#include "core/routing/app_router.h"
#include "core/routing/router_provider.h"
#include "core/widgets/app_scope.h"
#include "features/audiobooks/application/audiobook_caches.h"
#include "features/audiobooks/application/audiobook_mode.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "features/audiobooks/data/audiobook_api.h"
#include "features/audiobooks/domain/audiobook_chapter_track.h"
#include "features/audiobooks/domain/audiobook_duration.h"
#include "features/audiobooks/presentation/audiobook_player_bar_model.h"
#include "features/output_devices/presentation/cast_device_sheet.h"
#include "features/preferences/application/player_preferences_providers.h"

#include <algorithm>
#include <cmath>

namespace velorune {

CastSheetRequest audiobookCastRequest(const AudiobookPlaybackState& state)
{
    // This also turns away a book without chapters, as no index passes both bounds. The clamp and
    // the at() calls below can therefore count on at least one track.
    if (!state.detail || state.chapterIndex < 0 || state.chapterIndex >= state.detail->chapters.size())
        return {};
    const AudiobookDetail& detail = *state.detail;
    CastSheetRequest request;
    request.queue.emplace();
    for (qsizetype i = 0; i < detail.chapters.size(); ++i) {
        // The queue and queueStartsMs grow together, one entry per chapter, so the same index
        // means the same chapter in both. Leaving a chapter out of one of them would shift the
        // start positions.
        AudiobookChapterCast cast = audiobookChapterCast(detail, i);
        request.queue->append(std::move(cast.track));
        request.queueStartsMs.append(cast.startMs);
    }
    request.queueIndex = std::clamp(state.chapterIndex, 0, int(request.queue->size()) - 1);
    request.track = request.queue->at(request.queueIndex);
    request.trackStartMs = request.queueStartsMs.at(request.queueIndex);
    return request;
}

namespace {

qint64 pageMs(std::chrono::microseconds value)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(value).count();
}

int weightOf(double share)
{
    // Shares become thousandths: 0.025 gives 25. A share such as 0.0003 would round to 0 and
    // vanish from the band, so the result is raised to 1.
    return std::max(1, int(std::llround(share * 1000)));
}

std::shared_ptr<AudiobookPlayerController> playerOf(const ViewModelRef& ref)
{
    return ref.read(audiobookPlayerProvider.notifier());
}

} // namespace

// ---- rules -----------------------------------------------------------------

AudiobookSliderView audiobookSliderView(std::optional<double> dragValue, qint64 positionMs, qint64 lengthMs,
                                        qint64 bufferMs)
{
    AudiobookSliderView view;
    // A maximum of at least 1 keeps the range from being empty when the length is unknown, and
    // keeps the clamps below valid, as std::clamp needs its upper bound not to be under the lower
    // one.
    view.maximum = double(std::max<qint64>(lengthMs, 1));
    // While a drag is on, the player's position is ignored, so incoming states do not pull the
    // handle away from the pointer.
    const double raw = dragValue ? *dragValue : double(std::clamp<qint64>(positionMs, 0, std::max<qint64>(lengthMs, 0)));
    view.value = std::clamp(raw, 0.0, view.maximum);
    // A drag can run ahead of what is loaded. With a length of 60000, a drag at 40000 and 30000
    // buffered, the buffer is reported as 40000.
    view.buffer = std::max(std::clamp(double(bufferMs), 0.0, view.maximum), view.value);
    view.enabled = lengthMs > 0;
    return view;
}

qint64 audiobookSliderSeekTarget(double value, qint64 lengthMs)
{
    // The upper bound is held at 0 or more, so a missing length yields 0 whatever the value.
    // Within a 60000 ms chapter, 1234.6 becomes 1235.
    return std::llround(std::clamp(value, 0.0, double(std::max<qint64>(lengthMs, 0))));
}

AudiobookSkipMarks audiobookSkipMarks(qint64 introMs, qint64 outroMs, qint64 lengthMs)
{
    const double whole = double(std::max<qint64>(lengthMs, 1));
    // Capping each side at 0.4 leaves the middle at least about 0.2, so the subtraction below
    // cannot turn negative even when the two skips together exceed the chapter.
    const double intro = std::clamp(double(introMs) / whole, 0.0, 0.4);
    const double outro = std::clamp(double(outroMs) / whole, 0.0, 0.4);
    AudiobookSkipMarks marks;
    marks.shown = intro > 0 || outro > 0;
    if (!marks.shown)
        return marks;
    // A side without a skip bypasses weightOf, which would raise its 0 to 1. For example, a 30 s
    // intro and a 15 s outro in a 600 s chapter are shares of 0.05 and 0.025, giving weights 50,
    // 925 and 25.
    marks.intro = intro > 0 ? weightOf(intro) : 0;
    marks.middle = weightOf(1 - intro - outro);
    marks.outro = outro > 0 ? weightOf(outro) : 0;
    return marks;
}

QString audiobookRateText(double rate)
{
    // Fifteen significant digits show a rate such as 1.1 without binary rounding noise, and the
    // 'g' format drops trailing zeros: 0.75 stays "0.75" and 1.0 becomes "1".
    QString text = QString::number(rate, 'g', 15);
    // Only plain whole numbers get the ".0". The tests for 'e' and 'n' leave exponent forms, "inf"
    // and "nan" as they are.
    if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'n'))
        text += QStringLiteral(".0");
    return text;
}

AudiobookSkipButtonLabel audiobookSkipButtonLabel(qint64 introMs, qint64 outroMs)
{
    AudiobookSkipButtonLabel label;
    // Division drops part seconds and the lower bound removes negative values, so 1500 ms counts
    // as 1 and 900 ms as 0.
    label.introSeconds = std::max<qint64>(introMs / 1000, 0);
    label.outroSeconds = std::max<qint64>(outroMs / 1000, 0);
    // Both counts are whole seconds by now, so the two tests amount to the same: an outro of 900
    // ms alone leaves the button inactive.
    label.active = label.introSeconds >= 1 || label.outroSeconds > 0;
    if (label.active) {
        // The text stops before the final "s", which is drawn apart, while the name carries it:
        // 30000 and 15000 ms give "跳 30s/15" and "跳 30s/15s".
        label.text = QStringLiteral("跳 %1s/%2").arg(label.introSeconds).arg(label.outroSeconds);
        label.name = label.text + u's';
    } else {
        label.text = QStringLiteral("跳过");
        label.name = label.text;
    }
    return label;
}

// ---- page ------------------------------------------------------------------

AudiobookPlayerPageModel::AudiobookPlayerPageModel(QObject* parent)
    : ViewModel(parent)
{
}

AudiobookPlayerPageModel::~AudiobookPlayerPageModel() = default;

void AudiobookPlayerPageModel::onAttached()
{
    apply(ref().watch(audiobookPlayerProvider, [this](const AudiobookPlaybackState& state) { apply(state); }));
}

// Draws on two sources: the published state for the book and chapter, and the player's notifier
// for the skip rules. The rules are read again with each state, so a change to them reaches the
// page along with the next state that is delivered.
void AudiobookPlayerPageModel::apply(const AudiobookPlaybackState& state)
{
    const AudiobookChapter* chapter = state.currentChapter();
    const bool hasChapter = chapter != nullptr;
    // Here the book's fields depend on the chapter, unlike in the mini player: without a current
    // chapter they are all blank, even if a book is open.
    const QString bookId = hasChapter ? state.detail->book.id : QString();
    const QString bookTitle = hasChapter ? state.detail->book.title : QString();
    const QString coverSource = hasChapter ? state.detail->book.coverSource : QString();
    const QString chapterTitle = hasChapter ? chapter->title : QString();
    const QString counter = hasChapter ? QStringLiteral("第 %1 / %2 章").arg(state.chapterIndex + 1).arg(state.detail->chapters.size())
                                       : QString();
    // The sheet starts from the rules in force, not from what they make of
    // this chapter (none on the last chapter's outro, a cap on a short one):
    // saving would store those for the whole book.
    const BookPlaybackRules rules = playerOf(ref())->skipRulesInForce();
    // The clamp runs on the 64-bit value before it is narrowed to int, so a huge rule cannot wrap.
    // 95500 ms becomes 95 and 900000 ms becomes 600.
    const int intro = int(std::clamp<qint64>(rules.introSkipMs / 1000, 0, 600));
    const int outro = int(std::clamp<qint64>(rules.outroSkipMs / 1000, 0, 600));
    const bool keepFirstIntro = rules.keepFirstIntro;
    // States that only move the position end here without a signal. A new property tied to
    // bookChanged has to join both this test and the assignments below, or a change in it alone
    // would go untold.
    if (hasChapter == m_hasChapter && bookId == m_bookId && bookTitle == m_bookTitle && coverSource == m_coverSource
        && chapterTitle == m_chapterTitle && counter == m_chapterCounter && intro == m_introSeconds
        && outro == m_outroSeconds && keepFirstIntro == m_keepFirstIntro)
        return;
    m_hasChapter = hasChapter;
    m_bookId = bookId;
    m_bookTitle = bookTitle;
    m_coverSource = coverSource;
    m_chapterTitle = chapterTitle;
    m_chapterCounter = counter;
    m_introSeconds = intro;
    m_outroSeconds = outro;
    m_keepFirstIntro = keepFirstIntro;
    Q_EMIT bookChanged();
}

void AudiobookPlayerPageModel::setSaving(bool saving)
{
    if (saving == m_saving)
        return;
    m_saving = saving;
    Q_EMIT savingChanged();
}

void AudiobookPlayerPageModel::handOver()
{
    if (!isAttached())
        return;
    CastSheetRequest request = audiobookCastRequest(ref().read(audiobookPlayerProvider));
    // The request has no track when there is no usable chapter, and the sheet is then not opened
    // at all.
    if (!request.track)
        return;
    runDetached(showCastDeviceSheet(ref().read(castDeviceSheetRequestsProvider), std::move(request)),
                QStringLiteral("audiobook output sheet"));
}

void AudiobookPlayerPageModel::addBookmark()
{
    if (!isAttached())
        return;
    // One copy of the state serves both the message and the bookmark, so they describe the same
    // moment.
    const AudiobookPlaybackState state = ref().read(audiobookPlayerProvider);
    // The text is built before the request starts. It names the position within the chapter,
    // whereas the bookmark stores state.position, the one inside the track.
    const QString message =
        QStringLiteral("已在 ") + formatAudiobookDuration(pageMs(state.chapterPosition())) + QStringLiteral(" 添加书签");
    addAudiobookBookmark(state, ref().read(audiobookApiProvider), liveness(), [this, message](const QString& bookId) {
        ref().invalidate(audiobookBookmarksProvider(bookId));
        if (AppScope* app = scope())
            app->showMessage(message);
    });
}

void AudiobookPlayerPageModel::saveSkipSettings(int introSeconds, int outroSeconds, bool keepFirstIntro,
                                                bool saveAsDefault)
{
    if (!isAttached() || m_saving)
        return;
    // Raised before the work starts, so that a second call made while this one is pending is
    // turned away by the test above.
    setSaving(true);
    const LivenessToken alive = liveness();
    // The seconds are widened before the multiplication, since an int product would overflow from
    // 2147484 seconds on.
    auto saving = playerOf(ref())->updatePlaybackRules(qint64(introSeconds) * 1000, keepFirstIntro,
                                                       qint64(outroSeconds) * 1000, saveAsDefault);
    // The model is passed as a plain pointer together with its token, and all state travels as
    // parameters so that it outlives the lambda object.
    runDetached(
        [](AudiobookPlayerPageModel* self, LivenessToken alive, QCoro::Task<void> saving) -> QCoro::Task<void> {
            QString failure;
            bool failed = false;
            try {
                co_await saving;
            } catch (...) {
                // The text has to be made inside the handler, where std::current_exception() still
                // refers to the failure. Everything else waits until after it, so success and
                // failure share one liveness test.
                failed = true;
                failure = httpFailureBodyText(std::current_exception());
            }
            // From the await up to this test the model may have been destroyed, so self must not
            // be used any earlier. The rules may still have been stored.
            if (!alive)
                co_return;
            // Cleared before either result signal, so a handler that starts another save right
            // away is not refused.
            self->setSaving(false);
            if (!failed) {
                Q_EMIT self->skipSettingsSaved();
                co_return;
            }
            // The sheet stays open with its values; the user can try again.
            if (AppScope* app = self->scope())
                app->showMessage(QStringLiteral("保存失败：") + failure);
            Q_EMIT self->skipSettingsFailed();
        }(this, alive, std::move(saving)),
        QStringLiteral("audiobook skip settings"));
}

void AudiobookPlayerPageModel::goBack()
{
    if (!isAttached())
        return;
    if (const auto router = ref().read(routerProvider))
        router->popOr(QStringLiteral("/"));
}

void AudiobookPlayerPageModel::switchMode()
{
    if (isAttached())
        showTracksAfterModeSwitch(togglePlayerMode(ref()), liveness(), ref().read(routerProvider));
}

// ---- controls card ---------------------------------------------------------

AudiobookPlayerControlsModel::AudiobookPlayerControlsModel(QObject* parent)
    : ViewModel(parent)
{
}

AudiobookPlayerControlsModel::~AudiobookPlayerControlsModel() = default;

void AudiobookPlayerControlsModel::onAttached()
{
    // The returned value is stored before the first apply(), so a controlsChanged sent from there
    // already goes with the right chip setting.
    m_showInfoChips = ref().watch(showPlaybackInfoChipsProvider, [this](bool shown) {
        if (shown == m_showInfoChips)
            return;
        m_showInfoChips = shown;
        Q_EMIT controlsChanged();
    });
    apply(ref().watch(audiobookPlayerProvider, [this](const AudiobookPlaybackState& state) { apply(state); }));
}

void AudiobookPlayerControlsModel::apply(const AudiobookPlaybackState& state)
{
    const qint64 length = pageMs(state.chapterDuration());
    const QString bookId = state.detail ? state.detail->book.id : QString();
    // Another book, chapter or length: a drag in progress is dropped unsent.
    if (bookId != m_bookId || state.chapterIndex != m_chapterIndex || length != m_lengthMs)
        m_dragValue.reset();
    // Stored after the comparison above, which needs the previous values, and before
    // updateSlider(), which reads the new ones.
    m_bookId = bookId;
    m_chapterIndex = state.chapterIndex;
    m_lengthMs = length;
    m_positionMs = pageMs(state.chapterPosition());
    m_bufferMs = pageMs(state.chapterBuffer());
    // Has to come before the early return below: a state that only moves the position leaves the
    // controls equal and would otherwise never reach the slider.
    updateSlider();

    const int chapters = state.detail ? int(state.detail->chapters.size()) : 0;
    // An empty optional becomes an invalid QVariant, which QML sees as undefined, so a missing
    // value stays distinct from 0 or an empty text.
    const auto variantOf = [](const auto& value) { return value ? QVariant::fromValue(*value) : QVariant(); };
    const QVariant format = variantOf(state.audioFormat);
    const QVariant bitrate = variantOf(state.bitrateKbps);
    const QVariant sampleRate = variantOf(state.sampleRateHz);
    const bool hasBook = state.detail.has_value();
    const bool canPrevious = state.chapterIndex >= 1;
    // The index counts from 0: of 12 chapters, index 10 still has a next one and index 11 does
    // not.
    const bool canNext = hasBook && state.chapterIndex < chapters - 1;
    // These are the skips in effect for this chapter, not the book's rules that the page model
    // offers for editing, so the two can differ.
    const AudiobookSkipButtonLabel skip = audiobookSkipButtonLabel(state.effectiveIntroSkipMs, state.effectiveOutroSkipMs);
    const AudiobookSkipMarks marks = audiobookSkipMarks(state.effectiveIntroSkipMs, state.effectiveOutroSkipMs, length);
    const int skipped = state.skippedIntroSeconds ? int(*state.skippedIntroSeconds) : -1;
    // Comparing the skip name is enough for the whole label: it holds both second counts, and the
    // inactive form occurs only when both are 0.
    if (format == m_audioFormat && bitrate == m_bitrateKbps && sampleRate == m_sampleRateHz
        && state.isTranscoding == m_isTranscoding && state.isPlaying == m_isPlaying && state.isLoading == m_isLoading
        && hasBook == m_hasBook && canPrevious == m_canPrevious && canNext == m_canNext && state.rate == m_rate
        && skip.name == m_skip.name && marks == m_marks && skipped == m_skippedIntroSeconds)
        return;
    m_audioFormat = format;
    m_bitrateKbps = bitrate;
    m_sampleRateHz = sampleRate;
    m_isTranscoding = state.isTranscoding;
    m_isPlaying = state.isPlaying;
    m_isLoading = state.isLoading;
    m_hasBook = hasBook;
    m_canPrevious = canPrevious;
    m_canNext = canNext;
    m_rate = state.rate;
    m_skip = skip;
    m_marks = marks;
    m_skippedIntroSeconds = skipped;
    Q_EMIT controlsChanged();
}

void AudiobookPlayerControlsModel::updateSlider()
{
    const AudiobookSliderView view = audiobookSliderView(m_dragValue, m_positionMs, m_lengthMs, m_bufferMs);
    // The view alone is not enough. Lengths of 0 and 1 ms both give a maximum of 1, and the raw
    // buffer and the drag flag are not in it, yet durationText, bufferMs and dragging depend on
    // them. The shown values start at -1, so the first update signals even for an empty chapter.
    if (view == m_slider && m_shownLengthMs == m_lengthMs && m_shownBufferMs == m_bufferMs
        && m_shownDragging == m_dragValue.has_value())
        return;
    m_slider = view;
    m_shownLengthMs = m_lengthMs;
    m_shownBufferMs = m_bufferMs;
    m_shownDragging = m_dragValue.has_value();
    Q_EMIT progressChanged();
}

QString AudiobookPlayerControlsModel::positionText() const
{
    // Taken from the slider and not from the position, so during a drag the text follows the
    // handle.
    return formatAudiobookDuration(std::llround(m_slider.value));
}

QString AudiobookPlayerControlsModel::durationText() const
{
    return formatAudiobookDuration(m_lengthMs);
}

QList<double> AudiobookPlayerControlsModel::rates() const
{
    return {0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 2.5, 3.0};
}

QStringList AudiobookPlayerControlsModel::rateLabels() const
{
    QStringList labels;
    for (const double rate : rates())
        labels.append(audiobookRateText(rate) + u'x');
    return labels;
}

void AudiobookPlayerControlsModel::beginDrag()
{
    // Starting from the value on show keeps the handle where it is. From here until the reset, the
    // mere presence of m_dragValue marks the drag.
    m_dragValue = m_slider.value;
    updateSlider();
}

void AudiobookPlayerControlsModel::moveDrag(double value)
{
    // apply() may have dropped the drag because the chapter changed under it; later moves of the
    // same gesture must not bring it back.
    if (!m_dragValue)
        return;
    m_dragValue = value;
    updateSlider();
}

void AudiobookPlayerControlsModel::endDrag(double value)
{
    // For the same reason, releasing a dropped drag sends no seek into the new chapter.
    if (!m_dragValue)
        return;
    // The target comes from the value given at release, not from the last move, and is worked out
    // before the drag is cleared.
    const qint64 target = audiobookSliderSeekTarget(value, m_lengthMs);
    m_dragValue.reset();
    updateSlider();
    if (isAttached())
        runDetached(playerOf(ref())->seekChapter(std::chrono::milliseconds(target)),
                    QStringLiteral("audiobook player seek"));
}

void AudiobookPlayerControlsModel::seekBy(int milliseconds)
{
    // Refused during a drag, so a key press cannot send a seek that competes with the one due on
    // release.
    if (!isAttached() || m_lengthMs <= 0 || m_dragValue)
        return;
    // Steps stop at the chapter's ends: from 3000 ms a step of -10000 gives 0, and from 58000 of
    // 60000 a step of 5000 gives 60000.
    const qint64 target = std::clamp<qint64>(m_positionMs + milliseconds, 0, m_lengthMs);
    runDetached(playerOf(ref())->seekChapter(std::chrono::milliseconds(target)), QStringLiteral("audiobook player seek"));
}

void AudiobookPlayerControlsModel::togglePlayback()
{
    if (isAttached())
        runDetached(playerOf(ref())->togglePlayback(), QStringLiteral("audiobook player play"));
}

void AudiobookPlayerControlsModel::previous()
{
    if (isAttached())
        runDetached(playerOf(ref())->previous(), QStringLiteral("audiobook player previous"));
}

void AudiobookPlayerControlsModel::next()
{
    if (isAttached())
        runDetached(playerOf(ref())->next(), QStringLiteral("audiobook player next"));
}

void AudiobookPlayerControlsModel::skip(int seconds)
{
    if (isAttached())
        runDetached(playerOf(ref())->skip(std::chrono::seconds(seconds)), QStringLiteral("audiobook player skip"));
}

void AudiobookPlayerControlsModel::setRate(double rate)
{
    // Called directly, as is dismissSkippedNotice() below; the commands that hand back a task go
    // through runDetached instead.
    if (isAttached())
        playerOf(ref())->setRate(rate);
}

void AudiobookPlayerControlsModel::replaySkippedIntro()
{
    if (isAttached())
        runDetached(playerOf(ref())->replaySkippedIntro(), QStringLiteral("audiobook player intro"));
}

void AudiobookPlayerControlsModel::dismissSkippedNotice()
{
    if (isAttached())
        playerOf(ref())->dismissSkippedNotice();
}

} // namespace velorune
