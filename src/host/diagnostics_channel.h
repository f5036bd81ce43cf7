#pragma once

#include "engine/method_channel.h"

#include <QDateTime>
#include <QString>

#include <functional>

namespace velorune::engine {
class BinaryMessenger;
}

namespace velorune::host {

// The host's end of "com.velorune.player/diagnostics": writes the text the
// application hands over to a new file in the user's download folder. The
// host alone names and places the file ("velorune-diagnostics-" + the UTC
// time + ".txt", a number added rather than replacing a file); nothing in a
// request does.
class DiagnosticsChannel {
public:
    static const QString kChannelName;

    struct Options {
        // The folder written to; empty: the download folder, else the home folder.
        std::function<QString()> folder;
        // The time in the name; empty: now.
        std::function<QDateTime()> clock;
    };

    explicit DiagnosticsChannel(engine::BinaryMessenger* messenger, Options options = {});
    ~DiagnosticsChannel();
    DiagnosticsChannel(const DiagnosticsChannel&) = delete;
    DiagnosticsChannel& operator=(const DiagnosticsChannel&) = delete;

    // The download folder, or the home folder when there is none.
    static QString defaultFolder();

    // Writes `text` to a new file under a temporary name, then renames it.
    // Gives its path, or an empty path with `error` set to the system's reason.
    QString writeExport(const QString& text, QString* error) const;

private:
    void handleMethodCall(const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result);

    engine::MethodChannel m_channel;
    Options m_options;
};

} // namespace velorune::host
