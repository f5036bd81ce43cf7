// Duplicate detection and music download through the server's plug-ins.
//
// Duplicates ("/api/v1/tracks/duplicates?strategy=..."): the library's
// songs with copies (StandinOptions::duplicateSongs), each group the copies
// the account has not hidden, the kept one chosen by the strategy
// (max_size, min_size, max_bitrate, max_sample_rate; another word: 400).
// The hide ("/api/v1/tracks/duplicates/hide", {"track_ids"}) hides them for
// the account and answers the number newly hidden under the key a test set.
//
// Music download ("/api/v1/download/..."): two sources (one without a
// display name), a search whose hits carry payloads of every JSON kind and
// zero or more qualities, and jobs that move on one status per listing:
// queued, resolving, downloading, indexing, then completed (quality "320k"
// ends failed with a message; "128k" never knows its size and its track has
// no title). Covers: "/download-covers/<n>.png", without a session.

#include "routes.h"
#include "standin_state.h"

#include <QJsonArray>

namespace velorune::standin {
namespace {

// Passes the whole header on; accountForBearer deals with the scheme as well as the token.
std::optional<Account> signedInAccount(const RouteRequest& request, const StandinState& state)
{
    return state.accounts.accountForBearer(request.header(QStringLiteral("authorization")));
}

Response unauthorized()
{
    return Response::error(401, QStringLiteral("unauthorized"));
}

// The bitrate in bytes per second; the size when the length is unknown.
qint64 bitrateOf(const CatalogTrack& track)
{
    // The test keeps a zero length out of the division. 4,000,000 bytes over 250 seconds give
    // 16,000.
    return track.durationSeconds > 0 ? track.sizeBytes / track.durationSeconds : track.sizeBytes;
}

// Needs at least one member, because it starts from first(); scanDuplicates calls it with two or
// more. Given that, the result always holds a value.
std::optional<int> keptIndex(LibraryCatalog& catalog, const QList<int>& members, const QString& strategy)
{
    // The comparisons are strict, so copies that tie do not replace each other and the earliest
    // one stays. With max_size and sizes 5, 9, 9 the second copy is kept.
    const auto better = [&](int a, int b) {
        const CatalogTrack& x = catalog.at(a);
        const CatalogTrack& y = catalog.at(b);
        if (strategy == u"max_size")
            return x.sizeBytes > y.sizeBytes;
        if (strategy == u"min_size")
            return x.sizeBytes < y.sizeBytes;
        if (strategy == u"max_bitrate")
            return bitrateOf(x) > bitrateOf(y);
        // Reached by any word not named above. scanDuplicates has already refused unknown words,
        // so here it stands for max_sample_rate.
        return x.sampleRateHz > y.sampleRateHz;
    };
    int kept = members.first();
    for (const int member : members) {
        if (better(member, kept))
            kept = member;
    }
    return kept;
}

// Filters out the hidden copies first and picks the kept one from the rest, so after the kept copy
// is hidden the next scan chooses another.
Response scanDuplicates(const RouteRequest& request, StandinState& state)
{
    const std::optional<Account> account = signedInAccount(request, state);
    if (!account)
        return unauthorized();
    const QString strategy = request.queryValue(QStringLiteral("strategy"));
    // Has to agree with the branches in keptIndex: a word added only here would be ranked by
    // sample rate.
    static const QStringList strategies = {QStringLiteral("max_size"), QStringLiteral("min_size"),
                                           QStringLiteral("max_bitrate"), QStringLiteral("max_sample_rate")};
    if (!strategies.contains(strategy))
        return Response::error(400, QStringLiteral("unknown strategy"));
    LibraryCatalog& catalog = state.catalog;
    const QSet<int>& hidden = catalog.hiddenFor(account->id);
    QJsonArray groups;
    qint64 duplicates = 0;
    for (const QList<int>& set : catalog.duplicateSets()) {
        QList<int> members;
        for (const int index : set) {
            if (!hidden.contains(index))
                members.append(index);
        }
        // A set with one visible copy left, or none, is no longer a duplicate and makes no group.
        if (members.size() < 2)
            continue;
        const int kept = *keptIndex(catalog, members, strategy);
        QJsonArray copies;
        for (const int member : std::as_const(members)) {
            if (member != kept)
                copies.append(catalog.trackJson(catalog.at(member)));
        }
        // The kept copy is not counted: a group of three visible copies adds 2.
        duplicates += copies.size();
        // Title and artist come from the first copy of the full set, hidden or not, so a group
        // keeps its heading while copies are being hidden.
        const CatalogTrack& song = catalog.at(set.first());
        groups.append(QJsonObject{{QStringLiteral("title"), song.title},
                                  {QStringLiteral("artist"), song.artist},
                                  {QStringLiteral("keep_track"), catalog.trackJson(catalog.at(kept))},
                                  {QStringLiteral("duplicate_tracks"), copies}});
    }
    QJsonObject answer{{QStringLiteral("strategy"), strategy},
                       {QStringLiteral("total_groups"), groups.size()},
                       {QStringLiteral("total_duplicate_tracks"), duplicates},
                       {QStringLiteral("groups"), groups}};
    // insert() replaces the number set above, so with this switch on, three groups are reported as
    // the string "3".
    if (state.plugins.scanWrongType)
        answer.insert(QStringLiteral("total_groups"), QString::number(groups.size()));
    Response response = Response::json(answer);
    // Set after json() has built the response, so this value with its charset is the one that
    // stays.
    response.contentType = "application/json; charset=utf-8";
    return response;
}

Response hideDuplicates(const RouteRequest& request, StandinState& state)
{
    const std::optional<Account> account = signedInAccount(request, state);
    if (!account)
        return unauthorized();
    const std::optional<QJsonObject> body = request.jsonObject();
    if (!body || !body->value(QStringLiteral("track_ids")).isArray())
        return Response::error(400, QStringLiteral("track_ids is required"));
    // A reference to the account's own set, so the inserts below are what the next scan filters
    // by.
    QSet<int>& hidden = state.catalog.hiddenFor(account->id);
    int count = 0;
    for (const QJsonValue& id : body->value(QStringLiteral("track_ids")).toArray()) {
        const CatalogTrack* track = state.catalog.find(id.toString());
        // Unknown ids are passed over without an error, and an id already hidden is not counted
        // again: the same track sent twice counts once.
        if (track && !hidden.contains(track->index)) {
            hidden.insert(track->index);
            ++count;
        }
    }
    // Called once after the loop, when the set is complete, and also when nothing new was hidden.
    state.catalog.hiddenChanged(account->id);
    QJsonObject answer{{QStringLiteral("success"), true}};
    // With an empty key the answer holds "success" alone.
    if (!state.plugins.hideCountKey.isEmpty())
        answer.insert(state.plugins.hideCountKey, count);
    return Response::json(answer);
}

// The second source has a slash in its id and a null display name, so a client meets both cases in
// an ordinary listing.
QJsonArray providersJson()
{
    return QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("src-one")},
                                  {QStringLiteral("display_name"), QStringLiteral("Demo Source")},
                                  {QStringLiteral("kind"), QStringLiteral("demo")}},
                      QJsonObject{{QStringLiteral("id"), QStringLiteral("src/two")},
                                  {QStringLiteral("display_name"), QJsonValue::Null},
                                  {QStringLiteral("kind"), QStringLiteral("mirror")}}};
}

