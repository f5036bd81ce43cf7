// The stand-in server as a program, for the demo and for trying the player by hand.
#include "standin-server/dlna_renderer.h"
#include "standin-server/standin_server.h"

#include <algorithm>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <optional>
#include <pthread.h>

using velorune::standin::anyFreeUdpPort;
using velorune::standin::DlnaRenderer;
using velorune::standin::StandinOptions;
using velorune::standin::StandinServer;

namespace {

// A discovery port flag: "0" (off), "any" (any free port) or 1 to 65535.
std::optional<int> discoveryPort(const QString& text)
{
    // Tested before the number is parsed, since toUInt would refuse the word. The result is a
    // marker for the server and not a port to print.
    if (text == QLatin1String("any"))
        return anyFreeUdpPort;
    bool ok = false;
    const uint port = text.toUInt(&ok);
    // Empty text, "-1" and "70000" all end here as no value. "0" parses and comes back as 0, so
    // callers must tell "off" (0) from "invalid" (no value).
    if (!ok || port > 65535)
        return std::nullopt;
    return int(port);
}

} // namespace

// Exits with 2 when an option's value is refused, 1 when the server or the renderer cannot start,
// and 0 after an orderly stop by signal.
int main(int argc, char** argv)
{
    // Block the termination signals before any thread starts, so that only the
    // sigwait below receives them and the server can stop in order.
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGINT);
    sigaddset(&termination, SIGTERM);
    // A new thread inherits the mask of the thread that creates it, so a thread made before this
    // call could still take SIGINT and end the process without the stops at the end of main.
    pthread_sigmask(SIG_BLOCK, &termination, nullptr);
    // A write to a client that has hung up then fails with an error the writer can handle, instead
    // of killing the whole process.
    std::signal(SIGPIPE, SIG_IGN);

    // The command line parser needs the application object. exec() is never called: main blocks in
    // sigwait, so no event loop runs here for timers or queued slots of the main thread.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("standin-server"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A stand-in Velorune server with a generated library."));
    parser.addHelpOption();
    // Defaults are given as text and go through the same parsing and range checks as typed values,
    // so a changed default must pass them too.
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
                                        QStringLiteral("port"), QStringLiteral("8080"));
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Address to listen on."),
                                        QStringLiteral("host"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption dataDirOption(QStringLiteral("data-dir"),
                                           QStringLiteral("Folder for the generated media (default: a temporary folder)."),
                                           QStringLiteral("dir"));
    const QCommandLineOption demoOption(QStringLiteral("demo"), QStringLiteral("Start initialised, with one account."));
    const QCommandLineOption userOption(QStringLiteral("user"), QStringLiteral("User name of the demo account."),
                                        QStringLiteral("name"), QStringLiteral("demo"));
    const QCommandLineOption passwordOption(QStringLiteral("password"), QStringLiteral("Password of the demo account."),
                                            QStringLiteral("password"), QStringLiteral("demo"));
    const QCommandLineOption prefixOption(QStringLiteral("prefix"), QStringLiteral("Path prefix, e.g. /app/velorune."),
                                          QStringLiteral("prefix"));
    const QCommandLineOption ssdpPortOption(
        QStringLiteral("ssdp-port"),
        QStringLiteral("UDP port on 127.0.0.1 that answers SSDP searches for the server (0: off; any: any free port)."),
        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption probePortOption(
        QStringLiteral("probe-port"),
        QStringLiteral("UDP port on 127.0.0.1 that answers the LAN discovery probe (0: off; any: any free port)."),
        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption tracksOption(
        QStringLiteral("tracks"),
        QStringLiteral("Tracks in the generated library (generated on first use; e.g. 100000 for benchmarks)."),
        QStringLiteral("count"), QStringLiteral("300"));
    const QCommandLineOption noPagingOption(
        QStringLiteral("no-paging"),
        QStringLiteral("Behave like a server without paging: paged track requests answer 404, no initials."));
    const QCommandLineOption longTrackOption(
        QStringLiteral("long-track"),
        QStringLiteral("One more demo track of this many seconds after the others (0: none; e.g. 180 for benchmarks)."),
        QStringLiteral("seconds"), QStringLiteral("0"));
    const QCommandLineOption dlnaRendererOption(
        QStringLiteral("dlna-renderer"),
        QStringLiteral("Also run a stand-in DLNA renderer on 127.0.0.1 and print its description URL."));
    const QCommandLineOption dlnaPortOption(
        QStringLiteral("dlna-port"),
        QStringLiteral("The stand-in renderer's HTTP port (0: any free port)."), QStringLiteral("port"),
        QStringLiteral("0"));
    const QCommandLineOption fullLengthOption(
        QStringLiteral("full-length"),
        QStringLiteral("Every track as long as its record says (the demo tracks a few minutes), its audio made on "
                       "the fly; without it the demo tracks last 2-4 s."));
    const QCommandLineOption booksOption(
        QStringLiteral("books"),
        QStringLiteral("Generated audiobooks besides the fixed ones (made on first use; e.g. 20000 for benchmarks). "
                       "The audiobook library is served with --demo or when this is given."),
        QStringLiteral("count"), QStringLiteral("0"));
    const QCommandLineOption longBookOption(
        QStringLiteral("long-book"),
        QStringLiteral("One more audiobook, \"ab-long\": a 10 s chapter and one of this many seconds on one track "
                       "(0: none; e.g. 180 for benchmarks)."),
        QStringLiteral("seconds"), QStringLiteral("0"));
    const QCommandLineOption duplicatesOption(
        QStringLiteral("duplicate-songs"),
        QStringLiteral("Songs of the library with four more copies each, for duplicate detection "
                       "(e.g. 5000 with --tracks 10000 for the benchmark)."),
        QStringLiteral("count"), QStringLiteral("0"));
    const QCommandLineOption largeTrackOption(
        QStringLiteral("large-track"),
        QStringLiteral("A generated track of this many bytes under the id \"large\", served by the media routes "
                       "with the first demo track's lyrics and artwork (0: none; e.g. 1073741824 for the download "
                       "benchmark)."),
        QStringLiteral("bytes"), QStringLiteral("0"));
    // Options have to be added before process() runs. An option left out here would be refused as
    // unknown when typed, even though its object exists.
    parser.addOption(dlnaPortOption);
    parser.addOption(duplicatesOption);
    parser.addOption(longBookOption);
    parser.addOptions({portOption, hostOption, dataDirOption, demoOption, userOption, passwordOption, prefixOption,
                       ssdpPortOption, probePortOption, tracksOption, noPagingOption, longTrackOption,
                       dlnaRendererOption, fullLengthOption, booksOption, largeTrackOption});
    // Prints a message and exits by itself on --help or an unknown option, so the code below only
    // runs with a command line that parsed.
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    // toUInt already refuses negative numbers, and the upper bound keeps the later quint16
    // conversion exact: 65536 would otherwise become 0, which means any free port.
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "standin-server: invalid port %s\n", qPrintable(parser.value(portOption)));
        return 2;
    }

    bool tracksOk = false;
    const int tracks = parser.value(tracksOption).toInt(&tracksOk);
    // 0 is accepted. The flag is needed because toInt also returns 0 for text that is not a
    // number, which would otherwise pass as a valid count.
    if (!tracksOk || tracks < 0 || tracks > 10000000) {
        std::fprintf(stderr, "standin-server: invalid track count %s\n", qPrintable(parser.value(tracksOption)));
        return 2;
    }

    bool longTrackOk = false;
    const int longTrackSeconds = parser.value(longTrackOption).toInt(&longTrackOk);
    if (!longTrackOk || longTrackSeconds < 0 || longTrackSeconds > 3600) {
        std::fprintf(stderr, "standin-server: invalid long track length %s\n",
                     qPrintable(parser.value(longTrackOption)));
        return 2;
    }

    bool longBookOk = false;
    const int longBookSeconds = parser.value(longBookOption).toInt(&longBookOk);
    // The limit is ten hours, against one hour for the long demo track above. 0 leaves the extra
    // book out.
    if (!longBookOk || longBookSeconds < 0 || longBookSeconds > 36000) {
        std::fprintf(stderr, "standin-server: invalid long book length %s\n",
                     qPrintable(parser.value(longBookOption)));
        return 2;
    }
    bool booksOk = false;
    const int books = parser.value(booksOption).toInt(&booksOk);
    if (!booksOk || books < 0 || books > 1000000) {
        std::fprintf(stderr, "standin-server: invalid book count %s\n", qPrintable(parser.value(booksOption)));
        return 2;
    }

    bool largeTrackOk = false;
    // Read as 64 bits because a size above 2147483647 bytes does not fit an int.
    const qint64 largeTrackBytes = parser.value(largeTrackOption).toLongLong(&largeTrackOk);
    if (!largeTrackOk || largeTrackBytes < 0) {
        std::fprintf(stderr, "standin-server: invalid large track size %s\n",
                     qPrintable(parser.value(largeTrackOption)));
        return 2;
    }

    const std::optional<int> ssdpPort = discoveryPort(parser.value(ssdpPortOption));
    const std::optional<int> probePort = discoveryPort(parser.value(probePortOption));
    if (!ssdpPort || !probePort) {
        // If the SSDP port parsed, the probe port must be the bad one. When both are bad, the SSDP
        // value is the one named.
        std::fprintf(stderr, "standin-server: invalid discovery port %s\n",
                     qPrintable(parser.value(ssdpPort ? probePortOption : ssdpPortOption)));
        return 2;
    }

    StandinOptions options;
    options.host = parser.value(hostOption);
    options.port = quint16(port);
    options.dataDir = parser.value(dataDirOption);
    options.demo = parser.isSet(demoOption);
    options.demoUser = parser.value(userOption);
    options.demoPassword = parser.value(passwordOption);
    options.pathPrefix = parser.value(prefixOption);
    options.ssdpPort = *ssdpPort;
    options.probePort = *probePort;
    options.libraryTracks = tracks;
    // The flag is negative and the option positive, so paging is on unless --no-paging is given.
    options.libraryPaging = !parser.isSet(noPagingOption);
    options.longTrackSeconds = longTrackSeconds;
    options.libraryEventKeepAlive = std::chrono::seconds(15);
    options.fullLengthMedia = parser.isSet(fullLengthOption);
    // Out of range values are pulled to the nearest limit and not refused: -5 gives 0 and 2000000
    // gives 1000000. Text that is not a number counts as 0.
    options.duplicateSongs = std::clamp(parser.value(duplicatesOption).toInt(), 0, 1000000);
    // Looks at whether --books was given, not at its value, so "--books 0" still serves the
    // audiobook library without adding generated books.
    options.audiobooks = options.demo || parser.isSet(booksOption);
    options.audiobookBooks = books;
    options.longAudiobookSeconds = longBookSeconds;
    options.largeTrackBytes = largeTrackBytes;

    StandinServer server(options);
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "standin-server: %s\n", qPrintable(error));
        return 1;
    }
    // Asks the running server for its address, because with --port 0 the real port is not in the
    // options and is known only after start().
    std::printf("Velorune stand-in server at %s\n", qPrintable(server.baseUrl()));
    // Again the server's own port: "any" has become a real number by now, while 0 means the
    // service is off and has nothing to announce.
    if (server.ssdpPort() != 0)
        std::printf("SSDP answers at 127.0.0.1:%u\n", unsigned(server.ssdpPort()));
    if (server.probePort() != 0)
        std::printf("Discovery probe answers at 127.0.0.1:%u\n", unsigned(server.probePort()));
    // Declared outside the block so that it lives until the stop at the end of main. It is started
    // only with --dlna-renderer.
    DlnaRenderer renderer;
    if (parser.isSet(dlnaRendererOption)) {
        if (!renderer.start(&error, quint16(parser.value(dlnaPortOption).toUInt()))) {
            std::fprintf(stderr, "standin-server: %s\n", qPrintable(error));
            // The server is already running at this point, so it is stopped before leaving with
            // the error.
            server.stop();
            return 1;
        }
        std::printf("DLNA renderer description at %s\n", qPrintable(renderer.descriptionUrl()));
        std::printf("DLNA renderer answers searches at 127.0.0.1:%u\n", unsigned(renderer.ssdpPort()));
    }
    std::printf("Library of %d tracks%s\n", options.libraryTracks,
                options.libraryPaging ? "" : " (without paging)");
    if (options.demo)
        std::printf("Demo account: %s / %s\n", qPrintable(options.demoUser), qPrintable(options.demoPassword));
    else
        std::printf("No account yet (start with --demo for a demo account)\n");
    // Output to a pipe or file is buffered, and main is about to block. Without the flush a script
    // waiting for the printed addresses would see nothing until the server stops.
    std::fflush(stdout);

    int received = 0;
    // Takes one of the blocked signals. One that arrived during start-up has stayed pending and is
    // received here at once, so an early Ctrl+C is not lost.
    sigwait(&termination, &received);
    std::printf("Stopping\n");
    std::fflush(stdout);
    // Stopped in the reverse order of starting, the renderer before the server.
    renderer.stop();
    server.stop();
    return 0;
}
