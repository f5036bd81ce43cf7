// The shared text tables of both languages.

#include "core/util/errors.h"
#include "l10n/app_localizations.h"
#include "l10n/lyrics_overlay_capability_l10n.h"
#include "support/test_registry.h"

#include <QSet>
#include <QTest>

using namespace velorune;

class AppLocalizationsTablesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyKeyHasATextInBothLanguages()
    {
        const auto& en = AppLocalizations::forLanguage(AppLanguage::english);
        const auto& zh = AppLocalizations::forLanguage(AppLanguage::chinese);
        QSet<QString> keys;
        for (const auto& key : en.keys())
            keys.insert(key);
        for (const auto& key : zh.keys())
            keys.insert(key);
        QVERIFY(!keys.isEmpty());
        for (const auto& key : std::as_const(keys)) {
            QVERIFY2(en.hasText(key), qPrintable(QStringLiteral("no English text for ") + key));
            QVERIFY2(zh.hasText(key), qPrintable(QStringLiteral("no Chinese text for ") + key));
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

    void unknownKeyIsAnError()
    {
        const auto& en = AppLocalizations::forLanguage(AppLanguage::english);
        QVERIFY(!en.hasText(u"noSuchKey"));
        QVERIFY_THROWS_EXCEPTION(ArgumentError, en.text(u"noSuchKey"));
    }

    void bilingualPairPicksByLanguage()
    {
        const QString zh = QStringLiteral("曲目");
        const QString en = QStringLiteral("Tracks");
        QCOMPARE(AppLocalizations::forLanguage(AppLanguage::chinese).tr2(zh, en), zh);
        QCOMPARE(AppLocalizations::forLanguage(AppLanguage::english).tr2(zh, en), en);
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
        QCOMPARE(LyricsOverlayCapabilityL10n::localizedNotes(u"linux", wayland, english), wayland);
        QCOMPARE(LyricsOverlayCapabilityL10n::localizedNotes(u"linux", QStringLiteral("  "), english),
                 QStringLiteral("The desktop lyrics overlay is available."));
        QCOMPARE(LyricsOverlayCapabilityL10n::localizedNotes(u"windows", wayland, english),
                 QStringLiteral("Native Windows transparent lyrics overlay is available."));
    }

    void notesFollowTheActiveLanguage()
    {
        const ScopedAppLanguage chinese(AppLanguage::chinese);
        QCOMPARE(LyricsOverlayCapabilityL10n::localizedNotes(u"windows"),
                 QStringLiteral("Windows 原生透明歌词悬浮窗已可用。"));
    }
};

#include "app_localizations_tables_test.moc"
VELORUNE_TEST_CLASS(AppLocalizationsTablesTest)
