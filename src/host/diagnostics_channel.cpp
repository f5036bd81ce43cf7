/*
 * Saves text sent over the diagnostics channel as a new file and answers with its path.
 * handleMethodCall takes the text from either of two request shapes and passes it to writeExport,
 * which gets the folder and time from the options or their defaults, writes a temporary file and
 * renames it to a free name. An empty path is how writeExport signals failure, and
 * handleMethodCall turns it into a channel error.
 */
#include "host/diagnostics_channel.h"

#include "engine/binary_messenger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace velorune::host {

using engine::EncodableMap;
using engine::EncodableValue;

const QString DiagnosticsChannel::kChannelName = QStringLiteral("com.velorune.player/diagnostics");

namespace {

const QString kExportFailed = QStringLiteral("export_failed");
const QString kInvalidArguments = QStringLiteral("invalid_arguments");
// Enough to find a free name among files written in the same second.
constexpr int kNameAttempts = 1000;

// The result points into the arguments, so it must not be kept beyond them.
const QString* textArgument(const EncodableValue& arguments, const char* key)
{
    const auto* map = arguments.get<EncodableMap>();
    if (!map)
        return nullptr;
    const auto found = map->find(EncodableValue(QString::fromLatin1(key)));
    return found == map->end() ? nullptr : found->second.get<QString>();
}

} // namespace

DiagnosticsChannel::DiagnosticsChannel(engine::BinaryMessenger* messenger, Options options)
    : m_channel(messenger, kChannelName)
    , m_options(std::move(options))
{
    m_channel.setMethodCallHandler(
        [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
            handleMethodCall(call, std::move(result));
        });
}

DiagnosticsChannel::~DiagnosticsChannel()
{
    m_channel.setMethodCallHandler({});
}

QString DiagnosticsChannel::defaultFolder()
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Qt can name a download folder that does not exist, so it is checked on disk before it is
    // chosen.
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir())
        return downloads;
    return QDir::homePath();
}

// The error pointer must not be null, as each failure writes through it.
QString DiagnosticsChannel::writeExport(const QString& text, QString* error) const
{
    const QString folder = m_options.folder ? m_options.folder() : defaultFolder();
    const QDateTime now = (m_options.clock ? m_options.clock() : QDateTime::currentDateTimeUtc()).toUTC();
    const QString stem = QStringLiteral("velorune-diagnostics-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QDir dir(folder);
    // An empty path needs its own test, since QDir would take it as the working directory.
    if (folder.isEmpty() || !dir.exists()) {
        *error = QStringLiteral("The folder %1 does not exist.").arg(folder);
        return {};
    }

    // Written whole under a temporary name first: a half-written export never
    // carries the final name.
    QTemporaryFile file(dir.filePath(QStringLiteral(".velorune-diagnostics-XXXXXX.part")));
    file.setAutoRemove(true);
    if (!file.open()) {
        *error = file.errorString();
        return {};
    }
    const QByteArray bytes = text.toUtf8();
    // write() may only fill a buffer, so flush() is needed for a full disk to show up here, before
    // the file gets its final name.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        *error = file.errorString();
        return {};
    }
    file.close();

    // A rename never replaces an existing file: the next number is tried.
    for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
        // The names run from stem.txt to stem-2.txt and on to stem-1000.txt.
        const QString name = attempt == 1 ? stem + QStringLiteral(".txt")
                                          : stem + QStringLiteral("-%1.txt").arg(attempt);
        const QString target = dir.filePath(name);
        if (QFileInfo::exists(target))
            continue;
        if (file.rename(target)) {
            // After the rename this object refers to the finished export and would delete it on
            // destruction.
            file.setAutoRemove(false);
            return target;
        }
        // If the target exists now, something else took the name after the check above, so the
        // next number is tried. Any other failure ends the export.
        if (!QFileInfo::exists(target)) {
            *error = file.errorString();
            return {};
        }
    }
    *error = QStringLiteral("No free file name for the export in %1.").arg(folder);
    return {};
}

void DiagnosticsChannel::handleMethodCall(const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result)
{
    const bool v2 = call.method == QLatin1String("exportRecentLogV2");
    if (!v2 && call.method != QLatin1String("exportRecentLog")) {
        result->notImplemented();
        return;
    }
    // The V2 request carries the text in a map under "diagnostics", the older one as the bare
    // argument. Empty text is still text and gets exported.
    const QString* text = v2 ? textArgument(call.arguments, "diagnostics") : call.arguments.get<QString>();
    if (!text) {
        result->error(kInvalidArguments, QStringLiteral("The diagnostics text is missing."));
        return;
    }
    QString error;
    const QString path = writeExport(*text, &error);
    if (path.isEmpty()) {
        result->error(kExportFailed, error);
        return;
    }
    if (!v2) {
        result->success(EncodableValue(path));
        return;
    }
    EncodableMap answer;
    answer.emplace(EncodableValue(QStringLiteral("path")), EncodableValue(path));
    answer.emplace(EncodableValue(QStringLiteral("applicationDiagnosticsIncluded")), EncodableValue(true));
    result->success(EncodableValue(std::move(answer)));
}

} // namespace velorune::host
