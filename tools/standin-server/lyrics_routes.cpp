// A track's lyrics, GET /api/v1/tracks/{id}/lyrics, for a signed-in session
// ("Authorization: Bearer <token>"). Each demo track carries another form the
// client reads: timed lines with translations under them and a file offset,
// plain untimed text, the start-duration form with per-syllable timing,
// angle-bracket and inline square word stamps, and a CRLF file with a byte
// order mark, repeated stamps and translations beside their line. A track
// without lyrics, like an unknown one, answers 404.

#include "routes.h"
#include "standin_state.h"

#include <QHash>

namespace velorune::standin {
namespace {

struct StoredLyrics {
    QString content;
    QString path;
};

const QHash<QString, StoredLyrics>& lyricsByTrack()
{
    static const QHash<QString, StoredLyrics> lyrics{
        {QStringLiteral("t1"),
         {QStringLiteral("[ti:Morning Light]\n"
                         "[ar:Aurora Quartet]\n"
                         "[by:stand-in]\n"
                         "[offset:-100]\n"
                         "[00:00.10]First light on the window\n"
                         "窗上的第一缕光\n"
                         "[00:00.90]Coffee warming in my hands\n"
                         "咖啡在我手中温热\n"
                         "[00:01.70]The city slowly wakes\n"
                         "城市慢慢醒来\n"
                         "[00:02.50]And I am here\n"
                         "而我在这里\n"),
          QStringLiteral("/music/Aurora Quartet/First Light/Morning Light.lrc")}},
        {QStringLiteral("t2"),
         {QStringLiteral("Drifting with the tide\n"
                         "Nowhere left to hide\n"),
          QStringLiteral("/music/Aurora Quartet/First Light/Tidal Drift.txt")}},
        {QStringLiteral("t3"),
         {QStringLiteral("[0,1000](0,250,0)月(250,250,0)光(500,250,0)洒(750,250,0)在(1000,0,0)窗(1000,0,0)前\n"
                         "[1000,1000](1000,140,0)你(1140,140,0)的(1280,140,0)歌(1420,140,0)声(1560,140,0)在"
                         "(1700,150,0)耳(1850,150,0)边\n"
                         "[2000,1000](2000,250,0)夜(2250,250,0)风(2500,250,0)轻(2750,250,0)轻吹过\n"
                         "[3000,1000](3000,200,0)梦(3200,200,0)里(3400,200,0)再(3600,200,0)相(3800,200,0)见\n"),
          QStringLiteral("/music/林雨晴/夜之歌/月光小夜曲.lrc")}},
        {QStringLiteral("t4"),
         {QStringLiteral("[00:00.20]<00:00.20>Paper <00:00.50>boats <00:00.80>on <00:01.00>the <00:01.20>tide\n"
                         "[00:01.40]Sailing [00:01.70]far [00:01.85]away\n"),
          QStringLiteral("/music/The Harbour Lines/Harbour Songs/Paper Boats.lrc")}},
        {QStringLiteral("t5"),
         {QStringLiteral("\uFEFF[ti:晨风]\r\n"
                         "[00:00.00][00:02.80]晨风吹醒了花园\u2009The morning wind wakes the garden\r\n"
                         "[00:01.50]阳光落在你肩上\u2009Sunlight on your shoulder\r\n"),
          QStringLiteral("/music/林雨晴/夜之歌/晨风.lrc")}},
    };
    return lyrics;
}

bool signedIn(const RouteRequest& request, const StandinState& state)
{
    const QString header = request.header(QStringLiteral("authorization")).trimmed();
    const QLatin1String scheme("Bearer ");
    if (!header.startsWith(scheme, Qt::CaseInsensitive))
        return false;
    return state.accounts.accountForToken(header.mid(scheme.size()).trimmed()).has_value();
}

} // namespace

void registerLyricsRoutes(Router& router)
{
    router.get(QStringLiteral("/api/v1/tracks/{id}/lyrics"), [](const RouteRequest& request, StandinState& state) {
        if (!signedIn(request, state))
            return Response::error(401, QStringLiteral("unauthorized"));
        const QString id = request.param(QStringLiteral("id"));
        const QString source = sideResourceTrackId(state, id);
        const auto found = lyricsByTrack().constFind(source);
        const DemoTrack* track = state.library.find(source);
        if (!track || found == lyricsByTrack().constEnd())
            return Response::error(404, QStringLiteral("lyrics not found"));
        // A track made as long as a real one has its lyrics spread over it.
        const QString content = track->lyricsTimeScale == 1.0
            ? found->content
            : stretchLyricTimes(found->content, track->lyricsTimeScale);
        return Response::json(QJsonObject{
            {QStringLiteral("track_id"), id},
            {QStringLiteral("content"), content},
            {QStringLiteral("path"), found->path},
            {QStringLiteral("encoding"), QStringLiteral("utf-8")},
        });
    });
}

} // namespace velorune::standin
