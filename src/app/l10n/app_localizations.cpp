#include "l10n/app_localizations.h"

#include "core/util/errors.h"
#include "l10n/app_localizations_qml.h"

#include <QLocale>

#include <atomic>
#include <initializer_list>
#include <utility>

namespace velorune {
namespace {

struct TableRow {
    QStringView key;
    QStringView text;
};

constexpr TableRow kEnglishTexts[] = {
    {L10nKey::networkRequestFailed, u"Network request failed"},
    {L10nKey::httpStatusSuffix, u" (HTTP %1)"},
    {L10nKey::untitledTrack, u"Untitled track"},
    {L10nKey::unknownArtist, u"Unknown artist"},
    {L10nKey::lyricsOverlayNotesWindows, u"Native Windows transparent lyrics overlay is available."},
    {L10nKey::lyricsOverlayNotesAndroid,
     u"Android system lyrics overlay is available after permission is granted."},
    {L10nKey::lyricsOverlayNotesUnsupported,
     u"Lyrics overlay capabilities are not defined for this platform."},
};

constexpr TableRow kChineseTexts[] = {
    {L10nKey::networkRequestFailed, u"网络请求失败"},
    {L10nKey::httpStatusSuffix, u"（HTTP 状态码 %1）"},
    {L10nKey::untitledTrack, u"未命名曲目"},
    {L10nKey::unknownArtist, u"未知艺人"},
    {L10nKey::lyricsOverlayNotesWindows, u"Windows 原生透明歌词悬浮窗已可用。"},
    {L10nKey::lyricsOverlayNotesAndroid, u"授予权限后可使用 Android 系统歌词悬浮窗。"},
    {L10nKey::lyricsOverlayNotesUnsupported, u"当前平台未定义歌词悬浮窗能力。"},
};

template <std::size_t N>
QHash<QString, QString> makeTable(const TableRow (&rows)[N])
{
    QHash<QString, QString> table;
    table.reserve(qsizetype(N));
    for (const auto& row : rows)
        table.insert(row.key.toString(), row.text.toString());
    return table;
}

std::atomic<const AppLocalizations*> g_current{nullptr};
std::function<QStringList()> g_systemLanguagesSource;

QStringList systemPreferredLanguages()
{
    return g_systemLanguagesSource ? g_systemLanguagesSource() : QLocale::system().uiLanguages();
}

// Stores `next` as the active localisation; true when that changed it.
bool exchangeCurrent(const AppLocalizations* next)
{
    return g_current.exchange(next) != next;
}

} // namespace

std::optional<AppLanguage> appLanguageOfLocale(QStringView localeName)
{
    // The language subtag ends at the first separator of a BCP 47 tag or a POSIX
    // locale name. Replacing deprecated codes ("iw", "in", ...) is left out: none
    // of those replacements yields "en" or "zh".
    qsizetype end = 0;
    while (end < localeName.size()) {
        const QChar ch = localeName[end];
        if (ch == u'-' || ch == u'_' || ch == u'.' || ch == u'@')
            break;
        ++end;
    }
    const QStringView language = localeName.first(end);
    if (language.compare(u"en", Qt::CaseInsensitive) == 0)
        return AppLanguage::english;
    if (language.compare(u"zh", Qt::CaseInsensitive) == 0)
        return AppLanguage::chinese;
    return std::nullopt;
}

AppLanguage resolveAppLanguage(const QStringList& preferredLanguages)
{
    for (const QString& name : preferredLanguages) {
        if (const auto language = appLanguageOfLocale(name))
            return *language;
    }
    return AppLanguage::english;
}

AppLocalizations::AppLocalizations(AppLanguage language, QString localeName, Table texts)
    : m_language(language), m_localeName(std::move(localeName)), m_texts(std::move(texts))
{
}

bool AppLocalizations::hasText(QStringView key) const
{
    return m_texts.contains(key.toString());
}

QString AppLocalizations::text(QStringView key) const
{
    const auto it = m_texts.constFind(key.toString());
    if (it == m_texts.cend())
        throw ArgumentError(QStringLiteral("Unknown localisation key \"%1\"").arg(key));
    return *it;
}

QStringList AppLocalizations::keys() const
{
    return m_texts.keys();
}

const AppLocalizations& AppLocalizations::of()
{
    if (const auto* current = g_current.load())
        return *current;
    const auto* chosen = &forLanguage(resolveAppLanguage(systemPreferredLanguages()));
    const AppLocalizations* expected = nullptr;
    // Another thread may have chosen first; its choice stands.
    if (!g_current.compare_exchange_strong(expected, chosen))
        return *expected;
    return *chosen;
}

const AppLocalizations& AppLocalizations::forLanguage(AppLanguage language)
{
    static const AppLocalizationsEn english;
    static const AppLocalizationsZh chinese;
    return language == AppLanguage::chinese ? static_cast<const AppLocalizations&>(chinese)
                                            : static_cast<const AppLocalizations&>(english);
}

void AppLocalizations::setCurrent(AppLanguage language)
{
    if (exchangeCurrent(&forLanguage(language)))
        AppLocalizationsQml::announceLanguageChange();
}

void AppLocalizations::chooseFromSystem()
{
    setCurrent(resolveAppLanguage(systemPreferredLanguages()));
}

void AppLocalizations::setSystemLanguagesSource(std::function<QStringList()> source)
{
    g_systemLanguagesSource = std::move(source);
}

AppLocalizationsEn::AppLocalizationsEn()
    : AppLocalizations(AppLanguage::english, QStringLiteral("en"), makeTable(kEnglishTexts))
{
}

AppLocalizationsZh::AppLocalizationsZh()
    : AppLocalizations(AppLanguage::chinese, QStringLiteral("zh"), makeTable(kChineseTexts))
{
}

const AppLocalizations& lookupAppLocalizations(QStringView locale)
{
    const auto language = appLanguageOfLocale(locale);
    if (!language)
        throw ArgumentError(QStringLiteral("Unsupported locale \"%1\"").arg(locale));
    return AppLocalizations::forLanguage(*language);
}

} // namespace velorune
