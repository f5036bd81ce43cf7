// Walks the all-tracks list of a large library on the stand-in server (a
// separate process on 127.0.0.1, so only the client's memory is measured)
// page by page to the end and back, and prints the figures against the
// targets: first page <= 150 ms, worst page <= 100 ms, resident memory flat
// while walking.

#include "bench_support.h"
#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/state/state.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "features/tracks/application/paginated_tracks_controller.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

using namespace velorune;

using namespace velorune::bench;

namespace {

constexpr double kFirstPageTargetMs = 150;
// Held against the slowest single load of both directions together. The first page is not among
// them, having its own target above.
constexpr double kWorstPageTargetMs = 100;

// An empty list gives 0, since max_element would return the end iterator and that must not be
// dereferenced. It happens when the whole library fits in the first page and no further page is
// loaded.
double worst(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// The child process together with the address it reported. baseUrl stays empty until startServer
// has found that address in the output.
struct Server {
    QProcess process;
    QString baseUrl;
};

bool startServer(Server& server, const QString& program, int tracks, const QString& dataDir)
{
    server.process.setProgram(program);
    // Port 0 lets the system pick a free port, which is why the address has to be read back from
    // the output below.
    server.process.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--demo"),
                                 QStringLiteral("--data-dir"), dataDir, QStringLiteral("--tracks"),
                                 QString::number(tracks)});
    server.process.start();
    if (!server.process.waitForStarted(5000))
        return false;
    const QRegularExpression address(QStringLiteral("server at (http://127\\.0\\.0\\.1:[0-9]+)"));
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        // Waits at most 200 ms a turn, so the overall limit is still checked while the server
        // prints nothing.
        server.process.waitForReadyRead(200);
        output += server.process.readAllStandardOutput();
        const auto match = address.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            server.baseUrl = match.captured(1);
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Pages through a large library on the stand-in server."));
    parser.addHelpOption();
    const QCommandLineOption tracksOption(QStringLiteral("tracks"), QStringLiteral("Tracks in the library."),
                                          QStringLiteral("count"), QStringLiteral("100000"));
    parser.addOption(tracksOption);
    parser.process(app);
    const int trackCount = parser.value(tracksOption).toInt();

    // Declared before the server so that it is destroyed after it: on an early return QProcess
    // first kills the child, and only then is the directory it was given removed.
    QTemporaryDir dataDir;
    Server server;
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/standin-server");
    if (!dataDir.isValid() || !startServer(server, program, trackCount, dataDir.path())) {
        std::fprintf(stderr, "track_paging_bench: cannot start %s\n", qPrintable(program));
        return 1;
    }

    // Sign in as the demo account.
    HttpClientOptions signInOptions;
    signInOptions.baseUrl = server.baseUrl;
    HttpClient signIn(signInOptions);
    const QJsonValue credentials = QJsonObject{{"username", "demo"}, {"password", "demo"}};
    const HttpResponse session = run(signIn.post(QStringLiteral("/api/v1/auth/login"), HttpBody(credentials)));
    const QString token = session.json().toObject().value(QLatin1String("token")).toString();

    HttpClientOptions options;
    options.baseUrl = server.baseUrl;
    // As a default header the token goes out with each request of this client, so the list's own
    // loading code needs no knowledge of the sign-in.
    options.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
    const auto client = std::make_shared<HttpClient>(options);

    // The stand-in generates its library on the first request; that is the
    // server's start-up, not a page of the list.
    QElapsedTimer clock;
    clock.start();
    HttpRequest warmUp;
    warmUp.query = {{QStringLiteral("limit"), QStringLiteral("1")}};
    run(client->get(QStringLiteral("/api/v1/tracks"), warmUp));
    const double serverWarmUpMs = double(clock.nsecsElapsed()) / 1e6;

    // Read after the sign-in and the warm-up, so that what the HTTP client allocated for those
    // requests is not put down to the list.
    const double rssBefore = memoryMiB("VmRSS:");
    ProviderContainer container({dioProvider.overrideWithValue(client),
                                 sharedPreferencesProvider.overrideWithValue(
                                     std::shared_ptr<SharedPreferences>(InMemorySharedPreferences::create()))});

    // First page: from the first listener to the loaded list.
    clock.restart();
    // The callback is empty because the states are read through current() below. The subscription
    // itself is held for the whole walk and closed at the end.
    auto subscription = container.listen(paginatedTracksProvider, [](const AsyncValue<PaginatedTracksState>*,
                                                                    const AsyncValue<PaginatedTracksState>&) {});
    PaginatedTracksState state = run(container.read(paginatedTracksProvider.future()));
    const double firstPageMs = double(clock.nsecsElapsed()) / 1e6;
    const double rssFirstPage = memoryMiB("VmRSS:");
    const auto controller = container.read(paginatedTracksProvider.notifier());
    // Returns a copy, so state is a snapshot that does not follow the controller. Both loops must
    // assign it again after each load, or their conditions would never change.
    const auto current = [&container] { return *container.read(paginatedTracksProvider).value(); };

