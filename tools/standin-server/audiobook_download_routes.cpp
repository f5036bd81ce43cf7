// Audiobook download through the server's plug-ins: the enabled plug-ins,
// a search, a found book's chapters and download jobs, which move on one
// step (queued, resolving, downloading, indexing, done) each time the jobs
// are listed.

#include "routes.h"
#include "standin_state.h"

#include <QJsonArray>

namespace velorune::standin {
namespace {

// An empty result means the request may go on; otherwise it holds the 401 that the handler must
// return as its answer. Each handler below calls this before it reads or changes the state.
std::optional<Response> refuseUnlessSignedIn(const RouteRequest& request, const StandinState& state)
{
    if (!state.accounts.accountForBearer(request.header(QStringLiteral("authorization"))))
        return Response::error(401, QStringLiteral("unauthorized"));
    return std::nullopt;
}

// The plug-in's own data: a number, a null and a nested object, which a
// client must send back as they came.
QJsonObject pluginPayload(const QString& bookId)
{
    return QJsonObject{{QStringLiteral("provider_plugin_id"), 7},
                       {QStringLiteral("source_book"), bookId},
                       {QStringLiteral("token"), QJsonValue::Null},
                       {QStringLiteral("hints"), QJsonObject{{QStringLiteral("pages"), QJsonArray{1, 2}},
                                                             {QStringLiteral("ratio"), 0.5}}}};
}

// A job's step is an index into this list, and jobJson also compares it with plain numbers: 2 is
// downloading, 3 indexing, 4 done. Adding or moving a name means changing those comparisons as
// well.
const QStringList kJobSteps = {QStringLiteral("queued"), QStringLiteral("resolving"), QStringLiteral("downloading"),
                               QStringLiteral("indexing"), QStringLiteral("done")};
// The size reported for each job, whatever its chapter.
constexpr qint64 kJobBytes = 4000;

// Turns a job into its answer without moving it on; the job list handler does that. The listing
// and the cancel answer share this form.
QJsonObject jobJson(const DownloadJob& job)
{
    // Listings go on raising the step after the last name is reached, so it is capped for the
    // lookup: step 9 becomes 4 and still reads as done.
    const int step = std::min<int>(job.step, int(kJobSteps.size()) - 1);
    const QString status = job.cancelled ? QStringLiteral("cancelled") : kJobSteps.at(step);
    // For a job that is not cancelled, the bytes follow the step: 0 while queued or resolving,
    // 2000 while downloading, 4000 from indexing on.
    const qint64 progress = status == u"downloading" ? kJobBytes / 2 : step > 2 ? kJobBytes : 0;
    QJsonObject json{{QStringLiteral("id"), job.id},
                     {QStringLiteral("status"), status},
                     {QStringLiteral("title"), job.title + QStringLiteral(" (job)")},
                     {QStringLiteral("progress_bytes"), progress},
                     {QStringLiteral("total_bytes"), kJobBytes},
                     {QStringLiteral("error_message"), QJsonValue::Null}};
    // The track appears from indexing on, one step before the job is done.
    if (step >= 3)
        json.insert(QStringLiteral("track"), QJsonObject{{QStringLiteral("title"), job.title}});
    return json;
}

} // namespace

void registerAudiobookDownloadRoutes(Router& router)
{
    const QString base = QStringLiteral("/api/v1/audiobooks/download");
    router.get(base + QStringLiteral("/providers"), [](const RouteRequest& request, StandinState& state) {
        if (const auto refusal = refuseUnlessSignedIn(request, state))
            return *refusal;
        // The two entries differ in shape: the second has a slash in its id, a null name and
        // adapter, and a kind that the first lacks. A client has to cope with both.
        return Response::json(QJsonObject{
            {QStringLiteral("providers"),
             QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("dl-one")},
                                    {QStringLiteral("display_name"), QStringLiteral("Demo Source")},
                                    {QStringLiteral("adapter"), QStringLiteral("demo")}},
                        QJsonObject{{QStringLiteral("id"), QStringLiteral("dl/two")},
                                    {QStringLiteral("display_name"), QJsonValue::Null},
                                    {QStringLiteral("kind"), QStringLiteral("mirror")},
                                    {QStringLiteral("adapter"), QJsonValue::Null}}}}});
    });
    router.get(base + QStringLiteral("/search"), [](const RouteRequest& request, StandinState& state) {
        if (const auto refusal = refuseUnlessSignedIn(request, state))
            return *refusal;
        const QString query = request.queryValue(QStringLiteral("q"));
        // The first book's cover on the covers' origin (when one is set), the
        // second's a file address a client must never open.
        const QString firstCover = state.plugins.coverOrigin.isEmpty()
                                       ? QString()
                                       : state.plugins.coverOrigin + QStringLiteral("/download-covers/1.png");
        QJsonArray books;
        for (int i = 1; i <= 2; ++i) {
            // A search for dune gives the ids "found/dune 1" and "found/dune 2". The slash and the
            // space must be escaped by a client that puts the id into the chapters path.
            const QString id = QStringLiteral("found/%1 %2").arg(query).arg(i);
            // Both books match the query by construction, as their titles are made from it. The
            // second has an empty author, and the chapter count of 3 has to agree with the loop in
            // the chapters handler below.
            books.append(QJsonObject{{QStringLiteral("id"), id},
                                     {QStringLiteral("title"), QStringLiteral("%1 %2").arg(query).arg(i)},
                                     {QStringLiteral("author"), i == 1 ? QStringLiteral("Found Author") : QString()},
                                     {QStringLiteral("narrator"), QStringLiteral("Found Reader")},
                                     {QStringLiteral("cover_url"), i == 1 ? firstCover : QStringLiteral("file:///etc/passwd")},
                                     {QStringLiteral("chapter_count"), 3},
                                     {QStringLiteral("source"), QStringLiteral("mirror-a")},
                                     {QStringLiteral("description"), QJsonValue::Null},
                                     {QStringLiteral("payload"), pluginPayload(id)}});
        }
        return Response::json(QJsonObject{{QStringLiteral("books"), books}});
    });
    router.get(base + QStringLiteral("/books/{bookId}/chapters"), [](const RouteRequest& request, StandinState& state) {
        if (const auto refusal = refuseUnlessSignedIn(request, state))
            return *refusal;
        const QString bookId = request.param(QStringLiteral("bookId"));
        QJsonArray chapters;
        // The book id is not checked against an earlier search, so an unknown one gets chapters
        // too. Ids and indexes count from 0 and titles from 1: the first is "found/dune 1#0",
        // titled "Found chapter 1", of 600 seconds, and the last ends in #2 with 602.
        for (int i = 0; i < 3; ++i) {
            // The qualities mix a string and a number, so a client cannot assume one type.
            chapters.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("%1#%2").arg(bookId).arg(i)},
                                        {QStringLiteral("chapter_index"), i},
                                        {QStringLiteral("title"), QStringLiteral("Found chapter %1").arg(i + 1)},
                                        {QStringLiteral("duration_seconds"), 600 + i},
                                        {QStringLiteral("qualities"), QJsonArray{QStringLiteral("64k"), 128}},
                                        {QStringLiteral("payload"), pluginPayload(bookId)}});
        }
        return Response::json(QJsonObject{{QStringLiteral("chapters"), chapters}});
    });
    router.post(base + QStringLiteral("/jobs"), [](const RouteRequest& request, StandinState& state) {
        if (const auto refusal = refuseUnlessSignedIn(request, state))
            return *refusal;
        const std::optional<QJsonObject> body = request.jsonObject();
        // A missing or malformed body and a chapters value that is not an array are refused alike.
        // An empty array is accepted and enqueues 0 jobs.
        if (!body || !body->value(QStringLiteral("chapters")).isArray())
            return Response::error(400, QStringLiteral("invalid download request"));
        int enqueued = 0;
        for (const QJsonValue& chapter : body->value(QStringLiteral("chapters")).toArray()) {
            // Each chapter becomes a job of its own. An entry that is not an object still makes
            // one, with an empty title.
            DownloadJob job;
            // The counter goes up with each job and does not go back when one is deleted, so ids
            // are not reused. They hold a slash, as in "job/5", which a client must escape in the
            // cancel and delete paths.
            job.id = QStringLiteral("job/%1").arg(state.audiobooks.nextDownloadJob++);
            job.title = chapter.toObject().value(QStringLiteral("title")).toString();
            state.audiobooks.downloadJobs.append(job);
            ++enqueued;
        }
        return Response::json(QJsonObject{{QStringLiteral("enqueued"), enqueued}});
    });
    router.get(base + QStringLiteral("/jobs"), [](const RouteRequest& request, StandinState& state) {
        if (const auto refusal = refuseUnlessSignedIn(request, state))
            return *refusal;
        QJsonArray jobs;
        // The loop takes references because the steps must change in the stored jobs, not in
        // copies.
        for (DownloadJob& job : state.audiobooks.downloadJobs) {
            // The job is written out before it moves on, so a job at step 0 shows as queued in
            // this listing and as resolving in the next. Swapping the two would hide the queued
            // step.
            jobs.append(jobJson(job));
            // A cancelled job keeps the step it had and stays in the list until it is deleted.
            if (!job.cancelled)
                ++job.step;
        }
        return Response::json(QJsonObject{{QStringLiteral("jobs"), jobs}});
    });
    router.post(base + QStringLiteral("/jobs/{jobId}/cancel"), [](const RouteRequest& request, StandinState& state) {
        if (const auto refusal = refuseUnlessSignedIn(request, state))
            return *refusal;
        for (DownloadJob& job : state.audiobooks.downloadJobs) {
            if (job.id == request.param(QStringLiteral("jobId"))) {
                // The step is not looked at, so a job can be cancelled at whatever point it has
                // reached, and a second cancel gives the same answer.
                job.cancelled = true;
                return Response::json(jobJson(job));
            }
        }
        return Response::error(404, QStringLiteral("job not found"));
    });
    router.del(base + QStringLiteral("/jobs/{jobId}"), [](const RouteRequest& request, StandinState& state) {
        if (const auto refusal = refuseUnlessSignedIn(request, state))
            return *refusal;
        const QString id = request.param(QStringLiteral("jobId"));
        // removeIf gives the number of jobs removed, so 0 means the id was unknown. Deleting the
        // same job twice therefore answers 404 the second time.
        if (!state.audiobooks.downloadJobs.removeIf([&](const DownloadJob& job) { return job.id == id; }))
            return Response::error(404, QStringLiteral("job not found"));
        return Response::empty();
    });
}

} // namespace velorune::standin
