/*
 * Follows the lyrics of one track and derives from them what the full and the compact in-player
 * views show. follow() clears the old track's state and listens for the new one; show() turns each
 * result into a status and parses new text into rows. The active index comes from outside through
 * setActiveIndex(), and shownIndex() fits it to the rows. Whatever changes the rows, the index or
 * the preferences ends in updateCompact(), which replaces the compact rows only when they differ.
 */
#include "features/player/presentation/now_playing_lyrics_model.h"

#include "features/lyrics/data/lyrics_api.h"
#include "features/lyrics/domain/word_timing.h"
#include "features/preferences/application/player_preferences_providers.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace velorune {

using std::chrono::microseconds;

CompactLyricsWindow compactLyricsWindow(int activeIndex, int lineCount, int cueCount)
{
    // Without cues the clamp below would have an upper bound under its lower one.
    if (cueCount <= 0)
        return {};
    const int active = std::clamp(activeIndex, 0, cueCount - 1);
    // With 10 cues and three lines, active 5 gives cues 4 to 6, active 0 gives 0 to 2, and active
    // 9 gives 8 and 9, as no more are left. With two lines, active 9 shows that cue alone.
    const int start = lineCount == 3 ? std::max(active - 1, 0) : active;
    // A line count above 3 also shows three cues at most, but starts at the active one, since the
    // start above looks for exactly 3.
    const int count = std::clamp(lineCount, 1, 3);
    return {start, std::min(count, cueCount - start)};
}

double nowPlayingLyricsInset(double height, int activeCueLines, double fontSize, double lineHeight)
{
    if (!std::isfinite(height))
        return 0;
    const int lines = std::clamp(activeCueLines, 1, 2);
    // Two lines have a gap of 2 between them: at size 18 and line height 1.5 they take 56, so a
    // height of 400 leaves 172 on each side. A height smaller than the text gives 0.
    const double text = fontSize * lineHeight * lines + 2.0 * (lines - 1);
    return std::max(0.0, (height - text) / 2);
}

double lyricLineProgress(const LyricLine& line, microseconds end, microseconds position, bool synthesize)
{
    // The timing is worked out anew on each call; for use on every frame, LyricLineScroll keeps
    // its own.
    return LineWordTiming(line, end, synthesize).progressAt(position);
}

NowPlayingLyricsModel::NowPlayingLyricsModel(QObject* parent)
    : ViewModel(parent)
    , m_compact({{"cueIndex", [](const CompactLyricsRow& r) { return QVariant(r.index); }},
                 {"text", [](const CompactLyricsRow& r) {
                      return QVariant(r.row.cue.lines.isEmpty() ? r.row.cue.text() : r.row.cue.lines[0].text);
                  }},
                 {"line", [](const CompactLyricsRow& r) {
                      // Invalid for a cue without lines, which LyricLineScroll::setLineValue()
                      // takes as an empty line.
                      return r.row.cue.lines.isEmpty() ? QVariant() : QVariant::fromValue(r.row.cue.lines[0]);
                  }},
                 {"hasLine", [](const CompactLyricsRow& r) { return QVariant(!r.row.cue.lines.isEmpty()); }},
                 {"secondText", [](const CompactLyricsRow& r) {
                      QStringList texts;
                      // Starts at 1 because the first line is already the text role.
                      for (qsizetype i = 1; i < r.row.cue.lines.size(); ++i)
                          texts.append(r.row.cue.lines[i].text);
                      return QVariant(texts.join(QLatin1Char('\n')));
                  }},
                 {"timed", [](const CompactLyricsRow& r) { return QVariant(r.row.cue.start.has_value()); }},
                 {"endTime", [](const CompactLyricsRow& r) { return QVariant(double(r.row.endTime)); }}},
                this)
{
}

NowPlayingLyricsModel::~NowPlayingLyricsModel() = default;

void NowPlayingLyricsModel::setTrackId(const QString& trackId)
{
    if (trackId == m_trackId)
        return;
    m_trackId = trackId;
    Q_EMIT trackIdChanged();
    // Before attaching, the id is only stored; onAttached() then follows it.
    if (isAttached())
        follow();
}

void NowPlayingLyricsModel::onAttached()
{
    // A change of any of the three preferences reads them all again and leaves it to
    // updateCompact() whether the window changes.
    const auto read = [this] {
        m_fontSize = ref().read(inAppLyricsFontSizeProvider);
        m_lineCount = ref().read(inAppLyricsLineCountProvider);
        m_synthesize = ref().read(synthesizeWordTimingEnabledProvider);
        Q_EMIT preferencesChanged();
        updateCompact();
    };
    ref().watch(inAppLyricsFontSizeProvider, [read](double) { read(); });
    ref().watch(inAppLyricsLineCountProvider, [read](int) { read(); });
    ref().watch(synthesizeWordTimingEnabledProvider, [read](bool) { read(); });
    read();
    follow();
}

