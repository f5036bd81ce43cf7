/*
 * Picks the overlay note by platform name from the localisation passed in; the overload that takes
 * host notes settles only the Linux case itself and leaves the rest to the plain lookup.
 */
#include "l10n/lyrics_overlay_capability_l10n.h"

namespace velorune {

QString LyricsOverlayCapabilityL10n::localizedNotes(QStringView platformName,
                                                   const AppLocalizations& l10n)
{
    // The match is exact and case-sensitive: "Windows" would get the unsupported text.
    if (platformName == u"windows")
        return l10n.text(L10nKey::lyricsOverlayNotesWindows);
    if (platformName == u"linux")
        return l10n.text(L10nKey::lyricsOverlayNotesLinux);
    if (platformName == u"android")
        return l10n.text(L10nKey::lyricsOverlayNotesAndroid);
    return l10n.text(L10nKey::lyricsOverlayNotesUnsupported);
}

QString LyricsOverlayCapabilityL10n::localizedNotes(QStringView platformName, const QString& hostNotes,
                                                   const AppLocalizations& l10n)
{
    // Notes of white space alone count as none and fall back to the table's Linux text; others are
    // returned untrimmed.
    if (platformName == u"linux" && !hostNotes.trimmed().isEmpty())
        return hostNotes;
    return localizedNotes(platformName, l10n);
}

} // namespace velorune
