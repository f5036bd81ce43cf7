// The readers of the playlist import answers: plug-ins, a fetched or
// parsed playlist, a commit; wrong types fail, missing keys take their
// defaults. And the error text the import page shows for a failure.

#include "core/network/http/http_exception.h"
#include "core/util/errors.h"
#include "features/playlist_import/data/playlist_import_api.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QTest>

using namespace velorune;

namespace {

// Text that is not a JSON object, such as [] or broken JSON, comes out as an empty object, because
// QJsonDocument::object() returns one for it. A test of a wrong top-level type therefore cannot go
// through here.
QJsonValue importAnswer(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

} // namespace

// Qt Test runs a slot with a _data twin once for each row the twin adds; QFETCH reads that row's
// columns by name.
class PlaylistImportRecordsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void plugins()
    {
        // The raw strings join into one list of four entries. The bare 7 is no object and is
        // dropped, which leaves three providers in their original order.
        const QList<PlaylistImportProvider> plugins = playlistImportProvidersFromAnswer(importAnswer(
            R"({"plugins": [{"id": "a", "kind": "links"}, 7, {"display_name": "Named"},)"
            R"( {"id": "b", "display_name": "Bee", "kind": "k"}]})"));
        QCOMPARE(plugins.size(), 3);
        // Without a display_name the kind serves as the label, so this one reads links; entry b
        // has both, and there Bee wins over k.
        QCOMPARE(plugins.at(0), (PlaylistImportProvider{"a", "links"}));
        QCOMPARE(plugins.at(1), (PlaylistImportProvider{"", "Named"}));
        QCOMPARE(plugins.at(2), (PlaylistImportProvider{"b", "Bee"}));
        QVERIFY(playlistImportProvidersFromAnswer(importAnswer("{}")).isEmpty());
    }

    void playlistResult()
    {
        const PlaylistImportResult result = PlaylistImportResult::fromAnswer(importAnswer(
            R"({"playlist": {"name": "Mix", "songs_count": 12.7, "matched_count": 1, "songs": [)"
            R"({"title": "One", "artist": "A", "matched": true, "track_id": "t1"}, "skip me",)"
            R"({"title": "Two", "matched": true}, {"title": "Three"}]}})"));
        QCOMPARE(result.name, QStringLiteral("Mix"));
        // The fraction is cut, not rounded: 12.7 gives 12. The stated count also stands although
        // the list holds only three usable songs.
        QCOMPARE(result.songsCount, 12);
        QCOMPARE(result.songs.size(), 3);
        QCOMPARE(result.songs.at(0), (PlaylistImportSong{"One", "A", true, "t1"}));
        // Matched without a track id: shown as matched, never sent.
        QCOMPARE(result.songs.at(1), (PlaylistImportSong{"Two", "", true, ""}));
        QCOMPARE(result.songs.at(2), (PlaylistImportSong{"Three", "", false, ""}));
        QCOMPARE(result.matchedTrackIds(), QStringList{"t1"});
    }

    void playlistDefaults()
    {
        const PlaylistImportResult none = PlaylistImportResult::fromAnswer(importAnswer("{}"));
        QCOMPARE(none.name, QString());
        QVERIFY(none.songs.isEmpty());
        QCOMPARE(none.songsCount, 0);
        // With no songs_count the reader counts the songs themselves; two empty objects still make
        // two songs.
        const PlaylistImportResult counted =
            PlaylistImportResult::fromAnswer(importAnswer(R"({"playlist": {"songs": [{}, {}]}})"));
        QCOMPARE(counted.songsCount, 2);
    }

