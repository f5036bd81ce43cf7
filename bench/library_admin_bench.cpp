// The library administration's two readers under load. The directory
// picker over the stand-in (in this process) with a root of 5 000 folders:
// the time from the listing's answer to its rows in the picker's model
// (target <= 100 ms). Then the event stream's line reader and parser fed
// 100 000 events in chunks of 1 byte to 64 KiB: throughput and the resident
// memory before and after (target: flat, the parser keeps nothing of an
// event it has passed on).

#include "bench_support.h"
#include "core/network/http/http_client.h"
#include "features/management/data/library_event_stream.h"
#include "features/management/data/library_management_api.h"
#include "features/management/presentation/library_directory_picker_model.h"
#include "standin-server/standin_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

using namespace velorune;

namespace {

// Runs two measurements in sequence and prints their figures. For the first, a wrapper around the
// real API client starts a clock when the folder listing arrives, and the picker's change signal
// stops it once the rows are there, with server, client and model sharing one event loop. The
// second needs no loop: it pushes the same block of event text through reader and parser in
// differently sized slices. The exit status follows the picker's time alone; the stream and memory
// figures are only printed.
constexpr int kFolders = 5000;
constexpr double kRowsTargetMs = 100;
constexpr int kEvents = 100000;

// Reads the listing, then times the picker taking it in.
class TimedApi final : public LibraryManagementApi {
public:
    explicit TimedApi(std::shared_ptr<LibraryManagementApi> inner) : m_inner(std::move(inner)) {}
    QElapsedTimer answered;

    // The one call that is a coroutine of its own, because it has to act between the inner answer
    // and the picker's continuation. The arguments are taken by value, so they live in the
    // coroutine frame across the suspension. Starting the clock after co_await leaves request,
    // transfer and decoding out of the measured time.
    QCoro::Task<LibraryRootBrowse> browseLibraryRoot(QString root, QString path) override
    {
        auto reading = m_inner->browseLibraryRoot(root, path);
        LibraryRootBrowse listing = co_await reading;
        answered.start();
        co_return listing;
    }
    // From here on the calls hand back the inner task unchanged, so they add no coroutine frame
    // and leave the clock alone.
    QCoro::Task<LibraryStatus> fetchStatus(std::optional<HttpCancelToken> c) override { return m_inner->fetchStatus(c); }
    QCoro::Task<LibraryWatchStatus> fetchWatchStatus() override { return m_inner->fetchWatchStatus(); }
    QCoro::Task<LibraryWatchStatus> updateWatchEnabled(bool e) override { return m_inner->updateWatchEnabled(e); }
    QCoro::Task<LibraryScanResult> scanFullLibrary() override { return m_inner->scanFullLibrary(); }
    QCoro::Task<LibraryScanResult> scanIncrementalLibrary() override { return m_inner->scanIncrementalLibrary(); }
    QCoro::Task<QList<LibrarySummary>> fetchLibraries() override { return m_inner->fetchLibraries(); }
    QCoro::Task<LibrarySummary> createLibrary(QString n) override { return m_inner->createLibrary(n); }
    QCoro::Task<LibrarySummary> renameLibrary(QString i, QString n) override { return m_inner->renameLibrary(i, n); }
    QCoro::Task<void> deleteLibrary(QString i) override { return m_inner->deleteLibrary(i); }
    QCoro::Task<LibraryDirectory> addLibraryDirectory(QString i, QString r, QString p) override
    {
        return m_inner->addLibraryDirectory(i, r, p);
    }
    QCoro::Task<QList<LibraryDirectory>> addLibraryDirectories(QString i, QList<LibraryDirectorySelection> s) override
    {
        return m_inner->addLibraryDirectories(i, s);
    }
    QCoro::Task<void> removeLibraryDirectory(QString i, qint64 d) override { return m_inner->removeLibraryDirectory(i, d); }
    QCoro::Task<QList<LibraryRoot>> fetchLibraryRoots() override { return m_inner->fetchLibraryRoots(); }

private:
    std::shared_ptr<LibraryManagementApi> m_inner;
};

// Returns milliseconds, or -1 when the server does not start or the rows do not appear in time;
// main treats a negative value as a failure.
double pickerRowsMs()
{
    standin::StandinServer server;
    QStringList folders;
    // The number is padded to five digits, so 42 becomes "folder 00042" and sorting by text gives
    // the same order as sorting by number.
    for (int i = 0; i < kFolders; ++i)
        folders << QStringLiteral("folder %1").arg(i, 5, 10, QLatin1Char('0'));
    server.setLibraryRoots({{QStringLiteral("big"), QStringLiteral("Big"), QStringLiteral("/big"), folders}});
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "stand-in: %s\n", qPrintable(error));
        return -1;
    }
    server.addUser(QStringLiteral("admin"), QStringLiteral("pw"), QStringLiteral("admin"));
    HttpClientOptions options;
    options.baseUrl = server.baseUrl();
    options.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + server.issueToken(QStringLiteral("admin")));
    // Kept as the concrete type because the change handler below reads its clock, while the picker
    // shares the same object through the interface.
    auto api = std::make_shared<TimedApi>(
        std::make_shared<DioLibraryManagementApi>(std::make_shared<HttpClient>(std::move(options))));
    LibrarySummary library;
    library.id = QStringLiteral("1");
    LibraryDirectoryPickerModel picker(api, library, {{QStringLiteral("big"), QStringLiteral("Big")}});
    double ms = -1;
    QEventLoop loop;
    // Changes at other sizes are ignored. The rows are complete at 5001: the root's own row plus
    // 5000 folders. That size needs the listing, so the clock is already running when it is read.
    // The loop is the context object and is destroyed before the picker, so no late signal reaches
    // the captured locals.
    QObject::connect(&picker, &LibraryDirectoryPickerModel::changed, &loop, [&] {
        if (picker.rowModel().size() == kFolders + 1) {
            ms = double(api->answered.nsecsElapsed()) / 1e6;
            loop.quit();
        }
    });
    // Ends the wait after 30 s if the rows never come; the result then stays at -1.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    // Opens row 0, the only root, which sets off the browse call. The answer is handled once the
    // loop below runs.
    picker.toggle(0);
    loop.exec();
    return ms;
}

