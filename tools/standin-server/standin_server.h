#pragma once

#include "standin-server/airplay_bridge.h"
#include "standin-server/local_output_service.h"
#include "standin-server/xiaoai_bridge.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velorune::standin {

// How an answer's "Date" header tells the server's clock: the form servers
// send, the two obsolete forms a recipient must still read, or not at all.
enum class DateHeaderForm { imfFixdate, rfc850, asctime, none };


// One request as the server saw it, for tests to inspect.
struct RecordedRequest {
    QString method;
    QString path;                        // without the server's path prefix
    QString rawPath;                     // the whole path as sent, percent-encoding kept
    QList<QPair<QString, QString>> query;
    QMap<QString, QString> headers;      // names in lower case
    QByteArray body;
    bool outsidePrefix = false;          // then path is the whole path, answered 404

    QString queryValue(const QString& key) const;   // the first value; empty when absent
    QString header(const QString& name) const { return headers.value(name.toLower()); }
    // The token of "Authorization: Bearer <token>"; empty without one.
    QString bearerToken() const;
    // The token the request carried: its "access_token" query value, else
    // its bearer token; empty without either.
    QString carriedToken() const;
};

// A fault for one path: delays the answer, drops the connection, replaces the
// answer (when status or body is set; the route does not run) and adds headers
// (to the replaced or the real answer). While the server stops, or when the
// faults are cleared, a delayed request is dropped. The player's HTTP client
// sends a request that may be repeated (GET, HEAD, PUT, DELETE, OPTIONS)
// again once when its connection ends without an answer, so it sees a drop
// of one as an error only when the fault applies at least twice.
struct Fault {
    // How a body cut short ends: the connection reset, closed in order, or
    // left open without another byte until the server stops.
    enum class Cut { reset, close, stall };

    std::optional<int> status;
    std::optional<QByteArray> body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers;   // extra answer headers (e.g. Location)
    std::chrono::milliseconds delay{0};
    // Then waits until releaseHeldRequests() and goes on as the rest of the
    // fault says (the route runs unless the fault answers in its place): a
    // request the server takes only when the test lets it. The server
    // stopping or the faults cleared drop it.
    bool held = false;
    bool dropConnection = false;
    // Runs the route (its change takes effect) and then drops the connection
    // without an answer: an answer lost on its way back.
    bool dropAfterRoute = false;
    // Sends only this many bytes of the answer's body (its full length still
    // announced), then ends as `cut` says.
    std::optional<qint64> cutAfterBytes;
    Cut cut = Cut::close;
    // The cut body goes out in chunks without its length, as a stream that
    // is transcoded while it is sent; an orderly close then ends it cleanly.
    bool withoutLength = false;
    // The replaced answer's body never ends: `body` (a filler without one)
    // sent again and again without a length, whatever the status, until the
    // client goes, the faults are cleared or the server stops.
    // endlessFaultBytes() counts what was made to send (before compression:
    // the HTTP library compresses text and JSON types for a client that
    // accepts it, so give another type to count what the client read).
    bool endless = false;
    // After the cut, requests to the path for a part after the start (a
    // Range that starts past byte 0) answer 503 until a request from the
    // start comes: a client that resumes the broken transfer by itself is
    // refused, a new open of the stream is served.
    bool refuseResume = false;
    // Above 0: the answer's head (200, a long header line, no body) goes out
    // a byte at a time, one every this long, written on the connection
    // itself; then the connection closes. The client going, the faults
    // cleared or the server stopping end it early.
    std::chrono::milliseconds trickledHead{0};
    int times = -1;                      // how many requests it applies to; -1: until cleared; 0: none
};

// How the media routes (".../stream" and ".../offline") answer for one
// track. Both serve the track's media from disk in chunks, honour Range and
// If-Range (206, 416) and send its identity: ETag (the quoted SHA-256),
// X-Media-Version (the SHA-256) and Digest ("sha-256=" and its Base64).
struct MediaBehaviour {
    bool offlineNotFound = false;        // ".../offline" answers 404
    bool streamNotFound = false;         // ".../stream" answers 404
    bool ignoreRanges = false;           // the whole body with 200, whatever Range says
    bool unsatisfiable = false;          // every Range answered 416
    qint64 shiftStart = 0;               // a 206 starts this many bytes after the byte asked for
    bool hideTotal = false;              // Content-Range ends in "/*"
    bool withoutLength = false;          // no Content-Length: the body goes out chunked
    bool withoutIdentity = false;        // no ETag, X-Media-Version or Digest
    QString mediaPath;                   // other media: this file, with its own identity
    std::optional<qint64> corruptByteAt; // this byte of the media goes out changed; the identity stays
    std::optional<qint64> stallAfterBytes; // no further byte of the answer until released
    std::optional<qint64> cutAfterBytes; // the connection closes after this many bytes of the answer
    qint64 bytesPerSecond = 0;           // 0: as fast as it goes
};

