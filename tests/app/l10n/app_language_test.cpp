// Which language the application speaks, and when it chooses again.

#include "core/util/errors.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_qml.h"
#include "support/test_registry.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSignalSpy>
#include <QTest>

using namespace velorune;

// Checks how a list of preferred languages becomes one of the two the application speaks, and how
// that choice reaches the active localisation. The tests replace the source of the system's
// languages with a list of their own, then trigger a choice either directly or through a
// locale-change event. The language source and the active language are shared by the whole
// process, so cleanup resets the first and ScopedAppLanguage objects restore the second. The
// metatype declaration lets the language be a column of the test table.
Q_DECLARE_METATYPE(velorune::AppLanguage)

class AppLanguageTest : public QObject {
    Q_OBJECT

private:
    // The lambda holds its own copy of the list, because the source may be called long after the
    // argument has gone.
    static void setSystemLanguages(const QStringList& languages)
    {
        AppLocalizations::setSystemLanguagesSource([languages] { return languages; });
    }

    // sendEvent delivers synchronously, so the event can live on the stack and the callers can
    // check the outcome on the next line without running an event loop.
    static void sendLocaleChange()
    {
        QEvent event(QEvent::LocaleChange);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
    }

private Q_SLOTS:
    // Qt Test calls this after each test function and after each data row, so a faked list does
    // not leak into the next one.
    void cleanup() { AppLocalizations::setSystemLanguagesSource({}); }

    void firstSpokenPreferredLanguageDecides_data()
    {
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<AppLanguage>("expected");
        const auto zh = AppLanguage::chinese;
        const auto en = AppLanguage::english;
        QTest::newRow("traditional Chinese with script and region") << QStringList{"zh-Hant-TW"} << zh;
        // French is passed over, not answered with English, because a later entry is spoken.
        QTest::newRow("unspoken language before Chinese") << QStringList{"fr-FR", "zh-CN"} << zh;
        // English is the fallback once the list holds nothing the application speaks; the empty
        // list below ends the same way.
        QTest::newRow("unspoken language only") << QStringList{"fr-FR"} << en;
        QTest::newRow("English before Chinese") << QStringList{"en-GB", "zh-CN"} << en;
        QTest::newRow("Chinese before English") << QStringList{"zh-CN", "zh", "en-US", "en"} << zh;
        QTest::newRow("no preferred languages") << QStringList{} << en;
        // An underscore ends the language part just as a hyphen does, and the encoding after the
        // dot is ignored.
        QTest::newRow("POSIX locale name") << QStringList{"zh_CN.UTF-8"} << zh;
        QTest::newRow("upper-case language subtag") << QStringList{"ZH-cn"} << zh;
        // "C" counts as no language at all. Were it read as English, the Chinese entry after it
        // would lose.
        QTest::newRow("C locale skipped") << QStringList{"C", "zh"} << zh;
        // The whole first subtag is compared: "zha" is another language, and a mere prefix test
        // would wrongly give Chinese here.
        QTest::newRow("language that only starts like Chinese") << QStringList{"zha-CN", "en"} << en;
        // The same check for English: a prefix test would stop at "eng" and miss the Chinese
        // entry.
        QTest::newRow("language that only starts like English") << QStringList{"eng", "zh"} << zh;
        QTest::newRow("blank entry skipped") << QStringList{"", "zh-SG"} << zh;
    }

    void firstSpokenPreferredLanguageDecides()
    {
        QFETCH(QStringList, preferred);
        QFETCH(AppLanguage, expected);
        QCOMPARE(resolveAppLanguage(preferred), expected);

        // The same choice made from the system's list.
        setSystemLanguages(preferred);
        // Starting from English makes a Chinese outcome visible as a real change, and the scope
        // puts back the earlier language when the row ends.
        const ScopedAppLanguage restore(AppLanguage::english);
        AppLocalizations::chooseFromSystem();
        QCOMPARE(AppLocalizations::of().language(), expected);
        QCOMPARE(AppLocalizations::of().isChinese(), expected == AppLanguage::chinese);
        QCOMPARE(AppLocalizations::of().localeName(),
                 expected == AppLanguage::chinese ? QStringLiteral("zh") : QStringLiteral("en"));
    }

    void lookupByLocaleKeepsOnlyTheLanguage()
    {
        QCOMPARE(lookupAppLocalizations(u"en").localeName(), QStringLiteral("en"));
        QCOMPARE(lookupAppLocalizations(u"en-AU").localeName(), QStringLiteral("en"));
        QVERIFY(lookupAppLocalizations(u"zh-Hans-CN").isChinese());
        // A dynamic_cast on a pointer yields null for the wrong class, so the check fails cleanly
        // instead of throwing as a reference cast would.
        QVERIFY(dynamic_cast<const AppLocalizationsZh*>(&lookupAppLocalizations(u"zh")));
        QVERIFY(dynamic_cast<const AppLocalizationsEn*>(&lookupAppLocalizations(u"en")));
    }

    void lookupOfAnUnspokenLanguageNamesTheLocale()
    {
        try {
            // Unlike resolveAppLanguage, which falls back to English, the lookup by locale throws
            // for a language it has no table for.
            lookupAppLocalizations(u"fr-FR");
            QFAIL("an unspoken language was accepted");
        } catch (const ArgumentError& error) {
            // The message must hold the full tag that was asked for, region included, not just
            // "fr".
            QVERIFY2(error.message().contains(QStringLiteral("fr-FR")), qPrintable(error.message()));
        }
    }

    void systemLocaleChangeChoosesAgainAndAnnouncesIt()
    {
        auto* notifier = AppLocalizationsQml::instance();
        // Made before the spy, so that a change caused by setting English is not counted below.
        const ScopedAppLanguage restore(AppLanguage::english);
        QSignalSpy changed(notifier, &AppLocalizationsQml::languageChanged);

        // German is skipped and the Taiwanese entry gives Chinese, so English turns to Chinese and
        // the signal count becomes 1.
        setSystemLanguages({"de-DE", "zh-TW"});
        sendLocaleChange();
        QVERIFY(AppLocalizations::of().isChinese());
        QCOMPARE(changed.count(), 1);

        // The same outcome again is no change.
        setSystemLanguages({"zh-CN"});
        // The list differs but still leads to Chinese, so the count stays at 1.
        sendLocaleChange();
        QCOMPARE(changed.count(), 1);

        // Japanese is not spoken, so the choice falls back to English. That is a second real
        // change and the count becomes 2.
        setSystemLanguages({"ja-JP"});
        sendLocaleChange();
        QCOMPARE(AppLocalizations::of().language(), AppLanguage::english);
        QCOMPARE(changed.count(), 2);
    }

    void replacingTheLanguageIsUndoneByTheScope()
    {
        const ScopedAppLanguage outer(AppLanguage::english);
        {
            // Scopes nest: the inner one must put back the language it found, which is the outer
            // scope's English.
            const ScopedAppLanguage inner(AppLanguage::chinese);
            QVERIFY(AppLocalizations::of().isChinese());
        }
        QVERIFY(!AppLocalizations::of().isChinese());
    }
};

#include "app_language_test.moc"
VELORUNE_TEST_CLASS(AppLanguageTest)
