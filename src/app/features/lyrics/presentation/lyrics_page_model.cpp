/*
 * Chooses which track's lyrics the page shows, listens for them and turns each new text into
 * parsed lyrics of an empty, timed or untimed kind. Changes of track id, follow choice and current
 * track all go through updateShown(), which calls followLyrics() to listen anew; results arrive in
 * showLyrics(). The offset sheet has a subscription and track id of its own. The hold on the
 * screen follows a preference and ends with the page.
 */
#include "features/lyrics/presentation/lyrics_page_model.h"

#include "core/async/detached.h"
#include "features/lyrics/application/lyrics_offset_controller.h"
#include "features/lyrics/application/screen_wake_lock.h"
#include "features/lyrics/data/lyrics_api.h"
#include "features/lyrics/presentation/timed_lyrics_list_model.h"
#include "features/playback/application/player_controller.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "l10n/app_localizations_qml.h"

#include <cstdlib>

namespace velorune {

using std::chrono::microseconds;

QString lyricsOffsetLabel(microseconds offset, const AppLocalizations& l10n)
{
    // The division drops anything below a millisecond, so such an offset counts as in sync. The
    // sign is put in front of the absolute value by hand: -1500000 microseconds give "-1.5".
    const qint64 ms = offset.count() / 1000;
    const QString seconds = QString::number(double(std::llabs(ms)) / 1000.0, 'f', 1);
    if (ms == 0)
        return l10n.text(u"lyrics.offsetInSync");
    if (ms < 0)
        return l10n.text(u"lyrics.offsetDelayed").arg(QStringLiteral("-") + seconds);
    return l10n.text(u"lyrics.offsetEarlier").arg(QStringLiteral("+") + seconds);
}

LyricsPageModel::LyricsPageModel(QObject* parent)
    : ViewModel(parent)
{
    connect(AppLocalizationsQml::instance(), &AppLocalizationsQml::languageChanged, this,
            &LyricsPageModel::sheetChanged);
}

LyricsPageModel::~LyricsPageModel()
{
    // Leaving the page gives up its hold on the screen.
    setKeepAwake(false);
}

void LyricsPageModel::setTrackId(const QString& trackId)
{
    if (trackId == m_trackId)
        return;
    m_trackId = trackId;
    Q_EMIT trackIdChanged();
    // Before attaching, the id is just stored; onAttached() brings the shown track up to date.
    if (isAttached())
        updateShown(m_currentTrackId);
}

void LyricsPageModel::setFollowCurrentTrack(bool follow)
{
    if (follow == m_follow)
        return;
    m_follow = follow;
    Q_EMIT trackIdChanged();
    if (isAttached())
        updateShown(m_currentTrackId);
}

QVariant LyricsPageModel::parsedLyricsValue() const
{
    return QVariant::fromValue(m_parsed);
}

QString LyricsPageModel::offsetLabel() const
{
    return lyricsOffsetLabel(m_offset);
}

void LyricsPageModel::onAttached()
{
    const auto currentOf = [](const PlaybackState& state) {
        return state.currentTrack ? state.currentTrack->id : QString();
    };
    m_currentTrackId = currentOf(ref().watch(playerControllerProvider, [this, currentOf](const PlaybackState& state) {
        const QString current = currentOf(state);
        if (current != m_currentTrackId) {
            m_currentTrackId = current;
            updateShown(current);
        }
    }));
    m_textAlignment = ref().watch(inAppLyricsTextAlignProvider, [this](Qt::AlignmentFlag align) {
        if (int(align) != m_textAlignment) {
            m_textAlignment = int(align);
            Q_EMIT textAlignmentChanged();
        }
    });
    Q_EMIT textAlignmentChanged();
    // Has to come before the first setKeepAwake(), which does nothing without a wake lock.
    m_wakeLock = ref().read(screenWakeLockProvider);
    setKeepAwake(ref().watch(lyricsScreenKeepAwakeProvider, [this](bool awake) { setKeepAwake(awake); }));
    updateShown(m_currentTrackId);
}

void LyricsPageModel::updateShown(const QString& currentTrackId)
{
    const QString shown = m_follow && !currentTrackId.isEmpty() ? currentTrackId : m_trackId;
    // The flag lets the first call through even when the id is empty: it would otherwise match the
    // still empty m_shownTrackId, and the page would not get its empty state.
    if (shown == m_shownTrackId && m_shownOnce)
        return;
    m_shownOnce = true;
    m_shownTrackId = shown;
    Q_EMIT shownTrackIdChanged();
    followLyrics();
}

void LyricsPageModel::followLyrics()
{
    // The old subscription is let go and its text cleared first, so the previous track's lyrics do
    // not stay up during loading. The cleared kind also tells showLyrics() that the next text is
    // the first for this track.
    m_lyrics = ProviderSubscription();
    m_content.clear();
    m_parsed = ParsedLyrics();
    m_displayText.clear();
    m_contentKind.clear();
    Q_EMIT contentChanged();
    m_state.setLoading();
    if (m_shownTrackId.isEmpty()) {
        showLyrics(AsyncValue<Lyrics>::data(Lyrics{}));
        return;
    }
    m_lyrics = container().listen(
        lyricsProvider(m_shownTrackId),
        [this](const AsyncValue<Lyrics>*, const AsyncValue<Lyrics>& next) { showLyrics(next); },
        ListenOptions{true, {}});
}

void LyricsPageModel::showLyrics(const AsyncValue<Lyrics>& value)
{
    m_state.assign(value);
    const Lyrics* lyrics = value.value();
    // Without a value, or with an error, the lyrics parsed earlier stay and only m_state changes.
    if (!lyrics || value.error())
        return;
    // The same text again is not parsed a second time. The kind is tested too because an empty
    // first text equals the cleared m_content and must still be marked "empty".
    if (!m_contentKind.isEmpty() && lyrics->content == m_content)
        return;
    m_content = lyrics->content;
    m_parsed = ParsedLyrics::parse(m_content);
    m_displayText = m_parsed.displayText();
    if (m_displayText.isEmpty())
        m_contentKind = QStringLiteral("empty");
    else if (m_parsed.hasTimestamps())
        m_contentKind = QStringLiteral("timed");
    else
        m_contentKind = QStringLiteral("untimed");
    Q_EMIT contentChanged();
}

void LyricsPageModel::openOffsetSheet()
{
    if (!isAttached())
        return;
    // Fixed when the sheet opens: if the page moves on to another track, the sheet still shows and
    // saves the offset of this one.
    m_sheetTrackId = m_shownTrackId;
    m_sheetOffset = ProviderSubscription();
    m_offsetLoaded = false;
    m_offset = microseconds(0);
    if (!m_sheetTrackId.isEmpty()) {
        m_sheetOffset = container().listen(
            lyricsOffsetProvider(m_sheetTrackId),
            [this](const AsyncValue<microseconds>*, const AsyncValue<microseconds>& next) {
                // A failed load shows zero, and the buttons stay off.
                const microseconds* loaded = next.value();
                m_offsetLoaded = loaded && !next.error();
                m_offset = m_offsetLoaded ? *loaded : microseconds(0);
                Q_EMIT sheetChanged();
            },
            ListenOptions{true, {}});
    }
    Q_EMIT sheetChanged();
}

void LyricsPageModel::closeOffsetSheet()
{
    m_sheetOffset = ProviderSubscription();
    m_sheetTrackId.clear();
    m_offsetLoaded = false;
    m_offset = microseconds(0);
    Q_EMIT sheetChanged();
}

void LyricsPageModel::changeOffset(int deltaMs)
{
    if (!isAttached() || !m_offsetLoaded || m_sheetTrackId.isEmpty())
        return;
    // m_offset itself is not changed here; the sheet's listener sets it when a new value arrives.
    const microseconds next = m_offset + std::chrono::milliseconds(deltaMs);
    const auto controller = ref().read(lyricsOffsetProvider(m_sheetTrackId).notifier());
    runDetached(controller->setOffset(next), QStringLiteral("lyrics offset save"));
}

void LyricsPageModel::setKeepAwake(bool awake)
{
    // The test against m_awake pairs each acquire with one release, however often the same value
    // comes in, and lets the destructor call this when nothing is held.
    if (awake == m_awake || !m_wakeLock)
        return;
    m_awake = awake;
    if (awake)
        m_wakeLock->acquire();
    else
        m_wakeLock->release();
    Q_EMIT keepingAwakeChanged();
}

} // namespace velorune