    std::vector<double> forward;
    std::vector<double> backward;
    std::vector<double> rssSamples;
    const qint64 total = state.total;
    // Rounds up, so a partly filled last page counts: with a page size of 100, 250 tracks would
    // give (250 + 99) / 100 = 3 pages.
    const qint64 pages = (total + PaginatedTracksController::kPageSize - 1) / PaginatedTracksController::kPageSize;
    // About ten memory samples in each direction: 1000 pages give one every 100 loads. Below 10
    // pages the division yields 0, which is raised to 1 because it is the divisor of the modulo
    // below.
    const qint64 sampleEvery = std::max<qint64>(1, pages / 10);

    // offset is the position of the first track held, so the sum is the position just past the
    // last one. The list keeps a bounded window, so its size alone would not tell how far the walk
    // has come.
    while (state.offset + state.tracks.size() < state.total) {
        clock.restart();
        run(controller->loadMore());
        forward.push_back(double(clock.nsecsElapsed()) / 1e6);
        state = current();
        if (qint64(forward.size()) % sampleEvery == 0)
            rssSamples.push_back(memoryMiB("VmRSS:"));
    }
    // Compared with the total of the first page, whereas the loop follows the latest one. A
    // library whose size changed on the way is therefore reported as not walked to its end.
    const bool reachedEnd = state.offset + state.tracks.size() == total;
    while (state.offset > 0) {
        clock.restart();
        // A refused load ends the walk before its time is recorded. The offset is then still above
        // 0, so backAtStart turns out false and the program exits with 1.
        if (!run(controller->loadPrevious()))
            break;
        backward.push_back(double(clock.nsecsElapsed()) / 1e6);
        state = current();
        if (qint64(backward.size()) % sampleEvery == 0)
            rssSamples.push_back(memoryMiB("VmRSS:"));
    }
    const bool backAtStart = state.offset == 0;
    const double rssEnd = memoryMiB("VmRSS:");
    // The highest resident size since the process started, so it also covers the sign-in and the
    // warm-up.
    const double peak = memoryMiB("VmHWM:");

    std::vector<double> all = forward;
    all.insert(all.end(), backward.begin(), backward.end());
    // Flat: the walk does not keep growing after its first tenth.
    const double rssEarly = rssSamples.empty() ? rssFirstPage : rssSamples.front();
    // The first sample is among those searched, so with samples present the growth is never
    // negative. Without any, the end of the run is compared with the first page.
    const double rssLate = rssSamples.empty() ? rssEnd : *std::max_element(rssSamples.begin(), rssSamples.end());
    // Allows 8 MiB or 5 %, whichever is larger: from 100 MiB growth up to 8 MiB passes, from 200
    // MiB up to 10 MiB. The two limits meet at 160 MiB.
    const bool flat = rssLate - rssEarly <= std::max(8.0, rssEarly * 0.05);

    std::printf("Track paging over loopback: %d tracks generated, %lld visible to the account, pages of %lld\n",
                trackCount, total, PaginatedTracksController::kPageSize);
    std::printf("  server warm-up (library generated on first request, not counted): %.1f ms\n", serverWarmUpMs);
    std::printf("  first page:            %7.1f ms   target <= %.0f ms: %s\n", firstPageMs, kFirstPageTargetMs,
                verdict(firstPageMs <= kFirstPageTargetMs));
    std::printf("  forward  (%4zu pages): median %6.2f ms, worst %6.2f ms%s\n", forward.size(), median(forward),
                worst(forward), reachedEnd ? "" : "  (did not reach the end)");
    std::printf("  backward (%4zu pages): median %6.2f ms, worst %6.2f ms%s\n", backward.size(), median(backward),
                worst(backward), backAtStart ? "" : "  (did not reach the start)");
    std::printf("  every page:            median %6.2f ms, worst %6.2f ms   target worst <= %.0f ms: %s\n",
                median(all), worst(all), kWorstPageTargetMs, verdict(worst(all) <= kWorstPageTargetMs));
    std::printf("  window at the end: %lld tracks (at most %lld)\n", qint64(state.tracks.size()),
                PaginatedTracksController::kWindowCapacity);
    std::printf("  resident memory: %.1f MiB before the list, %.1f MiB after the first page,\n", rssBefore,
                rssFirstPage);
    std::printf("                   %.1f MiB a tenth into the walk, %.1f MiB highest later, %.1f MiB at the end;\n",
                rssEarly, rssLate, rssEnd);
    std::printf("                   peak %.1f MiB   target flat while walking: %s\n", peak, verdict(flat));

    // The listener goes first, while the server it loads from is still running.
    subscription.close();
    server.process.terminate();
    server.process.waitForFinished(5000);
    // The exit code tells only whether the walk was complete in both directions. Missed targets
    // are printed but do not change it.
    return reachedEnd && backAtStart ? 0 : 1;
}