// The query is put into the titles and the provider into "source", so a test can see that both
// arrived. The first hit is complete; the second has no artist, album or source.
QJsonArray hitsJson(const QString& query, const QString& provider, const QString& coverOrigin)
{
    const QString source = provider.isEmpty() ? QStringLiteral("src-one") : provider;
    // One member for each JSON kind, so a client that sends a hit back can be checked for losses.
    // 1e21 lies beyond the 64-bit integer range and 0.1 has no exact binary form.
    const QJsonObject payload{
        {QStringLiteral("provider_plugin_id"), source},
        {QStringLiteral("text"), QStringLiteral("a <b>text</b>")},
        {QStringLiteral("integer"), 42},
        {QStringLiteral("real"), 0.1},
        {QStringLiteral("big"), 1e21},
        {QStringLiteral("flag"), true},
        {QStringLiteral("nothing"), QJsonValue::Null},
        {QStringLiteral("list"), QJsonArray{1, QStringLiteral("two"), QJsonValue::Null}},
        {QStringLiteral("object"), QJsonObject{{QStringLiteral("k"), 2.5}}},
    };
    // The first hit's qualities include one without a label and one that is not an object; the
    // second hit has an empty list, a numeric plug-in id and a cover that is a file URL. Without a
    // cover origin the first "cover_url" is an empty string.
    return QJsonArray{
        QJsonObject{{QStringLiteral("id"), QStringLiteral("hit/1")},
                    {QStringLiteral("title"), query + QStringLiteral(" (Live)")},
                    {QStringLiteral("artist"), QStringLiteral("Found Artist")},
                    {QStringLiteral("album"), QStringLiteral("Found Album")},
                    {QStringLiteral("source"), source},
                    {QStringLiteral("cover_url"),
                     coverOrigin.isEmpty() ? QString() : coverOrigin + QStringLiteral("/download-covers/1.png")},
                    {QStringLiteral("payload"), payload},
                    {QStringLiteral("qualities"),
                     QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("flac")},
                                            {QStringLiteral("label"), QStringLiteral("无损 FLAC")}},
                                QJsonObject{{QStringLiteral("id"), QStringLiteral("320k")}},
                                QJsonObject{{QStringLiteral("id"), QStringLiteral("128k")},
                                            {QStringLiteral("label"), QStringLiteral("标准 128k")}},
                                QStringLiteral("not an object")}}},
        QJsonObject{{QStringLiteral("id"), QStringLiteral("hit/2")},
                    {QStringLiteral("title"), query + QStringLiteral(" (Demo)")},
                    {QStringLiteral("cover_url"), QStringLiteral("file:///etc/hostname")},
                    {QStringLiteral("payload"), QJsonObject{{QStringLiteral("provider_plugin_id"), 9}}},
                    {QStringLiteral("qualities"), QJsonArray{}}},
    };
}