// How the library event stream misbehaves: a refusal (401) whose body never
// ends, an answer whose one line never ends, or an answer that sends
// nothing after its head (not even a keep-alive comment) until the streams
// are closed.
enum class LibraryEventFault { none, endlessRefusal, endlessLine, silent };

// The track id of the large generated track (StandinOptions::largeTrackBytes).
inline constexpr char largeTrackId[] = "large";

// Which discovery responder a datagram reached.
enum class DiscoveryChannel { ssdp, probe };

// One UDP datagram a discovery responder received, for tests to inspect.
struct DiscoveryDatagram {
    DiscoveryChannel channel = DiscoveryChannel::ssdp;
    QByteArray bytes;
    QString senderAddress;
    quint16 senderPort = 0;
    bool answered = false;               // it was a search or probe of this service
};

// For StandinOptions::ssdpPort and probePort: any free UDP port.
inline constexpr int anyFreeUdpPort = -1;

// One playlist import plug-in the server lists.
struct PlaylistImportPlugin {
    QString id;
    QString displayName;                 // empty: the answer has no "display_name"
    QString kind;
};

// An authorised root folder for libraries: its id, its name and every folder
// under it as a path ("rock", "rock/live"; a parent is listed before its
// children, or is implied). `location` is where it lies on the server
// ("/srv/media"; empty: "/"): a directory's path as libraries show it.
struct LibraryRootFolders {
    QString id;
    QString name;
    QString location;
    QStringList folders;
};

struct StandinOptions {
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 0;                    // 0: any free port
    QString pathPrefix;                  // e.g. "/app/velorune" for a NAS-style base
    QString dataDir;                     // where generated media go; empty: a temporary folder
    bool demo = false;                   // an initialised server with one account
    // Only the XiaoAi bridge's own paths, as the bridge itself answers them
    // (xiaoai_bridge.h); nothing of the server.
    bool xiaoAiBridgeOnly = false;
    QString demoUser = QStringLiteral("demo");
    QString demoPassword = QStringLiteral("demo");
    // LAN discovery answers, on 127.0.0.1 only: the UDP port that answers SSDP
    // searches and the one that answers the probe. 0: off; anyFreeUdpPort:
    // any free port, read back with ssdpPort() / probePort().
    int ssdpPort = 0;
    int probePort = 0;
    QString serverName = QStringLiteral("Velorune stand-in");   // the name discovery answers give
    // Tracks of the generated library (the demo tracks first), generated on
    // first use; never fewer than the demo tracks, so 0 serves those alone.
    // false for libraryPaging: answer paged track requests with 404 and serve
    // no initials, like a server without paging.
    int libraryTracks = 0;
    bool libraryPaging = true;
    // When set: one more folder of this name at the root of the first
    // library's mount, holding every track of that library loose (a folder
    // of many files); the other folders answer as without it.
    QString looseTracksFolder;
    // How often an open library event stream that has nothing to send sends
    // a comment line: a write is how a stream notices a client that hung up
    // (tests wait for that), and every one wakes the client. The program
    // (main.cpp) sends one every 15 s, as a server keeps a stream alive.
    std::chrono::milliseconds libraryEventKeepAlive{200};
    // Above 0: one more demo track of this many seconds after the others
    // (for measuring playback over minutes rather than seconds). Its media
    // are generated at start, about 10 MB a minute.
    int longTrackSeconds = 0;
    // Every track's audio as long as its record says, the demo tracks of a
    // few minutes each (their lyrics stretched to match): made on the fly
    // for the bytes asked for, a tone at a low sample rate, so a library of
    // hundreds of tracks stores nothing. Off, the demo tracks last 2-4 s.
    bool fullLengthMedia = false;
    // A created playlist keeps the id the client sent (when no other
    // playlist has it) instead of getting one of the server's own.
    bool keepClientPlaylistIds = false;
    // The audiobook library (the demo account gets it): a few fixed books
    // and this many generated ones, made on first use.
    bool audiobooks = false;
    int audiobookBooks = 0;
    // Above 0: one more book, "ab-long", after the others: a 10 s chapter
    // and one of this many seconds on one track (audio made on the fly).
    int longAudiobookSeconds = 0;
    // Above 0: a track of this many generated bytes, served under the id
    // largeTrackId by the media routes (not in the library), written and
    // hashed once at start; its lyrics and artwork are the first demo track's.
    qint64 largeTrackBytes = 0;
    // Songs of the library with four more copies each (after the other
    // tracks), for duplicate detection: each keep strategy keeps another
    // copy. 0: none (the library as without it).
    int duplicateSongs = 0;
    // The playlist import plug-ins listed (empty: none installed). The
    // stand-in's own plug-in fetches its share links (see
    // playlist_import_routes.cpp); any other listed plug-in knows no link.
    QList<PlaylistImportPlugin> playlistImportPlugins = {
        {QStringLiteral("standin-links"), QStringLiteral("Stand-in share links"), QStringLiteral("link")}};
};