QByteArray eventBytes()
{
    QByteArray bytes;
    // The blank line after each data line closes the event. The CRLF endings matter for the 1-byte
    // slices, where the two characters reach the reader in separate calls.
    for (int i = 0; i < 100; ++i)
        bytes += "event: library.updated\r\ndata: {\"reason\":\"scan\",\"n\":" + QByteArray::number(i) + "}\r\n\r\n";
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double rowsMs = pickerRowsMs();
    std::printf("directory picker: %d folders as rows %.1f ms after the answer (target <= %.0f ms)\n", kFolders, rowsMs,
                kRowsTargetMs);

    const QByteArray block = eventBytes(); // 100 events
    // Taken after the picker run and after the block is built, so neither counts as growth caused
    // by the stream.
    const double before = bench::memoryMiB("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    qint64 events = 0;
    qint64 bytes = 0;
    const qsizetype sizes[] = {1, 16, 512, 4096, 65536};
    for (const qsizetype size : sizes) {
        // Reader and parser are new for each slice size but live through all its rounds, so
        // anything they kept per event would add up over 20 000 events.
        LibraryEventLineReader reader;
        LibraryEventParser parser;
        // 100 000 events / 100 per block / 5 sizes = 200 rounds for each size.
        const int rounds = kEvents / 100 / int(std::size(sizes));
        for (int round = 0; round < rounds; ++round) {
            // mid() cuts the last slice short at the end of the block: its 5790 bytes at size 4096
            // give slices of 4096 and 1694 bytes.
            for (qsizetype at = 0; at < block.size(); at += size) {
                for (const QString& line : reader.feed(block.mid(at, size))) {
                    // One event spans several lines, so the count rises only on a line for which
                    // the parser reports a result.
                    if (parser.line(line))
                        ++events;
                }
            }
            bytes += block.size();
        }
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const double after = bench::memoryMiB("VmRSS:");
    std::printf("event stream: %lld events, %.1f MiB in %.2f s: %.0f events/s, %.1f MiB/s\n", qlonglong(events),
                double(bytes) / 1048576.0, seconds, double(events) / seconds, double(bytes) / 1048576.0 / seconds);
    // The peak covers the whole process life, including the earlier picker run with its server, so
    // it can lie well above both other values.
    std::printf("resident memory: %.1f MiB before, %.1f MiB after, peak %.1f MiB (target: flat)\n", before, after,
                bench::memoryMiB("VmHWM:"));
    return rowsMs >= 0 && rowsMs <= kRowsTargetMs ? 0 : 1;
}
