#pragma once

// The active language of the user interface and the texts of every screen: one
// table per language, keyed by area ("player.play", "sleepTimer.start"). Screens
// read a text by its key (QML: L10n.text["key"]; C++: AppLocalizations::of().text
// or a typed reader such as MediaLibraryStrings) and never choose a language
// themselves.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>

namespace velorune {

enum class AppLanguage { english, chinese };

// Keys of the shared text tables that C++ names (QML reads them as L10n.text[key]).
namespace L10nKey {
inline constexpr QStringView networkRequestFailed = u"networkRequestFailed";
// Appended to an error message; "%1" is the HTTP status.
inline constexpr QStringView httpStatusSuffix = u"httpStatusSuffix";
// The network's proxy refused a request until the user signs in to it.
inline constexpr QStringView proxySignInRequired = u"proxySignInRequired";
// The proxy asks for a way of signing in the client does not speak; "%1" names it.
inline constexpr QStringView proxySignInUnsupported = u"proxySignInUnsupported";
inline constexpr QStringView untitledTrack = u"untitledTrack";
inline constexpr QStringView unknownArtist = u"unknownArtist";
inline constexpr QStringView lyricsOverlayNotesWindows = u"lyricsOverlayNotesWindows";
inline constexpr QStringView lyricsOverlayNotesAndroid = u"lyricsOverlayNotesAndroid";
inline constexpr QStringView lyricsOverlayNotesLinux = u"lyricsOverlayNotesLinux";
inline constexpr QStringView lyricsOverlayNotesUnsupported = u"lyricsOverlayNotesUnsupported";
} // namespace L10nKey

// The language a locale name ("zh-Hant-TW", "en_GB.UTF-8", "zh") speaks, when it
// is one the application speaks. Only the language subtag counts.
std::optional<AppLanguage> appLanguageOfLocale(QStringView localeName);

// The key of the form of a counted text: `key` + ".one" for exactly one, else
// `key` + ".other". Both tables hold both forms (Chinese has one form, twice).
QString countedKey(QStringView key, qint64 count);

// The first of the preferred languages that the application speaks; English
// when none is.
AppLanguage resolveAppLanguage(const QStringList& preferredLanguages);

// The localisation of one language: its locale name and its text table. There
// are exactly two, AppLocalizationsEn and AppLocalizationsZh; the active one is
// AppLocalizations::of().
class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;
    AppLocalizations(const AppLocalizations&) = delete;
    AppLocalizations& operator=(const AppLocalizations&) = delete;

    // Which language this is; screens read their texts by key instead of asking.
    AppLanguage language() const noexcept { return m_language; }
    bool isChinese() const noexcept { return m_language == AppLanguage::chinese; }
    // "en" or "zh".
    const QString& localeName() const noexcept { return m_localeName; }

    bool hasText(QStringView key) const;
    // The text under `key`; an unknown key is a programming error (ArgumentError).
    QString text(QStringView key) const;
    // Every key of this language's table.
    QStringList keys() const;

    // The active localisation. Chosen from the system's preferred languages on
    // first use; later replaced by setCurrent or a new choice from the system.
    static const AppLocalizations& of();
    static const AppLocalizations& forLanguage(AppLanguage language);

    // Replaces the active localisation (tests, or a new choice from the system);
    // a change is announced through AppLocalizationsQml::languageChanged.
    static void setCurrent(AppLanguage language);
    // Chooses again from the system's preferred languages.
    static void chooseFromSystem();
    // Where chooseFromSystem reads the preferred languages; an empty function
    // restores the system's own list (QLocale::system().uiLanguages()).
    static void setSystemLanguagesSource(std::function<QStringList()> source);

protected:
    using Table = QHash<QString, QString>;
    AppLocalizations(AppLanguage language, QString localeName, Table texts);

private:
    AppLanguage m_language;
    QString m_localeName;
    Table m_texts;
};

class AppLocalizationsEn final : public AppLocalizations {
public:
    AppLocalizationsEn();
};

class AppLocalizationsZh final : public AppLocalizations {
public:
    AppLocalizationsZh();
};

// The localisation of a locale's language; a language the application does not
// speak is an ArgumentError naming the locale.
const AppLocalizations& lookupAppLocalizations(QStringView locale);

// Sets the active language for its lifetime and restores the previous one.
class ScopedAppLanguage {
public:
    explicit ScopedAppLanguage(AppLanguage language)
        : m_previous(AppLocalizations::of().language())
    {
        AppLocalizations::setCurrent(language);
    }
    ~ScopedAppLanguage() { AppLocalizations::setCurrent(m_previous); }
    ScopedAppLanguage(const ScopedAppLanguage&) = delete;
    ScopedAppLanguage& operator=(const ScopedAppLanguage&) = delete;

private:
    AppLanguage m_previous;
};

} // namespace velorune