// A job's `step` is an index into this list, and a step equal to its size means finished. The last
// status is not listed because the job's fate decides it. jobJson relies on "downloading" being at
// index 2.
const QStringList kJobSteps = {QStringLiteral("queued"), QStringLiteral("resolving"), QStringLiteral("downloading"),
                               QStringLiteral("indexing")};
constexpr qint64 kJobBytes = 4000;

// Only reads the job; moving it on is left to the listing route. Creating and cancelling use the
// same function, so all three answers have one shape.
QJsonObject jobJson(const MusicDownloadJobRecord& job)
{
    const bool finished = job.step >= kJobSteps.size();
    QString status = finished ? (job.fate == u"fail" ? QStringLiteral("failed") : QStringLiteral("completed"))
                              : kJobSteps.at(job.step);
    // Comes after the step's status because a cancelled job keeps the step it had reached.
    if (job.cancelled)
        status = QStringLiteral("cancelled");
    const bool zero = job.fate == u"zero";
    // Steps 0 and 1 give 0 bytes, "downloading" gives 1000 of 4000, and later steps give all 4000,
    // for a failed job too. A job cancelled at step 2 no longer has the status "downloading" and
    // so goes back to 0.
    const qint64 progress = status == u"downloading" ? kJobBytes / 4 : job.step > 2 ? kJobBytes : 0;
    return QJsonObject{
        {QStringLiteral("id"), job.id},
        {QStringLiteral("status"), status},
        {QStringLiteral("title"), job.title + QStringLiteral(" (job)")},
        {QStringLiteral("track"), zero ? QJsonObject{} : QJsonObject{{QStringLiteral("title"), job.title}}},
        {QStringLiteral("progress_bytes"), zero ? 0 : double(progress)},
        {QStringLiteral("total_bytes"), zero ? 0 : kJobBytes},
        {QStringLiteral("error_message"), status == u"failed" ? QJsonValue(QStringLiteral("源站拒绝了下载"))
                                                             : QJsonValue(QJsonValue::Null)},
    };
}

// The pointer leads into the job list and must not be used after a job has been added or removed.
// Null when no job has the id.
MusicDownloadJobRecord* findJob(StandinState& state, const QString& id)
{
    for (MusicDownloadJobRecord& job : state.plugins.jobs) {
        if (job.id == id)
            return &job;
    }
    return nullptr;
}

