#pragma once

#include <QCoroTask>
#include <QString>

#include <memory>

namespace velorune::engine {
class BinaryMessenger;
class MethodChannel;
} // namespace velorune::engine

namespace velorune {

struct DiagnosticExportResult {
    // Whether the exported file holds the application's diagnostics.
    bool applicationDiagnosticsIncluded = false;
    // Where the host wrote it, as the host named it.
    QString path;

    bool operator==(const DiagnosticExportResult&) const = default;
};

// Hands the diagnostics log to the host program, which writes it to a file of
// its choosing, over the channel "com.velorune.player/diagnostics".
class DiagnosticsPlatform {
public:
    static const QString kChannelName;

    explicit DiagnosticsPlatform(engine::BinaryMessenger* messenger);
    ~DiagnosticsPlatform();

    // Tries "exportRecentLogV2", then the older "exportRecentLog" when the host
    // lacks it. Fails with PlatformException (the host's error, or
    // "empty_export_path" for an answer without a path) or, when the host has
    // neither method, MissingPluginException; each failure is logged first.
    QCoro::Task<DiagnosticExportResult> exportRecentLog();

private:
    std::shared_ptr<engine::MethodChannel> m_channel;
};

} // namespace velorune
