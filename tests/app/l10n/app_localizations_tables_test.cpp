// The shared text tables of both languages.

#include "core/util/errors.h"
#include "l10n/app_localizations.h"
#include "l10n/lyrics_overlay_capability_l10n.h"
#include "support/test_registry.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <algorithm>

using namespace velorune;

// Holds the English and Chinese text tables against each other and checks the lookups built on
// them. The first tests walk over the keys of the tables themselves, so a newly added text is
// covered without touching them: it needs a non-blank text in both languages, the same numbered
// arguments, and both counted forms if it has one. The later tests pin exact texts for the lyrics
// overlay notes, chosen by platform name, by an optional note from the host, and by the active
// language. The tables are only read; the one shared state changed is the active language, in the
// last test.
class AppLocalizationsTablesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyKeyHasATextInBothLanguages()
    {
        const auto& en = AppLocalizations::forLanguage(AppLanguage::english);
        const auto& zh = AppLocalizations::forLanguage(AppLanguage::chinese);
        // The union of both key lists is checked, so a key missing from either table is found,
        // whichever one lacks it.
        QSet<QString> keys;
        for (const auto& key : en.keys())
            keys.insert(key);
        for (const auto& key : zh.keys())
            keys.insert(key);
        // With no keys the loop below would pass without checking anything.
        QVERIFY(!keys.isEmpty());
        for (const auto& key : std::as_const(keys)) {
            // Asked before text() is called, because text() throws for an unknown key and the
            // failure would then not say which language lacks it.
            QVERIFY2(en.hasText(key), qPrintable(QStringLiteral("no English text for ") + key));
            QVERIFY2(zh.hasText(key), qPrintable(QStringLiteral("no Chinese text for ") + key));
            // A text made of blanks alone counts as missing too.
            QVERIFY2(!en.text(key).trimmed().isEmpty(), qPrintable(key));
            QVERIFY2(!zh.text(key).trimmed().isEmpty(), qPrintable(key));
        }
        // The named keys are the ones the tables hold.
        for (const QStringView key : {L10nKey::networkRequestFailed, L10nKey::httpStatusSuffix,
                                      L10nKey::untitledTrack, L10nKey::unknownArtist,
                                      L10nKey::lyricsOverlayNotesWindows,
                                      L10nKey::lyricsOverlayNotesAndroid, L10nKey::lyricsOverlayNotesLinux,
                                      L10nKey::lyricsOverlayNotesUnsupported})
            QVERIFY2(keys.contains(key.toString()), qPrintable(key.toString()));
    }

    // hasText is the way to ask about a key quietly; text() treats an unknown one as a programming
    // error and throws ArgumentError.
    void unknownKeyIsAnError()
    {
        const auto& en = AppLocalizations::forLanguage(AppLanguage::english);
        QVERIFY(!en.hasText(u"noSuchKey"));
        QVERIFY_THROWS_EXCEPTION(ArgumentError, en.text(u"noSuchKey"));
    }

    // A text's arguments are filled in by position: both languages take the
    // same ones, so no argument is dropped or shown as "%2".
    void bothLanguagesTakeTheSameArguments()
    {
        const auto& en = AppLocalizations::forLanguage(AppLanguage::english);
        const auto& zh = AppLocalizations::forLanguage(AppLanguage::chinese);
        // Gives the distinct argument numbers of a text in rising order. A text with "%2", "%1"
        // and "%2" again yields 1 and 2, so word order and repetition may differ between the
        // languages.
        const auto arguments = [](const QString& text) {
            // Static, so the pattern is compiled once and not for every text.
            static const QRegularExpression placeholder(QStringLiteral("%(\\d+)"));
            QList<int> numbers;
            for (const auto& match : placeholder.globalMatch(text))
                numbers.append(match.captured(1).toInt());
            // std::unique drops only equal neighbours, so the sort has to come first: 2, 1, 2
            // becomes 1, 2, 2 and then 1, 2.
            std::sort(numbers.begin(), numbers.end());
            numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
            return numbers;
        };
        QStringList enKeys = en.keys();
        QStringList zhKeys = zh.keys();
        // Sorted because the order in which a table lists its keys does not matter here, only that
        // both hold the same ones.
        enKeys.sort();
        zhKeys.sort();
        // Once the lists are equal, walking the English keys covers the Chinese table as well.
        QCOMPARE(enKeys, zhKeys);
        for (const QString& key : std::as_const(enKeys)) {
            const QList<int> numbers = arguments(en.text(key));
            QVERIFY2(numbers == arguments(zh.text(key)), qPrintable(key));
            // The numbers must run from 1 upwards. With 1 and 3, the second pass finds 3 where 2
            // is due and fails; a text without arguments skips the loop.
            for (qsizetype i = 0; i < numbers.size(); ++i)
                QVERIFY2(numbers.at(i) == i + 1, qPrintable(key + QStringLiteral(": arguments are %1, %2, ... without a gap")));
        }
    }

    // A counted text has both forms, so countedKey finds one for every count.
    void countedTextsHaveBothForms()
    {
        const auto& en = AppLocalizations::forLanguage(AppLanguage::english);
        // The English keys are enough, since bothLanguagesTakeTheSameArguments requires the two
        // key lists to be equal.
        for (const QString& key : en.keys()) {
            // The suffix ".one" has 4 characters and ".other" has 6, hence the lengths cut off.
            // "mediaLibrary.trackCount.one" becomes "mediaLibrary.trackCount", and the other form
            // is looked up from there.
            if (key.endsWith(QLatin1String(".one")))
                QVERIFY2(en.hasText(key.chopped(4) + QStringLiteral(".other")), qPrintable(key));
            if (key.endsWith(QLatin1String(".other")))
                QVERIFY2(en.hasText(key.chopped(6) + QStringLiteral(".one")), qPrintable(key));
        }
        // Exactly 1 takes the singular key; zero and a negative count take the other one.
        QCOMPARE(countedKey(u"mediaLibrary.trackCount", 1), QStringLiteral("mediaLibrary.trackCount.one"));
        QCOMPARE(countedKey(u"mediaLibrary.trackCount", 0), QStringLiteral("mediaLibrary.trackCount.other"));
        QCOMPARE(countedKey(u"mediaLibrary.trackCount", -1), QStringLiteral("mediaLibrary.trackCount.other"));
    }

    void lyricsOverlayNotesByPlatform_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("zh");
        QTest::addColumn<QString>("en");
        QTest::newRow("windows") << "windows" << QStringLiteral("Windows 原生透明歌词悬浮窗已可用。")
                                 << "Native Windows transparent lyrics overlay is available.";
        QTest::newRow("linux") << "linux" << QStringLiteral("桌面歌词悬浮窗已可用。")
                               << "The desktop lyrics overlay is available.";
        QTest::newRow("android") << "android"
                                 << QStringLiteral("授予权限后可使用 Android 系统歌词悬浮窗。")
                                 << "Android system lyrics overlay is available after permission is granted.";
        // Here "unsupported" is passed as the platform name itself and yields the note for a
        // platform without a defined overlay.
        QTest::newRow("unsupported") << "unsupported" << QStringLiteral("当前平台未定义歌词悬浮窗能力。")
                                     << "Lyrics overlay capabilities are not defined for this platform.";
    }

    void lyricsOverlayNotesByPlatform()
    {
        QFETCH(QString, platform);
        QFETCH(QString, zh);
        QFETCH(QString, en);
        QCOMPARE(LyricsOverlayCapabilityL10n::localizedNotes(
                     platform, AppLocalizations::forLanguage(AppLanguage::chinese)),
                 zh);
        QCOMPARE(LyricsOverlayCapabilityL10n::localizedNotes(
                     platform, AppLocalizations::forLanguage(AppLanguage::english)),
                 en);
    }

    // A Linux host knows what its session allows; its own words are shown,
    // and the table's only when it gave none.
    void aLinuxHostsOwnNotesWin()
    {
        const QString wayland = QStringLiteral("This Wayland session does not let the lyrics window stay above.");
        const auto& english = AppLocalizations::forLanguage(AppLanguage::english);
        // The host's sentence is shown as it came, without going through the table.
        QCOMPARE(LyricsOverlayCapabilityL10n::localizedNotes(u"linux", wayland, english), wayland);
        // A note of blanks counts as none, so the table's Linux text takes its place.
        QCOMPARE(LyricsOverlayCapabilityL10n::localizedNotes(u"linux", QStringLiteral("  "), english),
                 QStringLiteral("The desktop lyrics overlay is available."));
        // The host's own note has weight on Linux alone among the two platforms tried here: for
        // Windows the same argument is ignored and the table's text is used.
        QCOMPARE(LyricsOverlayCapabilityL10n::localizedNotes(u"windows", wayland, english),
                 QStringLiteral("Native Windows transparent lyrics overlay is available."));
    }

    // With neither a host note nor a localisation passed, the active language decides.
    void notesFollowTheActiveLanguage()
    {
        const ScopedAppLanguage chinese(AppLanguage::chinese);
        QCOMPARE(LyricsOverlayCapabilityL10n::localizedNotes(u"windows"),
                 QStringLiteral("Windows 原生透明歌词悬浮窗已可用。"));
    }
};

#include "app_localizations_tables_test.moc"
VELORUNE_TEST_CLASS(AppLocalizationsTablesTest)