void registerDownloadRoutes(Router& router)
{
    const QString base = QStringLiteral("/api/v1/download");
    router.get(base + QStringLiteral("/providers"), [](const RouteRequest& request, StandinState& state) {
        if (!signedInAccount(request, state))
            return unauthorized();
        return Response::json(QJsonObject{{QStringLiteral("providers"), providersJson()}});
    });
    router.get(base + QStringLiteral("/search"), [](const RouteRequest& request, StandinState& state) {
        if (!signedInAccount(request, state))
            return unauthorized();
        const QString query = request.queryValue(QStringLiteral("q"));
        // Only the test trims the query; the titles get it as it was sent. The refusal is plain
        // text, so a client has to cope with an error body that is not JSON.
        if (query.trimmed().isEmpty())
            return Response::data(QByteArrayLiteral("query is empty"), QByteArrayLiteral("text/plain"), 400);
        return Response::json(QJsonObject{
            {QStringLiteral("tracks"),
             hitsJson(query, request.queryValue(QStringLiteral("provider")), state.plugins.coverOrigin)}});
    });
    router.get(base + QStringLiteral("/jobs"), [](const RouteRequest& request, StandinState& state) {
        if (!signedInAccount(request, state))
            return unauthorized();
        QJsonArray jobs;
        // By reference, so that the new step is stored. Each job is reported first and moved on
        // afterwards: the first listing still says "queued", the fourth "indexing" and the fifth
        // shows how the job ended.
        for (MusicDownloadJobRecord& job : state.plugins.jobs) {
            jobs.append(jobJson(job));
            // Stops at the size of the list, so a finished job keeps its last status, and a
            // cancelled one stays where it was.
            if (!job.cancelled && job.step < kJobSteps.size())
                ++job.step;
        }
        return Response::json(QJsonObject{{QStringLiteral("jobs"), jobs}});
    });
    router.post(base + QStringLiteral("/jobs"), [](const RouteRequest& request, StandinState& state) {
        if (!signedInAccount(request, state))
            return unauthorized();
        const std::optional<QJsonObject> body = request.jsonObject();
        if (!body || !body->value(QStringLiteral("track")).isObject()
            || !body->value(QStringLiteral("quality")).isString())
            return Response::error(400, QStringLiteral("invalid download request"));
        const QString quality = body->value(QStringLiteral("quality")).toString();
        MusicDownloadJobRecord job;
        // The counter only goes up, so the id of a deleted job is not given out again. The id
        // contains a slash, the path separator, which matters to clients of the routes that take
        // {jobId}.
        job.id = QStringLiteral("mjob/%1").arg(state.plugins.nextJob++);
        job.title = body->value(QStringLiteral("track")).toObject().value(QStringLiteral("title")).toString();
        // The fate is fixed when the job is created; any other quality leaves it empty and the job
        // completes normally.
        job.fate = quality == u"320k" ? QStringLiteral("fail") : quality == u"128k" ? QStringLiteral("zero") : QString();
        state.plugins.jobs.append(job);
        // The new job is reported at step 0 without being moved on, so the first listing repeats
        // "queued".
        return Response::json(jobJson(job), 201);
    });
    router.post(base + QStringLiteral("/jobs/{jobId}/cancel"), [](const RouteRequest& request, StandinState& state) {
        if (!signedInAccount(request, state))
            return unauthorized();
        MusicDownloadJobRecord* job = findJob(state, request.param(QStringLiteral("jobId")));
        if (!job)
            return Response::error(404, QStringLiteral("job not found"));
        // A second cancel gets the 409 too. The listing that reports "indexing" already moves the
        // job to its end, so a cancel sent after it comes too late.
        if (job->step >= kJobSteps.size() || job->cancelled)
            return Response::data(QByteArrayLiteral("job is not active"), QByteArrayLiteral("text/plain"), 409);
        // Only sets the flag; the job stays in the listings until it is deleted.
        job->cancelled = true;
        return Response::json(jobJson(*job));
    });
    router.del(base + QStringLiteral("/jobs/{jobId}"), [](const RouteRequest& request, StandinState& state) {
        if (!signedInAccount(request, state))
            return unauthorized();
        const QString id = request.param(QStringLiteral("jobId"));
        // removeIf gives the number of jobs removed, and zero means the id was unknown. A job can
        // be deleted in any state, even while it is still moving on.
        if (!state.plugins.jobs.removeIf([&](const MusicDownloadJobRecord& job) { return job.id == id; }))
            return Response::error(404, QStringLiteral("job not found"));
        return Response::empty();
    });
    // The name is not looked at: every cover is the same picture, drawn anew for each request.
    router.get(QStringLiteral("/download-covers/{name}"), [](const RouteRequest&, StandinState&) {
        return Response::data(drawArtworkPng(QStringLiteral("#3a6ea5"), QStringLiteral("#f4a259")),
                              QByteArrayLiteral("image/png"));
    });
}

} // namespace

// The handlers keep no data between requests; what has to last, such as hidden copies and jobs,
// lives in the StandinState they are given.
void registerPluginRoutes(Router& router)
{
    router.get(QStringLiteral("/api/v1/tracks/duplicates"), scanDuplicates);
    router.post(QStringLiteral("/api/v1/tracks/duplicates/hide"), hideDuplicates);
    registerDownloadRoutes(router);
}

} // namespace velorune::standin