void NowPlayingLyricsModel::follow()
{
    // The old subscription goes first, so that the old track's lyrics are no longer followed when
    // the state below is cleared.
    m_subscription = ProviderSubscription();
    m_hasContent = false;
    m_content.clear();
    m_lyrics = ParsedLyrics();
    m_rows.clear();
    m_status = QStringLiteral("loading");
    Q_EMIT contentChanged();
    updateCompact();
    // Without a track the status stays "loading" and nothing is listened to.
    if (m_trackId.isEmpty())
        return;
    m_subscription = container().listen(
        lyricsProvider(m_trackId),
        [this](const AsyncValue<Lyrics>*, const AsyncValue<Lyrics>& next) { show(next); }, ListenOptions{true, {}});
}

void NowPlayingLyricsModel::show(const AsyncValue<Lyrics>& value)
{
    const Lyrics* lyrics = value.value();
    QString status;
    // An error wins even when a value is present, and a reload that still has its earlier value
    // shows as loading.
    if (value.error())
        status = QStringLiteral("error");
    else if (!lyrics || value.isLoading())
        status = QStringLiteral("loading");
    else
        status = QStringLiteral("data");
    // The same text keeps the parsed lyrics, so the list is not centred again.
    const bool newText = status == QStringLiteral("data") && (!m_hasContent || lyrics->content != m_content);
    if (status == m_status && !newText)
        return;
    m_status = status;
    // An error or a reload keeps the earlier lyrics and rows, so when the same text returns only
    // the status changes.
    if (newText) {
        // Tells an empty text already parsed from no text yet, as m_content is empty in both
        // cases.
        m_hasContent = true;
        m_content = lyrics->content;
        m_lyrics = ParsedLyrics::parse(m_content);
        m_rows = lyricsCueRows(m_lyrics);
    }
    Q_EMIT contentChanged();
    // The index itself is unchanged, but shownIndex, activeCueLines and activeText also depend on
    // the rows and share this signal.
    Q_EMIT activeIndexChanged();
    updateCompact();
}

QVariant NowPlayingLyricsModel::parsedLyricsValue() const
{
    return QVariant::fromValue(m_lyrics);
}

void NowPlayingLyricsModel::setActiveIndex(int index)
{
    if (index == m_activeIndex)
        return;
    m_activeIndex = index;
    Q_EMIT activeIndexChanged();
    updateCompact();
}

int NowPlayingLyricsModel::shownIndex() const
{
    if (m_rows.isEmpty())
        return -1;
    // With 12 rows, -1 gives 0, and an index of 20 gives 11.
    return std::clamp(m_activeIndex, 0, int(m_rows.size()) - 1);
}

int NowPlayingLyricsModel::activeCueLines() const
{
    const int index = shownIndex();
    // At least 1, even without rows. A cue of three lines gives 3, which nowPlayingLyricsInset()
    // cuts to 2.
    return index < 0 ? 1 : int(std::max<qsizetype>(m_rows[index].cue.lines.size(), 1));
}

QString NowPlayingLyricsModel::activeText() const
{
    const int index = shownIndex();
    return index < 0 ? QString() : m_rows[index].cue.text();
}

double NowPlayingLyricsModel::inset(double height, double fontSize, double lineHeight) const
{
    return nowPlayingLyricsInset(height, activeCueLines(), fontSize, lineHeight);
}

void NowPlayingLyricsModel::updateCompact()
{
    // Without rows shownIndex() is -1, and the cue count of 0 makes the window empty, which clears
    // the compact rows.
    const CompactLyricsWindow window = compactLyricsWindow(shownIndex(), m_lineCount, int(m_rows.size()));
    QList<CompactLyricsRow> rows;
    for (int i = window.start; i < window.start + window.count; ++i)
        rows.append({i, m_rows[i]});
    // The index can move without a visible change, as from -1 to 0. An equal window is not enough,
    // since another track can have the same one, so the rows are compared too; the size check must
    // come before std::equal, which reads as many old rows as there are new ones.
    const bool same = window == m_window && rows.size() == m_compact.size()
        && std::equal(rows.cbegin(), rows.cend(), m_compact.rows().cbegin(), [](const auto& a, const auto& b) {
               return a.index == b.index && a.row.cue.text() == b.row.cue.text() && a.row.endTime == b.row.endTime;
           });
    if (same)
        return;
    m_window = window;
    m_compact.replace(rows);
    Q_EMIT compactChanged();
}

QString NowPlayingLyricsModel::compactText() const
{
    QStringList texts;
    for (const CompactLyricsRow& row : m_compact.rows())
        texts.append(row.row.cue.text());
    return texts.join(QLatin1Char('\n'));
}

} // namespace velorune