struct DemoTrack {
    QString id;
    QString title;
    QString artist;
    QString album;
    int durationMs = 0;
    int sampleRateHz = 0;
    QString audioPath;                   // a WAV file on disk; empty when made on the fly
    QList<double> chordHz;               // the notes its audio sounds
    double lyricsTimeScale = 1.0;        // its lyrics' times, stretched to its length
    QString artworkPath;                 // a PNG file on disk
    QString lyrics;                      // timed lyrics (LRC)
};

// Where the stand-in answers as the code hosting service's latest-release API
// does (release_routes.cpp).
inline constexpr char latestReleasePath[] = "/repos/velorune/player/releases/latest";

// A stand-in Velorune server on loopback, for tests (in-process) and the demo.
class StandinServer {
public:
    explicit StandinServer(StandinOptions options = {});
    ~StandinServer();
    StandinServer(const StandinServer&) = delete;
    StandinServer& operator=(const StandinServer&) = delete;

    bool start(QString* error = nullptr);   // returns once it listens; false with *error if it cannot
    void stop();
    bool isRunning() const;
    quint16 port() const;                   // the bound port; after stop(), the last one
    QString origin() const;                 // "http://127.0.0.1:<port>"
    QString baseUrl() const;                // origin + path prefix
    quint16 ssdpPort() const;               // the bound discovery ports; 0 when off
    quint16 probePort() const;

    QList<RecordedRequest> requests() const;
    QList<RecordedRequest> requestsTo(const QString& path) const;
    // The track requests by ids (GET /api/v1/tracks?ids=...) received.
    int tracksByIdsRequestCount() const;
    void clearRequests();

    QList<DiscoveryDatagram> discoveryDatagrams() const;
    void clearDiscoveryDatagrams();

    // method "*" matches any method (an exact method wins); path is without
    // the prefix and matched exactly. Replaces a fault set for the same pair.
    void setFault(const QString& method, const QString& path, const Fault& fault);
    // Also ends the refusals of cut bodies and releases stalled ones.
    void clearFaults();
    // Lets every request a `held` fault holds now go on.
    void releaseHeldRequests();
    // The body bytes made for answers whose fault is endless, since the
    // faults were last cleared.
    qint64 endlessFaultBytes() const;

    // The media routes' behaviour for a track, until replaced or cleared.
    void setMediaBehaviour(const QString& trackId, const MediaBehaviour& behaviour);
    // Also releases the stalled media answers.
    void clearMediaBehaviours();
    void releaseStalledMedia();
    // The SHA-256 (lower-case hex) and the bytes of what the media routes
    // serve for a track without a behaviour; empty for an unknown track.
    QString mediaSha256(const QString& trackId);
    QByteArray mediaBytes(const QString& trackId);

    const QList<DemoTrack>& tracks() const;
    const StandinOptions& options() const;

    // Accounts and sessions, for tests. A server has no account (it is not
    // initialised) unless started as a demo or given one here.
    // Adds a user whose role is "admin" or "user"; false for another role or a
    // name that is empty or taken.
    bool addUser(const QString& username, const QString& password, const QString& role = QStringLiteral("user"));
    // A new session token for the user, as a password sign-in gives; empty
    // for an unknown user.
    QString issueToken(const QString& username);
    // Ends the session of the token; false when it is not known.
    bool revokeToken(const QString& token);
    // The listening report of the user's `year`, as "/api/v1/listening/report"
    // answers it: `body` as it is (any bytes, sent as JSON); an empty body
    // brings the generated report back. False for an unknown user.
    bool setListeningReport(const QString& username, int year, const QByteArray& body);
    // Metadata scraping: switched off, its endpoints answer 404 as on a
    // server without them; `delay` holds every answer back that long.
    void setScrapeEndpoints(bool available);
    // Duplicate detection: the key the hide answers its count under
    // ("count", "hidden_count", or empty for none); a scan answering
    // "total_groups" as a text.
    void setDuplicateHideCountKey(const QString& key);
    void setDuplicateScanWrongType(bool wrong);
    // Music and audiobook download: where the hits' covers are ("http://127.0.0.1:<port>"
    // of another stand-in, which serves "/download-covers/<n>.png"); empty:
    // hits without a cover address.
    void setDownloadCoverOrigin(const QString& origin);
    void setScrapeDelay(std::chrono::milliseconds delay);

