// A track's title and artist as every track row shows them.

#include "l10n/track_l10n.h"
#include "support/test_registry.h"

#include <QTest>

#include <optional>

using namespace velorune;

// The row tables below pass an optional artist through a QVariant, which needs the type known to
// Qt's meta-type system. The macro has to stand outside any namespace and ahead of the first use
// as a column.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Shaped like the track record: a title and an optional artist.
struct TrackLike {
    QString title;
    // An absent artist is a state of its own, apart from a present but empty string; the rows
    // below cover both.
    std::optional<QString> artist;
};

// The tests' fetched columns are also called zh and en and hide these functions inside a slot, so
// calls there are written ::zh() and ::en().
const AppLocalizations& zh()
{
    return AppLocalizations::forLanguage(AppLanguage::chinese);
}

const AppLocalizations& en()
{
    return AppLocalizations::forLanguage(AppLanguage::english);
}

} // namespace

// Qt Test runs a slot that has a _data partner once for each row of that partner's table; the last
// slot has no table and runs once.
class TrackL10nTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void localizedTitle_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("zh");
        QTest::addColumn<QString>("en");
        const QString untitledZh = QStringLiteral("未命名曲目");
        QTest::newRow("plain title") << "Blue in Green" << "Blue in Green" << "Blue in Green";
        // Blanks matter only in deciding whether a title is empty. A title with visible text comes
        // back untouched, so the two spaces on either side stay.
        QTest::newRow("surrounding blanks kept") << "  Intro  " << "  Intro  " << "  Intro  ";
        QTest::newRow("empty") << "" << untitledZh << "Untitled track";
        QTest::newRow("blanks only") << "   \t" << untitledZh << "Untitled track";
        QTest::newRow("ideographic space only") << QStringLiteral("\u3000") << untitledZh << "Untitled track";
        // A stored title equal to the English placeholder counts as no title, so Chinese shows its
        // own wording instead of the English text.
        QTest::newRow("reader placeholder") << "Untitled track" << untitledZh << "Untitled track";
        QTest::newRow("reader placeholder with blanks") << " Untitled track " << untitledZh << "Untitled track";
        // The placeholder match is case-sensitive and covers the whole title, so this row and the
        // next pass through as real titles.
        QTest::newRow("placeholder in another case") << "untitled track" << "untitled track" << "untitled track";
        QTest::newRow("longer title") << "Untitled track 2" << "Untitled track 2" << "Untitled track 2";
    }

    void localizedTitle()
    {
        QFETCH(QString, title);
        QFETCH(QString, zh);
        QFETCH(QString, en);
        QCOMPARE(TrackL10n::localizedTitle(title, ::zh()), zh);
        QCOMPARE(TrackL10n::localizedTitle(title, ::en()), en);
        // The overload taking a whole track must agree with the one taking a bare title.
        QCOMPARE(TrackL10n::localizedTitle(TrackLike{title, std::nullopt}, ::zh()), zh);
    }

    void localizedArtist_data()
    {
        QTest::addColumn<std::optional<QString>>("artist");
        QTest::addColumn<QString>("zh");
        QTest::addColumn<QString>("en");
        const QString unknownZh = QStringLiteral("未知艺人");
        QTest::newRow("artist") << std::optional<QString>("Miles Davis") << "Miles Davis" << "Miles Davis";
        QTest::newRow("surrounding blanks kept") << std::optional<QString>(" Band ") << " Band " << " Band ";
        // This optional holds nothing, while the next row holds an empty string; both must end in
        // the same fallback.
        QTest::newRow("absent") << std::optional<QString>() << unknownZh << "Unknown artist";
        QTest::newRow("empty") << std::optional<QString>("") << unknownZh << "Unknown artist";
        QTest::newRow("blanks only") << std::optional<QString>("  ") << unknownZh << "Unknown artist";
    }

    void localizedArtist()
    {
        QFETCH(std::optional<QString>, artist);
        QFETCH(QString, zh);
        QFETCH(QString, en);
        QCOMPARE(TrackL10n::localizedArtist(artist, ::zh()), zh);
        QCOMPARE(TrackL10n::localizedArtist(artist, ::en()), en);
        QCOMPARE(TrackL10n::localizedArtist(TrackLike{QStringLiteral("t"), artist}, ::en()), en);
    }

    void followsTheActiveLanguage()
    {
        // A blank title and no artist make both calls fall back, so the result depends on the
        // language alone.
        const TrackLike track{QStringLiteral(" "), std::nullopt};
        {
            // The inner block ends this guard's life before the English one is created, so the two
            // never overlap.
            const ScopedAppLanguage chinese(AppLanguage::chinese);
            QCOMPARE(TrackL10n::localizedTitle(track), QStringLiteral("未命名曲目"));
            QCOMPARE(TrackL10n::localizedArtist(track), QStringLiteral("未知艺人"));
        }
        const ScopedAppLanguage english(AppLanguage::english);
        QCOMPARE(TrackL10n::localizedTitle(track), QStringLiteral("Untitled track"));
        QCOMPARE(TrackL10n::localizedArtist(track), QStringLiteral("Unknown artist"));
    }
};

#include "track_l10n_test.moc"
VELORUNE_TEST_CLASS(TrackL10nTest)
