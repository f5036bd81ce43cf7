/*
 * Turns track data into what views show: text lines, artwork addresses, placeholder values, menu
 * entries, rail items, sort labels and lyric snippets. The functions keep no state between calls
 * beyond constant tables and compiled patterns, so the result follows from the arguments, the
 * localized texts and, for artwork, the access token. Several build on each other: the blank-name
 * checks decide the artist line, the placeholder text and which menu entries are enabled, and the
 * duration text opens the detail line.
 */
#include "features/tracks/presentation/track_presentation.h"

#include "core/network/api_error.h"

#include "core/network/media_access_token.h"
#include "core/network/api_path_segment.h"
#include "l10n/media_library_strings.h"
#include "l10n/track_l10n.h"

#include <QColor>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <cmath>

namespace velorune {

namespace {

// Shared by the artist line and the detail line, so both separate their pieces alike.
const QString kDot = QStringLiteral(" \u00B7 ");

struct ActionName {
    TrackMenuAction action;
    const char16_t* name;
};

// Read in both directions, by toName and trackMenuActionFromName, so a new action needs a row here
// to have a name and to be found by it.
constexpr ActionName kActionNames[] = {
    {TrackMenuAction::playNow, u"playNow"},
    {TrackMenuAction::playNext, u"playNext"},
    {TrackMenuAction::addToQueue, u"addToQueue"},
    {TrackMenuAction::addToPlaylist, u"addToPlaylist"},
    {TrackMenuAction::viewAlbum, u"viewAlbum"},
    {TrackMenuAction::viewArtist, u"viewArtist"},
    {TrackMenuAction::information, u"information"},
    {TrackMenuAction::toggleFavorite, u"toggleFavorite"},
    {TrackMenuAction::lyrics, u"lyrics"},
    {TrackMenuAction::scrape, u"scrape"},
    {TrackMenuAction::editMetadata, u"editMetadata"},
    {TrackMenuAction::hideFromLibrary, u"hideFromLibrary"},
    {TrackMenuAction::download, u"download"},
    {TrackMenuAction::deleteDownload, u"deleteDownload"},
    {TrackMenuAction::pushToXiaoAi, u"pushToXiaoAi"},
};

} // namespace

QString formatTrackDuration(std::optional<qint64> seconds)
{
    // Zero is a valid duration and reads "0:00"; an absent or negative one gives no text, which
    // trackDetailLine then leaves out.
    if (!seconds || *seconds < 0)
        return {};
    const qint64 minutes = *seconds / 60;
    // The remainder is padded to two digits: 65 seconds gives 1 and 5, shown as "1:05".
    const qint64 rest = *seconds % 60;
    return QString::number(minutes) + QLatin1Char(':') + QStringLiteral("%1").arg(rest, 2, 10, QLatin1Char('0'));
}

bool hasArtistName(const Track& track)
{
    // The optional is tested before it is dereferenced; a name made of blanks counts as missing.
    return track.artist && !track.artist->trimmed().isEmpty();
}

bool hasAlbumName(const Track& track)
{
    return track.album && !track.album->trimmed().isEmpty();
}

QString trackArtistLine(const Track& track, bool showAlbum, const AppLocalizations& l10n)
{
    QString line = TrackL10n::localizedArtist(track, l10n);
    if (showAlbum && hasAlbumName(track))
        line += kDot + track.album->trimmed();
    return line;
}

QString trackDetailLine(const Track& track)
{
    QStringList pieces;
    const QString duration = formatTrackDuration(track.durationSeconds);
    if (!duration.isEmpty())
        pieces.append(duration);
    for (const QString& genre : track.genres) {
        // Empty genres are skipped so that join() does not put two separators in a row.
        if (!genre.isEmpty())
            pieces.append(genre);
    }
    return pieces.join(kDot);
}

// Works in physical pixels: a size of 58 at ratio 2 is 116 and takes 128, while at ratio 3 it is
// 174 and takes 256. Anything above 256 takes 1024.
int trackArtworkBucket(double size, double devicePixelRatio)
{
    const double pixels = size * devicePixelRatio;
    // NaN fails both comparisons below, so this states its result openly.
    if (std::isnan(pixels))
        return 1024;
    if (pixels <= 128)
        return 128;
    if (pixels <= 256)
        return 256;
    return 1024;
}

QString trackArtworkUrl(const QString& serverBaseUrl, const QString& trackId, int bucket)
{
    QString base = serverBaseUrl;
    // Dropping every trailing slash keeps the join with the path from producing a double slash.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QString segment;
    try {
        segment = apiPathSegment(trackId);
    } catch (const ApiError&) {
        // "." and "..": no path segment can name them, so they have no artwork.
        return {};
    }
    const QString address = base + QStringLiteral("/api/v1/tracks/") + segment + QStringLiteral("/artwork");
    QUrl url(address, QUrl::StrictMode);
    // An address that does not parse goes back before the size and the token are added.
    if (!url.isValid())
        return address;
    QUrlQuery query(url);
    // Clearing any earlier size first leaves exactly one in the query.
    query.removeAllQueryItems(QStringLiteral("size"));
    query.addQueryItem(QStringLiteral("size"), QString::number(bucket));
    // setQuery replaces the whole query, so it has to come before the token is appended.
    url.setQuery(query);
    return appendMediaAccessToken(url).toString(QUrl::FullyEncoded);
}

QString trackArtworkPlaceholderText(const Track& track, const AppLocalizations& l10n)
{
    // Tracks with the same album name get the same text, and through it the same initial and tone.
    if (hasAlbumName(track))
        return track.album->trimmed();
    return TrackL10n::localizedTitle(track, l10n);
}

int trackArtworkPlaceholderTone(const QString& text)
{
    // The order of the characters does not matter: "AB" and "BA" both sum to 131 and give tone 2.
    // Code units are not negative, so the result stays within 0 to 2.
    qint64 sum = 0;
    for (const QChar unit : text)
        sum += unit.unicode();
    return int(sum % 3);
}

QString trackArtworkPlaceholderInitial(const QString& text)
{
    // at(0) requires a non-empty string, so the empty text is answered first.
    if (text.isEmpty())
        return QStringLiteral("\u266A");
    return QString(text.at(0)).toUpper();
}

QString toName(TrackMenuAction action)
{
    for (const ActionName& entry : kActionNames) {
        if (entry.action == action)
            return QString::fromUtf16(entry.name);
    }
    return {};
}

// The match is exact, including case; an unknown name gives nullopt rather than a default action.
std::optional<TrackMenuAction> trackMenuActionFromName(const QString& name)
{
    for (const ActionName& entry : kActionNames) {
        if (name == QStringView(entry.name))
            return entry.action;
    }
    return std::nullopt;
}

// Reads only the artist and album of the track, so a caller may pass a Track with just those two
// set.
QList<TrackMenuEntry> trackMenuEntries(const Track& track, const TrackMenuOptions& options,
                                       const AppLocalizations& l10n)
{
    const MediaLibraryStrings texts(l10n);
    // The fourth value of an entry is its enabled flag and the fifth its divider. Album and artist
    // entries are disabled rather than dropped when the name is missing, so the entries after them
    // keep their places. The favourite entry spells out true merely to reach the divider flag.
    QList<TrackMenuEntry> entries{
        {TrackMenuAction::playNow, QStringLiteral("play_circle_outline"), texts.playNow()},
        {TrackMenuAction::playNext, QStringLiteral("skip_next"), texts.playNext()},
        {TrackMenuAction::addToQueue, QStringLiteral("queue_music"), texts.addToQueue()},
        {TrackMenuAction::pushToXiaoAi, QStringLiteral("speaker"), QStringLiteral("推送到小爱音箱")},
        {TrackMenuAction::addToPlaylist, QStringLiteral("playlist_add"), texts.addToPlaylist()},
        {TrackMenuAction::viewAlbum, QStringLiteral("album"), texts.viewAlbum(), hasAlbumName(track)},
        {TrackMenuAction::viewArtist, QStringLiteral("person"), texts.viewArtist(), hasArtistName(track)},
        {TrackMenuAction::information, QStringLiteral("info"), texts.songInformation()},
        {TrackMenuAction::toggleFavorite, QStringLiteral("favorite_border"),
         options.isFavorite ? texts.removeFavorite() : texts.addFavorite(), true, true},
        {TrackMenuAction::hideFromLibrary, QStringLiteral("visibility_off"), QStringLiteral("从我的曲库隐藏")},
        {TrackMenuAction::lyrics, QStringLiteral("lyrics"), l10n.text(u"lyrics.title")},
        {TrackMenuAction::scrape, QStringLiteral("auto_fix_high"), l10n.text(u"tracks.matchMetadata")},
        {TrackMenuAction::editMetadata, QStringLiteral("edit"), QStringLiteral("编辑信息")},
    };
    // All three states carry the same download action and differ in icon and label, so whoever
    // handles the action must look at the download state itself.
    if (!options.showDownloadButton) {
        switch (options.download) {
        case TrackDownloadState::none:
            entries.append({TrackMenuAction::download, QStringLiteral("download"), l10n.text(u"tracks.download")});
            break;
        case TrackDownloadState::running:
            entries.append({TrackMenuAction::download, QStringLiteral("hourglass_top"), l10n.text(u"tracks.downloading")});
            break;
        case TrackDownloadState::stored:
            entries.append({TrackMenuAction::download, QStringLiteral("download_done"), l10n.text(u"tracks.downloaded")});
            break;
        }
    }
    // Depends on this option alone, not on the download state or on where the download button
    // sits.
    if (options.canDeleteDownload)
        entries.append({TrackMenuAction::deleteDownload, QStringLiteral("delete"),
                        texts.deleteDownloadedTrack()});
    return entries;
}

QList<TrackInitialRailItem> trackInitialRailItems(const QList<TrackInitialCount>& initials, bool descending)
{
    // Anchors are resolved for the same direction as the alphabet below, so letters and jump
    // targets belong to one order.
    const QList<TrackInitialCount> anchors = resolveTrackInitialAnchors(initials, descending);
    QList<TrackInitialRailItem> items;
    for (const QString& letter : trackInitialsAlphabet(descending)) {
        // The item is added even without an anchor, so the rail keeps its full length whatever the
        // server returns.
        TrackInitialRailItem item{letter, std::nullopt};
        for (const TrackInitialCount& anchor : anchors) {
            if (anchor.initial == letter)
                item.anchor = anchor;
        }
        items.append(std::move(item));
    }
    return items;
}

QString trackSortFieldLabel(TrackSortField field, const AppLocalizations& l10n)
{
    const MediaLibraryStrings texts(l10n);
    // With no default case, a compiler that checks enum switches can report a field added without
    // a label.
    switch (field) {
    case TrackSortField::title:
        return texts.sortByTitle();
    case TrackSortField::artist:
        return texts.sortByArtist();
    case TrackSortField::album:
        return texts.sortByAlbum();
    case TrackSortField::created:
        return texts.sortByCreated();
    }
    return {};
}

QString trackSortDirectionLabel(TrackSortDirection direction, const AppLocalizations& l10n)
{
    const MediaLibraryStrings texts(l10n);
    return direction == TrackSortDirection::ascending ? texts.sortAscending() : texts.sortDescending();
}

QString trackSortButtonLabel(TrackSortField field, const AppLocalizations& l10n)
{
    return l10n.text(u"mediaLibrary.sortButton").arg(trackSortFieldLabel(field, l10n));
}

// For example, "[00:12.50]Hello\n[00:15]world..." loses its time tags, becomes "Hello / world..."
// and ends as "Hello / world ...".
QString cleanLyricSnippet(const QString& text)
{
    if (text.isEmpty())
        return {};
    // The patterns are static so that they are built once and reused by later calls.
    static const QRegularExpression timeTags(QStringLiteral("\\[\\d{1,2}:\\d{2}(?:\\.\\d{1,3})?\\]"));
    static const QRegularExpression infoTags(QStringLiteral("\\[(ti|ar|al|by|offset|re|ve)\\s*:\\s*"),
                                             QRegularExpression::CaseInsensitiveOption
                                                 | QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression brackets(QStringLiteral("[\\[\\]]"));
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    static const QRegularExpression blanks(QStringLiteral("[ \\t]{2,}"));
    static const QRegularExpression ellipses(QStringLiteral("(?:\\s*\\.\\.\\.\\s*)+"),
                                             QRegularExpression::UseUnicodePropertiesOption);
    QString cleaned = text;
    // Tags are removed while their brackets are still there to recognise them by. The info pattern
    // takes just the opening part, so "[ti:Song]" becomes "Song]" and the bracket step drops the
    // rest.
    cleaned.remove(timeTags);
    cleaned.remove(infoTags);
    cleaned.remove(brackets);
    cleaned.replace(lineBreaks, QStringLiteral(" / "));
    // Runs after the line breaks, because " / " placed next to an existing blank makes a double
    // one: "a \nb" becomes "a  / b" and then "a / b".
    cleaned.replace(blanks, QStringLiteral(" "));
    cleaned.replace(ellipses, QStringLiteral(" ... "));
    cleaned = cleaned.trimmed();
    const auto edge = [](QChar c) { return c == QLatin1Char('/') || c.isSpace(); };
    // Trimming after each cut exposes the next slash: "/ / Hi" becomes "/ Hi" and then "Hi". Each
    // pass shortens the text, so the loop ends, at worst with an empty string.
    while (!cleaned.isEmpty() && edge(cleaned.front()))
        cleaned = cleaned.mid(1).trimmed();
    while (!cleaned.isEmpty() && edge(cleaned.back())) {
        cleaned.chop(1);
        cleaned = cleaned.trimmed();
    }
    return cleaned;
}

QString highlightedLyricSnippet(const QString& text, const QString& highlightColor)
{
    // The lazy group stops at the nearest closing tag, so two marked parts in one snippet stay two
    // matches.
    static const QRegularExpression marks(QStringLiteral("<mark>(.*?)</mark>"),
                                          QRegularExpression::CaseInsensitiveOption
                                              | QRegularExpression::DotMatchesEverythingOption);
    // name() turns any accepted colour into "#rrggbb", for example "red" into "#ff0000", so the
    // attribute below receives a plain hex value. An invalid colour falls back to black.
    const QString colour = QColor(highlightColor).isValid() ? QColor(highlightColor).name() : QStringLiteral("#000000");
    QString styled;
    qsizetype at = 0;
    auto it = marks.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // Pieces are escaped one by one after matching; escaping the whole text first would turn
        // the markers into entities that the pattern no longer finds.
        styled += text.mid(at, match.capturedStart() - at).toHtmlEscaped();
        const QString inner = match.captured(1);
        if (!inner.isEmpty())
            styled += QStringLiteral("<b><font color=\"") + colour + QStringLiteral("\">") + inner.toHtmlEscaped()
                + QStringLiteral("</font></b>");
        // Moves past the closing tag. In "a<mark>b</mark>c" the match covers 1 to 15, so the text
        // after the loop starts at "c".
        at = match.capturedEnd();
    }
    styled += text.mid(at).toHtmlEscaped();
    return styled;
}

} // namespace velorune
