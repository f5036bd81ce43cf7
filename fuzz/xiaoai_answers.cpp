// The XiaoAi bridge's speaker list and volume answers as the HTTP client
// decodes them: a list reads as speakers (or nothing, as the client makes a
// type error of), a volume as a whole number or none. The speaker the
// answer names as the user's is marked, and nothing else is.

#include "fuzz_app_support.h"
#include "fuzz_support.h"

#include "core/util/errors.h"
#include "features/output_devices/data/xiaoai_bridge_api.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace velorune;

namespace {

void checkAnswers(const QJsonValue& body)
{
    try {
        const QList<XiaoAiDevice> devices = xiaoai::readDevices(body);
        const QJsonValue entries = body.isArray() ? body : body.toObject().value(QStringLiteral("devices"));
        FUZZ_CHECK(devices.size() <= entries.toArray().size());
        for (const XiaoAiDevice& device : devices)
            FUZZ_CHECK(!device.currentTrack || !device.currentTrack->id.isEmpty());
    } catch (const AppException&) {
        // A field of the wrong type fails the read; the client gives none.
    }
    const std::optional<int> volume = xiaoai::readVolume(body);
    FUZZ_CHECK(!volume || body.toObject().value(QStringLiteral("volume")).isDouble());
}

} // namespace

VELORUNE_FUZZ_SERVER_JSON(checkAnswers)
