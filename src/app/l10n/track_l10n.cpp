/*
 * Swaps a missing or placeholder title or artist for the localised text and returns other stored
 * texts unaltered.
 */
#include "l10n/track_l10n.h"

#include "core/util/text_parse.h"

namespace velorune {

QString TrackL10n::localizedTitle(const QString& title, const AppLocalizations& l10n)
{
    // Trimming serves the test only: "  Song " is returned with its spaces.
    const QStringView trimmed = trimTextView(title);
    if (trimmed.isEmpty() || trimmed == u"Untitled track")
        return l10n.text(L10nKey::untitledTrack);
    return title;
}

QString TrackL10n::localizedArtist(const std::optional<QString>& artist,
                                   const AppLocalizations& l10n)
{
    if (!artist || isBlank(*artist))
        return l10n.text(L10nKey::unknownArtist);
    return *artist;
}

} // namespace velorune
