/*
 * Builds the diagnostics exporter on the application's messenger, and gives null when that
 * messenger is missing or its provider throws a StateError.
 */
#include "features/settings/data/diagnostics_export.h"

#include "core/diagnostics/diagnostics_platform.h"
#include "features/windows/data/app_messenger_provider.h"

namespace velorune {

const Provider<std::shared_ptr<DiagnosticsPlatform>> diagnosticsPlatformProvider(
    QStringLiteral("diagnosticsPlatformProvider"), [](Ref& ref) -> std::shared_ptr<DiagnosticsPlatform> {
        engine::BinaryMessenger* messenger = nullptr;
        try {
            // Other exceptions are not caught, so they are not mistaken for a missing engine.
            messenger = ref.watch(appMessengerProvider);
        } catch (const StateError&) {
            // Without the engine there is no host to export to.
        }
        if (!messenger)
            return nullptr;
        return std::make_shared<DiagnosticsPlatform>(messenger);
    });

} // namespace velorune