    void commitAnswer_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("playlistId");
        QTest::addColumn<QString>("playlistName");
        QTest::newRow("both") << R"({"playlist_id": "pl-9", "playlist_name": "Mix"})" << "pl-9" << "Mix";
        // The id comes back character for character: no escaping here, no trimming in the two rows
        // with blanks.
        QTest::newRow("reserved characters") << R"({"playlist_id": "a/b?c#d"})" << "a/b?c#d" << "";
        QTest::newRow("blank id kept") << R"({"playlist_id": "  "})" << "  " << "";
        QTest::newRow("padded id kept") << R"({"playlist_id": " pl-1 "})" << " pl-1 " << "";
        QTest::newRow("neither") << "{}" << "" << "";
    }

    void commitAnswer()
    {
        QFETCH(QString, body);
        QFETCH(QString, playlistId);
        QFETCH(QString, playlistName);
        // The pointer from constData() lives only as long as the toUtf8() temporary, which lasts
        // until this whole expression ends, so the call may use it but must not keep it.
        const PlaylistImportCommit commit = PlaylistImportCommit::fromAnswer(importAnswer(body.toUtf8().constData()));
        QCOMPARE(commit.playlistId, playlistId);
        QCOMPARE(commit.playlistName, playlistName);
    }

    void wrongTypesFail_data()
    {
        QTest::addColumn<int>("reader");
        QTest::addColumn<QString>("body");
        // 0 plug-ins, 1 playlist, 2 commit
        QTest::newRow("plugins not a list") << 0 << R"({"plugins": {}})";
        QTest::newRow("plugin id a number") << 0 << R"({"plugins": [{"id": 3}]})";
        QTest::newRow("playlist not an object") << 1 << R"({"playlist": []})";
        QTest::newRow("songs not a list") << 1 << R"({"playlist": {"songs": "x"}})";
        // Text is not converted: "true" is no boolean here, and "3" and "1" below are no numbers.
        QTest::newRow("matched a text") << 1 << R"({"playlist": {"songs": [{"matched": "true"}]}})";
        QTest::newRow("count a text") << 1 << R"({"playlist": {"songs_count": "3"}})";
        QTest::newRow("matched count a text") << 1 << R"({"playlist": {"matched_count": "1"}})";
        QTest::newRow("commit id a number") << 2 << R"({"playlist_id": 5})";
        QTest::newRow("answer not an object") << 2 << R"([])";
    }

    void wrongTypesFail()
    {
        QFETCH(int, reader);
        QFETCH(QString, body);
        const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8());
        // An array has to be passed on as an array. importAnswer() would turn [] into an empty
        // object, which reads as a commit with empty fields and throws nothing.
        const QJsonValue answer = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
        // Any number but 0 and 1 ends at the commit reader, so a new reader needs its own branch
        // as well as its rows.
        const auto read = [&] {
            if (reader == 0)
                playlistImportProvidersFromAnswer(answer);
            else if (reader == 1)
                PlaylistImportResult::fromAnswer(answer);
            else
                PlaylistImportCommit::fromAnswer(answer);
        };
        QVERIFY_THROWS_EXCEPTION(TypeError, read());
    }

    void errorText_data()
    {
        QTest::addColumn<int>("bodyKind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("JSON body, compact") << 0 << R"({"error":"unsupported share link"})";
        QTest::newRow("text body as it came") << 1 << "bad gateway";
        // Kind 2 matches neither branch of the test, so response.data stays as it was constructed
        // and the exception's own message is what is left to show.
        QTest::newRow("no body: the message") << 2 << "failure message";
    }

    void errorText()
    {
        QFETCH(int, bodyKind);
        QFETCH(QString, expected);
        HttpResponse response;
        response.status = 400;
        if (bodyKind == 0)
            response.data = QJsonValue(QJsonObject{{QStringLiteral("error"), QStringLiteral("unsupported share link")}});
        else if (bodyKind == 1)
            response.data = QStringLiteral("bad gateway");
        const HttpException failure(HttpFailureKind::badResponse, HttpRequest{}, QStringLiteral("failure message"), {},
                                    response);
        QCOMPARE(playlistImportErrorText(std::make_exception_ptr(failure)), expected);
        // An exception that is no HttpException gives its own message. This does not depend on the
        // row and is checked again for each one.
        QCOMPARE(playlistImportErrorText(std::make_exception_ptr(TypeError(QStringLiteral("wrong type")))),
                 QStringLiteral("wrong type"));
    }
};

VELORUNE_TEST_CLASS(PlaylistImportRecordsTest)
#include "playlist_import_records_test.moc"
