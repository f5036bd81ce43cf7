// Library administration: the scanner status and scans, automatic updates,
// the libraries with their directories and the authorised root folders
// (everything under "/api/v1/admin/" for administrators only, 403 for
// others), and the library event stream, which takes its token from the
// "access_token" query parameter.

#include "library_admin.h"
#include "library_catalog.h"
#include "routes.h"
#include "standin_state.h"

#include <QJsonArray>
#include <QSet>

#include <variant>

namespace velorune::standin {
namespace {

std::optional<Account> bearerAccount(const RouteRequest& request, const StandinState& state)
{
    return state.accounts.accountForBearer(request.header(QStringLiteral("authorization")));
}

using AccountHandler = std::function<Response(const RouteRequest&, StandinState&, const Account&)>;

// Wraps a handler so that it runs only with a known account, which it receives as its third
// argument. The handler is moved into the returned closure, because the router calls it long after
// registration has returned.
Router::Handler signedIn(AccountHandler handler)
{
    return [handler = std::move(handler)](const RouteRequest& request, StandinState& state) {
        const std::optional<Account> account = bearerAccount(request, state);
        if (!account)
            return Response::error(401, QStringLiteral("unauthorized"));
        return handler(request, state, *account);
    };
}

// Built on signedIn, so the order of refusals is fixed: a request without a valid bearer token
// gets 401, and only a known account with another role gets 403.
Router::Handler adminOnly(AccountHandler handler)
{
    return signedIn([handler = std::move(handler)](const RouteRequest& request, StandinState& state,
                                                   const Account& account) {
        if (account.role != QLatin1String("admin"))
            return Response::error(403, QStringLiteral("administrators only"));
        return handler(request, state, account);
    });
}

// Call this after the records are changed, since a client may fetch them again as soon as it hears
// of the event. The hub locks for itself, and only streams open at this moment receive the block.
void libraryUpdated(StandinState& state, const QString& reason)
{
    state.libraryEvents.broadcast(
        libraryEventBlock(QStringLiteral("library.updated"), QJsonObject{{QStringLiteral("reason"), reason}}));
}

// The pointer leads into admin.roots and holds only as long as that list is not changed; null
// means an unknown id.
const LibraryRootFolders* findRoot(const LibraryAdminRecords& admin, const QString& id)
{
    for (const LibraryRootFolders& root : admin.roots) {
        if (root.id == id)
            return &root;
    }
    return nullptr;
}

bool folderExists(const LibraryRootFolders& root, const QString& path)
{
    // An empty path means the root itself, which exists even when the root lists no folders.
    if (path.isEmpty())
        return true;
    for (const QString& folder : root.folders) {
        // A folder also exists when only something below it is listed: "a/b" alone makes "a"
        // valid. The added slash stops a partial name, so "inc" does not match "incoming".
        if (folder == path || folder.startsWith(path + QLatin1Char('/')))
            return true;
    }
    return false;
}

// Turns a path relative to its root into the one shown to clients. With a location of "/data",
// "music" becomes "/data/music" and an empty path becomes "/data"; without a location they become
// "/music" and "/".
QString shownPath(const LibraryRootFolders& root, const QString& path)
{
    if (path.isEmpty())
        return root.location.isEmpty() ? QStringLiteral("/") : root.location;
    return root.location + QLatin1Char('/') + path;
}

QString shownPath(const LibraryAdminRecords& admin, const AdminLibraryDirectory& directory)
{
    const LibraryRootFolders* root = findRoot(admin, directory.root);
    // A directory whose root id is no longer known is still shown, as if its root had no location.
    return root ? shownPath(*root, directory.path) : QLatin1Char('/') + directory.path;
}

// The library holding the folder, or a folder around it.
const AdminLibrary* occupant(const LibraryAdminRecords& admin, const QString& rootId, const QString& path)
{
    // The search goes upwards only: a library holding "incoming/jazz" is the occupant of
    // "incoming/jazz/live", but not of "incoming". The first match in list order wins.
    for (const AdminLibrary& library : admin.libraries) {
        for (const AdminLibraryDirectory& directory : library.directories) {
            if (directory.root != rootId)
                continue;
            // The empty path needs its own test, because it covers the whole root, while an empty
            // string plus a slash is the start of no relative path.
            if (directory.path.isEmpty() || directory.path == path
                || path.startsWith(directory.path + QLatin1Char('/')))
                return &library;
        }
    }
    return nullptr;
}

// Counts by walking the whole catalog on each call, so the number follows a catalog that a scan
// has grown.
int trackCountOf(StandinState& state, const AdminLibrary& library)
{
    // Libraries created through the routes keep the default 0 and thus report no tracks, whatever
    // directories they are given.
    if (library.catalogLibrary == 0)
        return 0;
    int count = 0;
    for (int i = 0; i < state.catalog.size(); ++i) {
        // Any libraryId other than 2 counts as 1, so each track belongs to exactly one of the two
        // generated libraries and their counts add up to the catalog's size.
        if ((state.catalog.at(i).libraryId == 2 ? 2 : 1) == library.catalogLibrary)
            ++count;
    }
    return count;
}

QJsonObject directoryJson(const LibraryAdminRecords& admin, const AdminLibraryDirectory& directory)
{
    // The id is what the delete route expects back; the path is for display, with the root's
    // location already joined to it.
    return QJsonObject{{QStringLiteral("id"), directory.id}, {QStringLiteral("path"), shownPath(admin, directory)}};
}

QJsonArray directoriesJson(const LibraryAdminRecords& admin, const AdminLibrary& library)
{
    QJsonArray directories;
    for (const AdminLibraryDirectory& directory : library.directories)
        directories.append(directoryJson(admin, directory));
    return directories;
}

QJsonObject libraryJson(StandinState& state, const AdminLibrary& library)
{
    return QJsonObject{
        {QStringLiteral("id"), library.id},
        {QStringLiteral("name"), library.name},
        {QStringLiteral("kind"), library.kind},
        {QStringLiteral("track_count"), trackCountOf(state, library)},
        {QStringLiteral("directories"), directoriesJson(state.libraryAdmin, library)},
    };
}

AdminLibrary* findLibrary(LibraryAdminRecords& admin, const QString& id)
{
    for (AdminLibrary& library : admin.libraries) {
        if (library.id == id)
            return &library;
    }
    return nullptr;
}

// A scan started elsewhere ends when its time is up.
void settleScan(StandinState& state)
{
    LibraryAdminRecords& admin = state.libraryAdmin;
    // Nothing runs when the time is up: the end is noticed when the status is read or another scan
    // is requested, and both call this first. The deadline uses the steady clock, so a change of
    // the system time does not move it.
    if (admin.scanningUntil && std::chrono::steady_clock::now() >= *admin.scanningUntil) {
        admin.scanningUntil.reset();
        // This is the moment the end was noticed, which can be later than the deadline.
        admin.lastScannedAt = QDateTime::currentDateTimeUtc();
        libraryUpdated(state, QStringLiteral("scan"));
    }
}

QJsonObject statusJson(StandinState& state)
{
    // Must come before scanning and last_scanned_at are read, or a scan whose time is up would
    // still be reported as running. It also means that reading the status can broadcast an event.
    settleScan(state);
    const LibraryAdminRecords& admin = state.libraryAdmin;
    QJsonArray libraries;
    for (const AdminLibrary& library : admin.libraries) {
        libraries.append(QJsonObject{{QStringLiteral("name"), library.name},
                                     {QStringLiteral("track_count"), trackCountOf(state, library)},
                                     {QStringLiteral("directories"), directoriesJson(admin, library)}});
    }
    return QJsonObject{
        {QStringLiteral("directory"), admin.musicDirectory},
        {QStringLiteral("track_count"), state.catalog.size()},
        {QStringLiteral("scanning"), admin.scanningUntil.has_value()},
        {QStringLiteral("last_scanned_at"),
         admin.lastScannedAt ? QJsonValue(admin.lastScannedAt->toString(Qt::ISODateWithMs)) : QJsonValue()},
        {QStringLiteral("last_error"), QJsonValue()},
        {QStringLiteral("libraries"), libraries},
    };
}

QJsonObject watchJson(const LibraryAdminRecords& admin)
{
    // Both flags come from the one stored setting, so automatic updates are reported active as
    // soon as they are enabled.
    return QJsonObject{{QStringLiteral("enabled"), admin.watchEnabled},
                       {QStringLiteral("active"), admin.watchEnabled},
                       {QStringLiteral("last_error"), QJsonValue()}};
}

// Works in two steps. The first marks the scan as running and returns a response that carries the
// delay; the second, in the then callback, grows the catalog, clears the mark and builds the JSON
// answer.
Response scan(const RouteRequest&, StandinState& state, const Account&)
{
    // A scan whose time is up is settled first, so it does not cause a 409.
    settleScan(state);
    LibraryAdminRecords& admin = state.libraryAdmin;
    if (admin.scanningUntil)
        return Response::error(409, QStringLiteral("a scan is already running"));
    // While this is set, other scan requests are refused and the status reports a running scan.
    admin.scanningUntil = std::chrono::steady_clock::now() + admin.scanDuration;
    Response response;
    response.delay = admin.scanDuration;
    // The callback takes the state as its argument instead of capturing the reference from this
    // call, and reads tracksFoundByScan only when it runs.
    response.then = [](StandinState& done) {
        LibraryAdminRecords& records = done.libraryAdmin;
        // The old size marks where the new tracks begin: with 10 tracks before and 13 after,
        // indexes 10, 11 and 12 are reported.
        const int before = done.catalog.size();
        done.catalog.grow(records.tracksFoundByScan);
        QJsonArray tracks;
        for (int i = before; i < done.catalog.size(); ++i)
            tracks.append(done.catalog.trackJson(done.catalog.at(i)));
        // Records are completed before the event goes out, so the status a client then asks for
        // shows the scan as finished.
        records.scanningUntil.reset();
        records.lastScannedAt = QDateTime::currentDateTimeUtc();
        libraryUpdated(done, QStringLiteral("scan"));
        return Response::json(QJsonObject{{QStringLiteral("tracks"), tracks},
                                          {QStringLiteral("total"), done.catalog.size()},
                                          {QStringLiteral("scanned_at"),
                                           records.lastScannedAt->toString(Qt::ISODateWithMs)}});
    };
    return response;
}

// Adds one selection; the answer's directory, or the refusal.
std::variant<AdminLibraryDirectory, Response> addDirectory(LibraryAdminRecords& admin, AdminLibrary& library,
                                                           const QJsonObject& selection)
{
    // Values that are missing or not strings read as empty. An empty path selects the whole root,
    // so a selection with only a root is a valid one. The library passed in must be an element of
    // admin.libraries, or occupant would not see directories added to it earlier.
    const QString rootId = selection.value(QLatin1String("root")).toString();
    const QString path = selection.value(QLatin1String("path")).toString();
    const LibraryRootFolders* root = findRoot(admin, rootId);
    if (!root || !folderExists(*root, path))
        return Response::error(400, QStringLiteral("no such folder"));
    // The target library counts as well: selecting a folder it already holds, or one below it, is
    // refused with 409 naming that library.
    if (const AdminLibrary* holder = occupant(admin, rootId, path))
        return Response::error(409, QStringLiteral("the folder belongs to ") + holder->name);
    // The id is drawn only after both checks, so a refused selection uses none up.
    AdminLibraryDirectory directory{admin.nextDirectoryId++, rootId, path};
    library.directories.append(directory);
    return directory;
}

// Lists the direct subfolders of one folder. Since a root stores a flat list of paths, the levels
// are worked out from the slashes.
Response browse(const RouteRequest& request, StandinState& state, const Account&)
{
    const LibraryAdminRecords& admin = state.libraryAdmin;
    const QString rootId = request.queryValue(QStringLiteral("root"));
    const QString path = request.queryValue(QStringLiteral("path"));
    const LibraryRootFolders* root = findRoot(admin, rootId);
    if (!root || !folderExists(*root, path))
        return Response::error(404, QStringLiteral("no such folder"));
    const QString prefix = path.isEmpty() ? QString() : path + QLatin1Char('/');
    QStringList children;
    QSet<QString> withChildren;
    for (const QString& folder : root->folders) {
        // With an empty path the prefix is empty too and matches every entry; the second test then
        // drops an entry for the root itself.
        if (!folder.startsWith(prefix) || folder == path)
            continue;
        const QString rest = folder.mid(prefix.size());
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        // Cuts each entry down to one level below the path. Browsing "incoming", the entry
        // "incoming/jazz/live" leaves "jazz/live", the slash is at 4, and the child is
        // "incoming/jazz", which is then noted as having children.
        const QString child = prefix + (slash < 0 ? rest : rest.left(slash));
        // "incoming/jazz" and "incoming/jazz/live" give the same child, so it is added once; the
        // list keeps the order of the root's entries, which a set would not.
        if (!children.contains(child))
            children.append(child);
        if (slash >= 0)
            withChildren.insert(child);
    }
    QJsonArray directories;
    for (const QString& child : std::as_const(children)) {
        // Asked for each child separately, because a child may be held by a library while its
        // parent is free.
        const AdminLibrary* holder = occupant(admin, rootId, child);
        directories.append(QJsonObject{
            {QStringLiteral("name"), child.mid(child.lastIndexOf(QLatin1Char('/')) + 1)},
            {QStringLiteral("path"), child},
            {QStringLiteral("occupied"), holder != nullptr},
            {QStringLiteral("library_name"), holder ? QJsonValue(holder->name) : QJsonValue()},
            {QStringLiteral("has_children"), withChildren.contains(child)},
        });
    }
    // The browsed folder's own occupant, reported beside the children so that a client can tell
    // whether this folder itself can be selected.
    const AdminLibrary* holder = occupant(admin, rootId, path);
    return Response::json(QJsonObject{
        {QStringLiteral("directories"), directories},
        {QStringLiteral("occupied"), holder != nullptr},
        {QStringLiteral("library_name"), holder ? QJsonValue(holder->name) : QJsonValue()},
    });
}

// Registered without signedIn, because the token comes in the query and not in a header. The hub
// pointer is captured by the stream callbacks, so the state must outlive the streams.
Response events(const RouteRequest& request, StandinState& state)
{
    LibraryEventHub* hub = &state.libraryEvents;
    // A fault is looked at before the token, so a faulty stream opens with any token or none. It
    // is read once here: a later setFault affects new streams, not this one.
    if (const LibraryEventFault fault = hub->fault(); fault != LibraryEventFault::none) {
        Response response;
        response.status = fault == LibraryEventFault::endlessRefusal ? 401 : 200;
        // Neither type is compressed by the HTTP library: what it sends is what
        // the fault counts.
        response.contentType = fault == LibraryEventFault::endlessRefusal ? "application/octet-stream" : "text/event-stream";
        // The callback's copy keeps the connection alive, as the hub holds only a weak one. Faulty
        // streams therefore count in openCount, and closeAll can end a silent one; the endless
        // ones stop only when the server does.
        const std::shared_ptr<LibraryEventHub::Connection> connection = hub->open();
        response.streamed = Response::Streamed{std::nullopt, [hub, connection, fault](qint64 offset, qint64) {
                                                   return hub->nextFaulty(connection, fault, offset);
                                               }};
        return response;
    }
    QString token;
    // When the parameter is repeated, the last value counts.
    for (const auto& [name, value] : request.query) {
        if (name == QLatin1String("access_token"))
            token = value;
    }
    // Either kind of token opens the stream: one that names an account directly, or a media token.
    if (token.isEmpty()
        || (!state.accounts.accountForToken(token) && !state.accounts.accountForMediaToken(token)))
        return Response::error(401, QStringLiteral("unauthorized"));
    Response response;
    response.contentType = "text/event-stream";
    response.withHeader("Cache-Control", "no-cache");
    // Opened only once the token is accepted, so refused requests are not counted. Events
    // broadcast from here on collect in the connection until the callback first asks for bytes.
    const std::shared_ptr<LibraryEventHub::Connection> connection = state.libraryEvents.open();
    response.streamed = Response::Streamed{
        std::nullopt, [hub, connection](qint64, qint64) { return hub->next(connection); }};
    return response;
}

} // namespace

// Stands outside the unnamed namespace, so code in other files can link to it.
QJsonArray librariesJson(StandinState& state)
{
    QJsonArray libraries;
    for (const AdminLibrary& library : state.libraryAdmin.libraries)
        libraries.append(libraryJson(state, library));
    return libraries;
}

// Sets who may do what: reading the scanner status and the watch setting takes any signed-in
// account, while changing that setting, scanning and everything below the admin path take an
// administrator.
void registerLibraryAdminRoutes(Router& router)
{
    router.get(QStringLiteral("/api/v1/library/status"),
               signedIn([](const RouteRequest&, StandinState& state, const Account&) {
                   return Response::json(statusJson(state));
               }));
    router.get(QStringLiteral("/api/v1/library/watch"),
               signedIn([](const RouteRequest&, StandinState& state, const Account&) {
                   return Response::json(watchJson(state.libraryAdmin));
               }));
    router.put(QStringLiteral("/api/v1/library/watch"),
               adminOnly([](const RouteRequest& request, StandinState& state, const Account&) {
                   const std::optional<QJsonObject> body = request.jsonObject();
                   // The type is checked because toBool gives false for a missing or wrongly typed
                   // value, which would switch automatic updates off.
                   if (!body || !body->value(QLatin1String("enabled")).isBool())
                       return Response::error(400, QStringLiteral("enabled must be a boolean"));
                   state.libraryAdmin.watchEnabled = body->value(QLatin1String("enabled")).toBool();
                   return Response::json(watchJson(state.libraryAdmin));
               }));
    // Full and incremental scans share one handler, and so also the one running mark: either
    // refuses the other with 409.
    router.post(QStringLiteral("/api/v1/library/scan"), adminOnly(scan));
    router.post(QStringLiteral("/api/v1/library/scan/incremental"), adminOnly(scan));
    router.get(QStringLiteral("/api/v1/library/events"), events);

    router.get(QStringLiteral("/api/v1/admin/libraries"),
               adminOnly([](const RouteRequest&, StandinState& state, const Account&) {
                   return Response::json(QJsonObject{{QStringLiteral("libraries"), librariesJson(state)}});
               }));
    router.post(QStringLiteral("/api/v1/admin/libraries"),
                adminOnly([](const RouteRequest& request, StandinState& state, const Account&) {
                    const std::optional<QJsonObject> body = request.jsonObject();
                    // A missing body, a name that is not a string and one of blanks alone all end
                    // as an empty string and share one refusal.
                    const QString name = body ? body->value(QLatin1String("name")).toString().trimmed() : QString();
                    if (name.isEmpty())
                        return Response::error(400, QStringLiteral("a library needs a name"));
                    LibraryAdminRecords& admin = state.libraryAdmin;
                    AdminLibrary library;
                    // Ids come from a counter that only rises, so a deleted library's id is not
                    // given out again.
                    library.id = QString::number(admin.nextLibraryId++);
                    library.name = name;
                    // The list takes a copy; the local record stays equal to it and serves for the
                    // answer.
                    admin.libraries.append(library);
                    libraryUpdated(state, QStringLiteral("catalog"));
                    return Response::json(libraryJson(state, library), 201);
                }));
    router.put(QStringLiteral("/api/v1/admin/libraries/{id}"),
               adminOnly([](const RouteRequest& request, StandinState& state, const Account&) {
                   // The lookup comes first, so an unknown id answers 404 even when the body is
                   // invalid too.
                   AdminLibrary* library = findLibrary(state.libraryAdmin, request.param(QStringLiteral("id")));
                   if (!library)
                       return Response::error(404, QStringLiteral("library not found"));
                   const std::optional<QJsonObject> body = request.jsonObject();
                   const QString name = body ? body->value(QLatin1String("name")).toString().trimmed() : QString();
                   if (name.isEmpty())
                       return Response::error(400, QStringLiteral("a library needs a name"));
                   library->name = name;
                   const QJsonObject answer = libraryJson(state, *library);
                   libraryUpdated(state, QStringLiteral("catalog"));
                   return Response::json(answer);
               }));
    router.del(QStringLiteral("/api/v1/admin/libraries/{id}"),
               adminOnly([](const RouteRequest& request, StandinState& state, const Account&) {
                   const QString id = request.param(QStringLiteral("id"));
                   // The number removed doubles as the existence test: 0 means no such library.
                   // The directories go with the record, which frees their folders for other
                   // libraries.
                   if (!state.libraryAdmin.libraries.removeIf([&](const AdminLibrary& l) { return l.id == id; }))
                       return Response::error(404, QStringLiteral("library not found"));
                   libraryUpdated(state, QStringLiteral("catalog"));
                   return Response::empty(204);
               }));
    router.post(QStringLiteral("/api/v1/admin/libraries/{id}/directories"),
                adminOnly([](const RouteRequest& request, StandinState& state, const Account&) {
                    AdminLibrary* library = findLibrary(state.libraryAdmin, request.param(QStringLiteral("id")));
                    if (!library)
                        return Response::error(404, QStringLiteral("library not found"));
                    // Without a JSON object in the body an empty selection is tried, and it is
                    // refused like any selection that names no known folder.
                    const auto added = addDirectory(state.libraryAdmin, *library, request.jsonObject().value_or(QJsonObject()));
                    if (const Response* refusal = std::get_if<Response>(&added))
                        return *refusal;
                    // Reached only when a directory was added; a refusal sends no event.
                    libraryUpdated(state, QStringLiteral("catalog"));
                    return Response::json(directoryJson(state.libraryAdmin, std::get<AdminLibraryDirectory>(added)), 201);
                }));
    router.post(QStringLiteral("/api/v1/admin/libraries/{id}/directories/batch"),
                adminOnly([](const RouteRequest& request, StandinState& state, const Account&) {
                    AdminLibrary* library = findLibrary(state.libraryAdmin, request.param(QStringLiteral("id")));
                    if (!library)
                        return Response::error(404, QStringLiteral("library not found"));
                    // A missing or wrongly typed list reads as an empty one, which is answered
                    // with 201 and no directories.
                    const QJsonArray selections =
                        request.jsonObject().value_or(QJsonObject()).value(QLatin1String("directories")).toArray();
                    // All or nothing.
                    const AdminLibrary before = *library;
                    // Saved with the library, so that a failed batch leaves no gap in the ids. If
                    // the first selection takes id 3 and the second is refused, the directory is
                    // dropped and the counter returns to 3.
                    const qint64 nextId = state.libraryAdmin.nextDirectoryId;
                    QJsonArray directories;
                    for (const QJsonValue selection : selections) {
                        // Each selection is checked against those added before it, so naming a
                        // folder twice, or a folder and then one inside it, refuses the whole
                        // batch.
                        const auto added = addDirectory(state.libraryAdmin, *library, selection.toObject());
                        if (const Response* refusal = std::get_if<Response>(&added)) {
                            *library = before;
                            state.libraryAdmin.nextDirectoryId = nextId;
                            return *refusal;
                        }
                        directories.append(directoryJson(state.libraryAdmin, std::get<AdminLibraryDirectory>(added)));
                    }
                    // One event for the whole batch, sent once no refusal can undo it.
                    libraryUpdated(state, QStringLiteral("catalog"));
                    return Response::json(QJsonObject{{QStringLiteral("directories"), directories}}, 201);
                }));
    router.del(QStringLiteral("/api/v1/admin/libraries/{id}/directories/{directory}"),
               adminOnly([](const RouteRequest& request, StandinState& state, const Account&) {
                   AdminLibrary* library = findLibrary(state.libraryAdmin, request.param(QStringLiteral("id")));
                   if (!library)
                       return Response::error(404, QStringLiteral("library not found"));
                   // Text that is not a number becomes 0, which no directory has, as ids start at
                   // 1; it ends in the 404 below.
                   const qint64 id = request.param(QStringLiteral("directory")).toLongLong();
                   // Only this library's directories are searched, so the id of another library's
                   // directory is answered with 404.
                   if (!library->directories.removeIf([id](const AdminLibraryDirectory& d) { return d.id == id; }))
                       return Response::error(404, QStringLiteral("directory not found"));
                   libraryUpdated(state, QStringLiteral("catalog"));
                   return Response::empty(204);
               }));
    router.get(QStringLiteral("/api/v1/admin/library-roots"),
               adminOnly([](const RouteRequest&, StandinState& state, const Account&) {
                   QJsonArray roots;
                   // Only id and name are listed; the id is what browsing and adding a directory
                   // take as their root.
                   for (const LibraryRootFolders& root : state.libraryAdmin.roots)
                       roots.append(QJsonObject{{QStringLiteral("id"), root.id}, {QStringLiteral("name"), root.name}});
                   return Response::json(QJsonObject{{QStringLiteral("roots"), roots}});
               }));
    router.get(QStringLiteral("/api/v1/admin/library-roots/browse"), adminOnly(browse));
}

} // namespace velorune::standin
