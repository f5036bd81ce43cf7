// Metadata scraping of one track: POST /api/v1/tracks/{id}/scrape/search
// with {"title", "artist", "album"} (each optional; {} searches with the
// track's saved metadata) answers three candidates that use every form a
// client accepts: confidence as a fraction, a percentage and a text;
// "metadata" and "fields"; "id", "candidate_id" and "candidateId"; genres as
// an array; differences with and without "changed", "current"/"candidate"
// and "before"/"after", and one of a field no client knows. Without terms
// they come under "candidates", with terms under "results".
// POST /api/v1/tracks/{id}/scrape/apply with {"candidate_id", "provider",
// "fields"} writes the title, artist, album and genre of the track's last
// answered candidate into the library and answers the changed track. Tests
// switch the endpoints off (404) and delay their answers.

#include "routes.h"
#include "standin_state.h"

#include <QJsonArray>

namespace velorune::standin {
namespace {

// `changed` has three states: true and false are written out, nullopt leaves the key away.
// `beforeAfter` picks the pair of key names for the two values.
QJsonObject difference(const QString& field, const QJsonValue& current, const QJsonValue& candidate,
                       std::optional<bool> changed, bool beforeAfter = false)
{
    QJsonObject json{{QStringLiteral("field"), field},
                     {beforeAfter ? QStringLiteral("before") : QStringLiteral("current"), current},
                     {beforeAfter ? QStringLiteral("after") : QStringLiteral("candidate"), candidate}};
    if (changed)
        json.insert(QStringLiteral("changed"), *changed);
    return json;
}

// The answer depends only on the track and the terms. For a track "Sol", {} offers "Sol
// (Remastered)" with "changed" true, while {"title": "Sol"} offers "Sol" with "changed" false.
QJsonArray candidatesFor(const CatalogTrack& track, const QJsonObject& query)
{
    // A term that is missing, blank or not text falls back, since toString() gives empty text for
    // a number or an object.
    const auto term = [&query](const char* key, const QString& fallback) {
        const QString value = query.value(QLatin1String(key)).toString().trimmed();
        return value.isEmpty() ? fallback : value;
    };
    const QString title = term("title", track.title + QStringLiteral(" (Remastered)"));
    const QString artist = term("artist", track.artist);
    const QString album = term("album", track.album);
    // Each id is a fixed prefix and the track's id, so track "7" gets "mb-7", "it-7" and "dg-7".
    // That keeps the three apart when apply() looks one up.
    const QString id = track.id;

    // The blank genre is there to be skipped: candidateValue() makes "Synthwave, Dream Pop" of
    // this list. The "mood" difference is fixed text and does not come from the track.
    const QJsonObject first{
        {QStringLiteral("id"), QStringLiteral("mb-") + id},
        {QStringLiteral("provider"), QStringLiteral("musicbrainz")},
        {QStringLiteral("confidence"), 0.92},
        {QStringLiteral("source_url"), QStringLiteral("https://metadata.invalid/recording/") + id},
        {QStringLiteral("metadata"),
         QJsonObject{{QStringLiteral("title"), title},
                     {QStringLiteral("artist"), artist},
                     {QStringLiteral("album"), album},
                     {QStringLiteral("genres"), QJsonArray{QStringLiteral("Synthwave"), QStringLiteral(" "),
                                                           QStringLiteral("Dream Pop")}},
                     {QStringLiteral("year"), 2020},
                     {QStringLiteral("mood"), QStringLiteral("calm")}}},
        {QStringLiteral("differences"),
         QJsonArray{difference(QStringLiteral("title"), track.title, title, track.title != title),
                    difference(QStringLiteral("artist"), track.artist, artist, track.artist != artist),
                    difference(QStringLiteral("mood"), QStringLiteral("tense"), QStringLiteral("calm"), true)}},
    };
    // This one has no "artist" and no "genre" among its values, only an "album_artist", and its
    // title is the saved one even when the query names another.
    const QJsonObject second{
        {QStringLiteral("candidate_id"), QStringLiteral("it-") + id},
        {QStringLiteral("provider"), QStringLiteral("itunes")},
        {QStringLiteral("confidence"), 87},
        {QStringLiteral("fields"),
         QJsonObject{{QStringLiteral("title"), track.title},
                     {QStringLiteral("album"), album + QStringLiteral(" (Deluxe)")},
                     {QStringLiteral("album_artist"), artist}}},
        {QStringLiteral("differences"),
         QJsonArray{difference(QStringLiteral("album"), track.album, album + QStringLiteral(" (Deluxe)"),
                               std::nullopt, true)}},
    };
    // The array is under "genre" here and under "genres" in the first candidate. There is no
    // title, and no list of differences at all.
    const QJsonObject third{
        {QStringLiteral("candidateId"), QStringLiteral("dg-") + id},
        {QStringLiteral("provider"), QStringLiteral("discogs")},
        {QStringLiteral("confidence"), QStringLiteral("0.5")},
        {QStringLiteral("metadata"),
         QJsonObject{{QStringLiteral("artist"), artist + QStringLiteral(" & Friends")},
                     {QStringLiteral("genre"), QJsonArray{QStringLiteral("Rock"), QStringLiteral("Pop")}}}},
    };
    return QJsonArray{first, second, third};
}

// The value a candidate gives a field, as text.
QString candidateValue(const QJsonObject& candidate, const QString& field)
{
    // A missing "metadata" reads as an empty object, which is what sends the lookup on to
    // "fields".
    QJsonObject values = candidate.value(QStringLiteral("metadata")).toObject();
    if (values.isEmpty())
        values = candidate.value(QStringLiteral("fields")).toObject();
    QJsonValue value = values.value(field);
    // The plural is tried only when "genre" is absent, so a candidate that has both keeps its
    // "genre".
    if (value.isUndefined() && field == QLatin1String("genre"))
        value = values.value(QStringLiteral("genres"));
    // Numbers become whole-number text, such as "2020". A value that is missing gives empty text.
    if (!value.isArray())
        return value.isDouble() ? QString::number(value.toInteger()) : value.toString();
    // Blank entries are dropped before joining, otherwise the text would hold empty places between
    // commas.
    QStringList parts;
    for (const QJsonValue part : value.toArray()) {
        if (!part.toString().trimmed().isEmpty())
            parts.append(part.toString().trimmed());
    }
    return parts.join(QStringLiteral(", "));
}

QString candidateIdOf(const QJsonObject& candidate)
{
    // The first key present decides, even if its value is not text and so reads as empty.
    for (const char* key : {"id", "candidate_id", "candidateId"}) {
        if (candidate.contains(QLatin1String(key)))
            return candidate.value(QLatin1String(key)).toString();
    }
    return {};
}

// Sent after the delay a test set, outside the state's lock.
Response delayed(Response response, const StandinState& state)
{
    // Copied into the answer while the handler still holds the state's lock. The waiting itself is
    // done by handle(), so changing the delay affects later answers only.
    response.delay = state.scrape.delay;
    return response;
}

// The track of a scraping request; none with the refusal to send instead.
const CatalogTrack* scrapedTrack(const RouteRequest& request, StandinState& state, Response& refusal)
{
    // The session is checked first, and its refusal is the only one here that goes out without the
    // delay.
    if (!state.accounts.accountForBearer(request.header(QStringLiteral("authorization")))) {
        refusal = Response::error(401, QStringLiteral("unauthorized"));
        return nullptr;
    }
    if (!state.scrape.available) {
        refusal = delayed(Response::error(404, QStringLiteral("not found")), state);
        return nullptr;
    }
    // The caller gets the entry itself or null, and `refusal` is filled in whenever null is
    // returned.
    const CatalogTrack* track = state.catalog.find(request.param(QStringLiteral("id")));
    if (!track)
        refusal = delayed(Response::error(404, QStringLiteral("track not found")), state);
    return track;
}

Response search(const RouteRequest& request, StandinState& state)
{
    Response refusal;
    const CatalogTrack* track = scrapedTrack(request, state, refusal);
    if (!track)
        return refusal;
    // A body that is missing or is no JSON object counts as {}, so it searches with the saved
    // metadata instead of failing.
    const QJsonObject query = request.jsonObject().value_or(QJsonObject());
    const QJsonArray candidates = candidatesFor(*track, query);
    // Replaces what an earlier search left for this track, so apply() knows only the candidates
    // answered last.
    state.scrape.candidates.insert(track->id, candidates);
    // Any key counts as a term, even {"title": ""}: that answers under "results" although the
    // saved metadata fills the gap.
    const bool hasTerms = !query.isEmpty();
    return delayed(Response::json(QJsonObject{
                       {hasTerms ? QStringLiteral("results") : QStringLiteral("candidates"), candidates}}),
                   state);
}

Response apply(const RouteRequest& request, StandinState& state)
{
    Response refusal;
    const CatalogTrack* track = scrapedTrack(request, state, refusal);
    if (!track)
        return refusal;
    const std::optional<QJsonObject> body = request.jsonObject();
    // "fields" has to be an array but may be empty.
    if (!body || !body->value(QStringLiteral("fields")).isArray())
        return delayed(Response::error(400, QStringLiteral("fields required")), state);
    // A missing id reads as empty text, which equals none of the ids made by candidatesFor() and
    // so ends in the 404 below.
    const QString candidateId = body->value(QStringLiteral("candidate_id")).toString();
    QJsonObject candidate;
    for (const QJsonValue known : state.scrape.candidates.value(track->id)) {
        if (candidateIdOf(known.toObject()) == candidateId)
            candidate = known.toObject();
    }
    // Also the answer when no search was made for this track, as the stored list is then empty.
    if (candidate.isEmpty())
        return delayed(Response::error(404, QStringLiteral("candidate not found")), state);

    QJsonObject changes;
    QJsonArray applied;
    // Each name sent is echoed in "applied_fields", but only four can reach the catalog: ["title",
    // "mood"] echoes both and changes the title alone.
    for (const QJsonValue field : body->value(QStringLiteral("fields")).toArray()) {
        const QString name = field.toString();
        applied.append(name);
        if (name == QLatin1String("title") || name == QLatin1String("artist") || name == QLatin1String("album")
            || name == QLatin1String("genre"))
            changes.insert(name, candidateValue(candidate, name));
    }
    // Taken before the update, so that nothing reads through `track` once the catalog has changed;
    // the answer looks the entry up again by index.
    const int index = track->index;
    state.catalog.updateMetadata(index, changes);
    return delayed(Response::json(QJsonObject{{QStringLiteral("track"), state.catalog.trackJson(state.catalog.at(index))},
                                              {QStringLiteral("applied_fields"), applied},
                                              {QStringLiteral("provider"), candidate.value(QStringLiteral("provider"))}}),
                   state);
}

} // namespace

void registerScrapeRoutes(Router& router)
{
    router.post(QStringLiteral("/api/v1/tracks/{id}/scrape/search"), search);
    router.post(QStringLiteral("/api/v1/tracks/{id}/scrape/apply"), apply);
}

} // namespace velorune::standin
