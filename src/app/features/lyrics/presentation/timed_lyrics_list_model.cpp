/*
 * Keeps the timed cue rows in step with playback and turns a tapped cue into a seek. Player state
 * and the position provider both feed setPlaybackPosition(), which uses the track's offset to move
 * the player's position onto the lyrics timeline and passes on to updateActive(), where signals go
 * out only if the index changed. onAttached() subscribes first and publishes position and active
 * cue once at the end, with m_attaching holding back position updates until then. A new track
 * swaps the offset subscription; new lyrics replace the rows unless texts and starts are
 * unchanged.
 */
#include "features/lyrics/presentation/timed_lyrics_list_model.h"

#include "core/async/detached.h"
#include "features/lyrics/application/lyrics_offset_controller.h"
#include "features/lyrics/domain/lyrics_timeline.h"
#include "features/lyrics/domain/word_timing.h"
#include "features/lyrics/presentation/word_by_word_lyrics_text.h"
#include "features/playback/application/player_controller.h"
#include "features/preferences/application/player_preferences_providers.h"

#include <QStringList>

namespace velorune {

using std::chrono::microseconds;

namespace {

constexpr microseconds kLastCueLength = std::chrono::seconds(4);

// Keeps the low 32 bits of the stored number; fromRgba() takes the alpha from them too, which the
// plain QRgb constructor of QColor would drop.
QColor colorOf(qint64 argb)
{
    return QColor::fromRgba(QRgb(quint32(argb)));
}

QString secondTextOf(const LyricCue& cue)
{
    // Starts at 1 because the first line has its own roles; a cue with one line or none gives an
    // empty string.
    QStringList texts;
    for (qsizetype i = 1; i < cue.lines.size(); ++i)
        texts.append(cue.lines[i].text);
    return texts.join(QLatin1Char('\n'));
}

} // namespace

QList<LyricsCueRow> lyricsCueRows(const ParsedLyrics& lyrics)
{
    const QList<LyricCue>& cues = lyrics.cues();
    QList<LyricsCueRow> rows;
    rows.reserve(cues.size());
    for (qsizetype i = 0; i < cues.size(); ++i) {
        // With cues starting at 10 s and 14 s, the first ends at 14 s and the last at 14 + 4 = 18
        // s. A missing start counts as the cue's own start, or as 0 if that is missing too.
        microseconds end{0};
        if (i + 1 < cues.size())
            end = cues[i + 1].start.value_or(cues[i].start.value_or(microseconds(0)));
        else
            end = cues[i].start.value_or(microseconds(0)) + kLastCueLength;
        // Rows show lines cut to a length a view lays out at once.
        LyricCue shown = cues[i];
        // The loop works on a copy, so the parsed lyrics keep their full lines.
        for (LyricLine& line : shown.lines)
            line = shownLyricLine(line);
        rows.append({std::move(shown), end.count()});
    }
    return rows;
}

TimedLyricsListModel::TimedLyricsListModel(QObject* parent)
    : ViewModel(parent)
    , m_cues({{"text", [](const LyricsCueRow& r) { return QVariant(r.cue.lines.isEmpty() ? r.cue.text()
                                                                                            : r.cue.lines[0].text); }},
              {"line", [](const LyricsCueRow& r) {
                   return r.cue.lines.isEmpty() ? QVariant() : QVariant::fromValue(r.cue.lines[0]);
               }},
              {"hasLine", [](const LyricsCueRow& r) { return QVariant(!r.cue.lines.isEmpty()); }},
              {"secondText", [](const LyricsCueRow& r) { return QVariant(secondTextOf(r.cue)); }},
              {"timed", [](const LyricsCueRow& r) { return QVariant(r.cue.start.has_value()); }},
              {"endTime", [](const LyricsCueRow& r) { return QVariant(double(r.endTime)); }}},
             this)
{
}

TimedLyricsListModel::~TimedLyricsListModel() = default;

void TimedLyricsListModel::setTrackId(const QString& trackId)
{
    if (trackId == m_trackId)
        return;
    m_trackId = trackId;
    Q_EMIT trackIdChanged();
    if (isAttached())
        followOffset();
}

QVariant TimedLyricsListModel::parsedLyricsValue() const
{
    return QVariant::fromValue(m_lyrics);
}

void TimedLyricsListModel::setParsedLyricsValue(const QVariant& value)
{
    // A variant of any other type clears the lyrics instead of being converted.
    setParsedLyrics(value.metaType() == QMetaType::fromType<ParsedLyrics>() ? value.value<ParsedLyrics>()
                                                                            : ParsedLyrics());
}

void TimedLyricsListModel::setParsedLyrics(const ParsedLyrics& lyrics)
{
    // Same cue texts and starts: the rows and the centring stay.
    const QList<LyricCue>& before = m_lyrics.cues();
    const QList<LyricCue>& after = lyrics.cues();
    bool same = before.size() == after.size();
    for (qsizetype i = 0; same && i < before.size(); ++i)
        same = before[i].text() == after[i].text() && before[i].start == after[i].start;
    // Stored even when the rows stay: the comparison covers only text and start, while the active
    // cue lookup and parsedLyricsValue() read this member.
    m_lyrics = lyrics;
    if (same)
        return;
    m_cues.replace(lyricsCueRows(m_lyrics));
    Q_EMIT cuesChanged();
    // No lookup gives -2, as "no cue" is -1, so updateActive() signals even if the new lyrics land
    // on the same index as the old ones.
    m_activeIndex = -2;
    updateActive(false);
}

void TimedLyricsListModel::onAttached()
{
    const auto changed = [this] { readPreferences(); };
    ref().watch(inAppLyricsFontSizeProvider, changed);
    ref().watch(wordByWordEnabledProvider, changed);
    ref().watch(wordByWordRenderModeProvider, changed);
    ref().watch(synthesizeWordTimingEnabledProvider, changed);
    ref().watch(inAppLyricsColorArgbProvider, changed);
    ref().watch(inAppWordLyricsColorArgbProvider, changed);
    readPreferences();
    // Nothing is centred with animation while the first values come in.
    m_attaching = true;
    const auto status = ref().watch(playerControllerProvider, [this](const PlaybackState& state) {
        if (state.isPlaying() != m_playing) {
            m_playing = state.isPlaying();
            Q_EMIT playingChanged();
        }
        setPlaybackPosition(state.position);
    });
    m_playing = status.isPlaying();
    m_playbackPosition = status.position;
    m_playbackPosition = ref().watch(playbackPositionProvider, [this](microseconds position) {
        setPlaybackPosition(position);
    });
    // Runs while m_attaching is still set: an offset that arrives during this call is stored, but
    // does not request an animated centring.
    followOffset();
    m_attaching = false;
    Q_EMIT playingChanged();
    // Computed here because setPlaybackPosition() returned early during attaching and left the
    // lyrics position untouched.
    m_lyricsPosition = lyricsTimelinePosition(m_playbackPosition, m_offset);
    Q_EMIT positionChanged();
    m_activeIndex = -2;
    updateActive(false);
}

// Reads all the values again whichever one changed, so a single preferencesChanged covers them.
void TimedLyricsListModel::readPreferences()
{
    m_fontSize = ref().read(inAppLyricsFontSizeProvider);
    m_wordByWord = ref().read(wordByWordEnabledProvider);
    m_renderMode = ref().read(wordByWordRenderModeProvider) == WordByWordRenderMode::leftToRightFill ? 1 : 0;
    m_synthesize = ref().read(synthesizeWordTimingEnabledProvider);
    m_lyricsColor = colorOf(ref().read(inAppLyricsColorArgbProvider));
    m_wordColor = colorOf(ref().read(inAppWordLyricsColorArgbProvider));
    Q_EMIT preferencesChanged();
}

void TimedLyricsListModel::followOffset()
{
    const auto apply = [this](const AsyncValue<microseconds>& value) {
        // Loading or failed: no offset.
        const microseconds* loaded = value.value();
        const microseconds next = loaded && !value.error() ? *loaded : microseconds(0);
        if (next == m_offset)
            return;
        m_offset = next;
        Q_EMIT offsetChanged();
        // Runs the last player position through the new offset, so the active cue moves at once
        // even while playback is paused.
        setPlaybackPosition(m_playbackPosition);
    };
    // Drops the previous track's subscription before anything else, so its offset can no longer
    // overwrite the one of the new track.
    m_offsetSubscription = ProviderSubscription();
    if (m_trackId.isEmpty()) {
        apply(AsyncValue<microseconds>::data(microseconds(0)));
        return;
    }
    m_offsetSubscription = container().listen(
        lyricsOffsetProvider(m_trackId),
        [apply](const AsyncValue<microseconds>*, const AsyncValue<microseconds>& next) { apply(next); },
        ListenOptions{true, {}});
}

void TimedLyricsListModel::setPlaybackPosition(microseconds position)
{
    // Stored before the early return, since onAttached() and a later offset change both start from
    // this value.
    m_playbackPosition = position;
    if (m_attaching)
        return;
    const microseconds lyricsPosition = lyricsTimelinePosition(position, m_offset);
    // Two sources report positions, so the same one can come twice; the repeat ends here.
    if (lyricsPosition == m_lyricsPosition)
        return;
    m_lyricsPosition = lyricsPosition;
    Q_EMIT positionChanged();
    updateActive(true);
}

void TimedLyricsListModel::updateActive(bool animate)
{
    const auto found = m_lyrics.activeCueIndexAt(m_lyricsPosition);
    const int index = found ? int(*found) : -1;
    if (index == m_activeIndex)
        return;
    m_activeIndex = index;
    Q_EMIT activeIndexChanged();
    // With no active cue there is nothing to centre, so only the index change is signalled.
    if (index >= 0)
        Q_EMIT centreRequested(index, animate);
}

std::optional<microseconds> TimedLyricsListModel::seekPositionOf(int index) const
{
    // The index comes from the view, so one outside the rows gives no position rather than reading
    // past the list.
    if (index < 0 || index >= m_cues.size())
        return std::nullopt;
    const auto& start = m_cues.at(index).cue.start;
    if (!start)
        return std::nullopt;
    return playbackPositionForLyricsTimestamp(*start, m_offset);
}

void TimedLyricsListModel::seekToCue(int index)
{
    const auto target = seekPositionOf(index);
    if (!target || !isAttached())
        return;
    // The seek is not waited for. The active cue changes only when the player reports its new
    // position.
    runDetached(ref().read(playerControllerProvider.notifier())->seek(*target), QStringLiteral("lyrics seek"));
}

} // namespace velorune
