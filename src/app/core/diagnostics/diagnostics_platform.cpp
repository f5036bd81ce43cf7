/*
 * Passes the log text to the host over a method channel and turns the host's answer into a
 * DiagnosticExportResult. exportRecentLog tries the newer method first, with a map of arguments,
 * and falls back to the older one, with plain text, only when the answer says the first is not
 * implemented. Both answers go through finishExport, which gives a successful one to readReply and
 * logs a PlatformException before it leaves. The two attempts differ in what they accept: a bare
 * text answer counts only for the older method.
 */
#include "core/diagnostics/diagnostics_platform.h"

#include "core/diagnostics/diag_log.h"
#include "core/util/errors.h"
#include "core/util/text_parse.h"
#include "engine/method_channel.h"

namespace velorune {

using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResponse;

const QString DiagnosticsPlatform::kChannelName = QStringLiteral("com.velorune.player/diagnostics");

namespace {

const QString kModule = QStringLiteral("diagnostics");
const QString kExportV2 = QStringLiteral("exportRecentLogV2");
const QString kExportV1 = QStringLiteral("exportRecentLog");
const QString kEmptyExportPath = QStringLiteral("empty_export_path");

// Null stands for an absent key. The pointer leads into the map, so it must not outlive the reply.
const EncodableValue* mapValue(const EncodableMap& map, const char* key)
{
    const auto found = map.find(EncodableValue(key));
    return found == map.end() ? nullptr : &found->second;
}

// Takes the pointer from get<QString>() as it comes, so a value that is not text (null) and a
// blank text fail the same test.
bool hasPath(const QString* path)
{
    return path && !isBlank(*path);
}

PlatformException emptyExportPath()
{
    return PlatformException(kEmptyExportPath, QStringLiteral("The host answered without an export path."));
}

// A map answer: "path" must be non-blank text; "applicationDiagnosticsIncluded"
// counts only when it is true. A text answer (older hosts) is the path alone.
DiagnosticExportResult readReply(const EncodableValue& reply, bool textAllowed)
{
    if (const auto* map = reply.get<EncodableMap>()) {
        const EncodableValue* path = mapValue(*map, "path");
        // The key itself may be absent, so path is tested before get is called through it.
        if (!path || !hasPath(path->get<QString>()))
            throw emptyExportPath();
        const EncodableValue* included = mapValue(*map, "applicationDiagnosticsIncluded");
        const bool* flag = included ? included->get<bool>() : nullptr;
        return DiagnosticExportResult{.applicationDiagnosticsIncluded = flag && *flag,
                                      .path = trimText(*path->get<QString>())};
    }
    // A map does not get this far, since its branch returns or throws. With textAllowed false, a
    // bare text falls through to the throw.
    if (textAllowed && hasPath(reply.get<QString>()))
        return DiagnosticExportResult{.applicationDiagnosticsIncluded = false, .path = trimText(*reply.get<QString>())};
    throw emptyExportPath();
}

// The result of an answered call; a host error or an unusable answer is
// logged and thrown.
DiagnosticExportResult finishExport(const MethodResponse& response, bool textAllowed)
{
    try {
        if (response.isError()) {
            // Thrown inside the try, so that a host error and an answer without a path share the
            // one log entry below.
            throw PlatformException(response.errorCode, response.errorMessage, response.errorDetails.toVariant());
        }
        return readReply(response.value, textAllowed);
    } catch (const PlatformException& error) {
        DiagLog::error(kModule, QStringLiteral("native_export_failed"),
                       {.error = DiagLog::errorText(error), .fields = {{QStringLiteral("code"), error.code()}}});
        // Rethrows the same object, so the caller still gets the host's code, message and details.
        throw;
    }
}

} // namespace

DiagnosticsPlatform::DiagnosticsPlatform(engine::BinaryMessenger* messenger)
    : m_channel(std::make_shared<engine::MethodChannel>(messenger, kChannelName))
{
}

DiagnosticsPlatform::~DiagnosticsPlatform() = default;

QCoro::Task<DiagnosticExportResult> DiagnosticsPlatform::exportRecentLog()
{
    // The channel is held by the task itself: the platform object may go away
    // while the host is still answering.
    const std::shared_ptr<engine::MethodChannel> channel = m_channel;
    // Taken once, before the first suspension: both attempts send the same snapshot, and the error
    // line logged between them is not part of it.
    const QString text = DiagLog::exportText();

    EncodableMap arguments;
    arguments.emplace(EncodableValue("format"), EncodableValue("velorune-diagnostics-v2"));
    arguments.emplace(EncodableValue("diagnostics"), EncodableValue(text));
    auto v2Call = channel->invoke(kExportV2, EncodableValue(std::move(arguments)));
    const MethodResponse v2 = co_await v2Call;
    if (!v2.isNotImplemented())
        co_return finishExport(v2, false);

    // Built for its text in the log and not thrown, because the older method may still succeed.
    const MissingPluginException v2Missing(kExportV2, kChannelName);
    DiagLog::error(kModule, QStringLiteral("native_export_v2_unavailable"),
                   {.error = DiagLog::errorText(v2Missing),
                    .fields = {{QStringLiteral("fallback"), QStringLiteral("exportRecentLog")}}});

    // The older method takes a single text, so the note on what is absent travels as its last
    // line.
    const QString fallbackText =
        text + QStringLiteral("\napplication diagnostics unavailable: exportRecentLogV2 method unavailable");
    auto v1Call = channel->invoke(kExportV1, EncodableValue(fallbackText));
    const MethodResponse v1 = co_await v1Call;
    if (v1.isNotImplemented()) {
        const MissingPluginException missing(kExportV1, kChannelName);
        DiagLog::error(kModule, QStringLiteral("native_export_failed"),
                       {.error = DiagLog::errorText(missing),
                        .fields = {{QStringLiteral("code"), QStringLiteral("missing_plugin")}}});
        // This failure does not pass through finishExport, hence its own log entry above.
        throw missing;
    }
    co_return finishExport(v1, true);
}

} // namespace velorune
