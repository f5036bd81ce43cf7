#pragma once

// The processes of the window benchmarks: the stand-in server with the demo
// account signed in on it, and the program itself idle for its baseline.

#include "window_bench_support.h"
#include "core/network/http/http_client.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <optional>

namespace velorune::bench {

// Starts `program` with `arguments` and waits until it says where it
// listens; false when it does not within the time, or ends first (its port
// was taken).
inline bool startStandinProcess(QProcess& process, const QString& program, const QStringList& arguments,
                                QString& baseUrl, int timeoutMs = 10000)
{
    process.setProgram(program);
    process.setArguments(arguments);
    process.start();
    if (!process.waitForStarted(5000))
        return false;
    const QRegularExpression address(QStringLiteral("server at (http://127\\.0\\.0\\.1:[0-9]+)"));
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs && process.state() == QProcess::Running) {
        process.waitForReadyRead(200);
        output += process.readAllStandardOutput();
        const auto match = address.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            baseUrl = match.captured(1);
            return true;
        }
    }
    process.kill();
    process.waitForFinished(3000);
    return false;
}

// The peak memory this program prints when run again with --idle (its
// baseline: the page idle on a small library), in MiB; 0 when it prints none.
inline double idleRunPeakMiB()
{
    QProcess baseline;
    baseline.setProgram(QCoreApplication::applicationFilePath());
    baseline.setArguments({QStringLiteral("--idle")});
    baseline.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    baseline.start();
    baseline.waitForFinished(120000);
    return QString::fromUtf8(baseline.readAllStandardOutput()).trimmed().toDouble();
}

// The stand-in's answer to the demo account's sign-in (empty when none came).
inline QJsonObject signInDemo(const QString& baseUrl)
{
    HttpClientOptions options;
    options.baseUrl = baseUrl;
    HttpClient client(options);
    std::optional<QJsonObject> answer;
    auto task = [](HttpClient& c, std::optional<QJsonObject>& out) -> QCoro::Task<void> {
        const QJsonValue credentials = QJsonObject{{"username", "demo"}, {"password", "demo"}};
        auto post = c.post(QStringLiteral("/api/v1/auth/login"), HttpBody(credentials));
        const HttpResponse response = co_await post;
        out = response.json().toObject();
    }(client, answer);
    waitFor([&] { return answer.has_value(); }, 20000);
    return answer.value_or(QJsonObject());
}

} // namespace velorune::bench