    // A QR sign-in pending on another device, answered under
    // "/api/v1/auth/qr/sessions/<id>"; gives its id.
    QString createQrSession(const QString& serverName, const QString& serverUrl);
    // Adds a playlist under exactly this id to the user's collections (after
    // the others), made now, or without dates (one kept from before the
    // server dated its playlists); false for an unknown user or an id
    // already there.
    bool seedPlaylist(const QString& username, const QString& id, const QString& name, const QStringList& trackIds,
                      bool dated = true);
    // The clock that dates the playlists runs this far ahead of the
    // machine's (behind when negative), as a server's clock may.
    void setCollectionsClockAhead(std::chrono::seconds ahead);
    // The server's own clock, which dates the audiobook progress and every
    // answer's "Date", runs this far ahead of the machine's (behind when
    // negative); the header takes the form given.
    void setServerClock(std::chrono::seconds ahead, DateHeaderForm form = DateHeaderForm::imfFixdate);

    // The AirPlay bridge under "/api/v1/airplay" (airplay_bridge.h): the
    // receivers it lists (their statuses start over), what it reports of one,
    // and the clock of the playing ones.
    void setAirPlayReceivers(const QList<AirPlayReceiver>& receivers);
    AirPlayReceiverStatus airPlayStatus(const QString& id) const;
    void advanceAirPlayClock(std::chrono::milliseconds elapsed);
    // The receiver's playback fails: it reports state "error" with this text
    // until its next play, resume or stop. False for an unknown receiver.
    bool failAirPlayReceiver(const QString& id, const QString& error);

    // Library administration. The authorised roots (the default: "media" at
    // "/" with "music", "classical", "incoming" and some folders
    // under it; the two libraries hold "music" and "classical").
    void setLibraryRoots(const QList<LibraryRootFolders>& roots);
    // How long each scan takes and how many new tracks each finds (added to
    // the library when it completes, which then signals "library.updated").
    void setLibraryScan(std::chrono::milliseconds duration, int newTracks = 0);
    // A scan started elsewhere: the status reports scanning for `duration`.
    void setLibraryScanning(std::chrono::milliseconds duration);

    // The library event stream ("/api/v1/library/events", only with the
    // current session or media token as "access_token"). Bytes go to every
    // open stream as one write (any block, half a line, malformed UTF-8).
    void emitLibraryEventBytes(const QByteArray& bytes);
    void emitLibraryEvent(const QString& name, const QJsonObject& data = {});
    // Every open stream ends cleanly; closeAfterNextLibraryEvent: the open
    // streams end after the next block they are sent.
    void closeLibraryEventStreams();
    void closeAfterNextLibraryEvent();
    int openLibraryEventStreams() const;
    // How streams opened from now on misbehave (LibraryEventFault), and the
    // bytes they have sent in all.
    void setLibraryEventFault(LibraryEventFault fault);
    qint64 libraryEventFaultBytes() const;

    // The answer of latestReleasePath: `body` as it is with `status` (an empty
    // body: {"tag_name": "v0.2.8"}). A slow answer is a Fault's delay; what
    // the requests carried is in requests().
    void setLatestRelease(const QByteArray& body, int status = 200);
    // Whether the audiobook status offers streams that start at a time offset.
    void setAudiobookSeekStream(bool supported);
    // Transcoded audiobook streams ("transcode" in the query) as a real
    // server sends them: compressed audio (silent MP3 of what is left of the
    // track from "start_ms") without a length, so the player cannot tell a
    // broken connection from the track's end. Off: WAV with its length.
    void setAudiobookTranscodedStreams(bool transcoded);

    // The local output service under "/api/v1/local-output"
    // (local_output_service.h): what it reports and has received.
    void setLocalOutput(const LocalOutputService& service);
    LocalOutputService localOutput() const;

    // The XiaoAi speaker bridge (xiaoai_bridge.h): its speakers, status and
    // volumes, and what it was told.
    void setXiaoAiBridge(const XiaoAiBridge& bridge);
    XiaoAiBridge xiaoAiBridge() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace velorune::standin
