// The AirPlay bridge's answers as the server passes them on: the receiver
// list, a receiver's status and a refused command's body. Every reader
// returns a value; every listed receiver has an id; a refusal's text form
// names its status.

#include "fuzz_app_support.h"
#include "fuzz_support.h"

#include "features/output_devices/data/output_device_clients.h"
#include "features/output_devices/domain/cast_devices.h"

using namespace velorune;

namespace {

void checkAnswers(const QJsonValue& body)
{
    for (const AirPlayDevice& device : airplay::readDevices(body)) {
        FUZZ_CHECK(!device.id.isEmpty(), QStringLiteral("a listed receiver has no id"));
        FUZZ_CHECK(!device.modelLabel().isEmpty());
        FUZZ_CHECK(device.subtitle().startsWith(device.modelLabel()));
        const CastDevice target = CastDevice::fromAirPlay(device);
        FUZZ_CHECK(target.compositeId() == QStringLiteral("airplay:") + device.id);
    }
    const AirPlayPlaybackStatus status = airplay::readStatus(body);
    FUZZ_CHECK(!(status.isPlaying() && status.isStopped()));
    if (const std::optional<QString> error = airplay::extractError(body))
        FUZZ_CHECK(!error->trimmed().isEmpty());
    const AirPlayException refusal = airplay::commandFailure(409, body, QStringLiteral("refused"), QStringLiteral("投送失败"));
    FUZZ_CHECK(!refusal.errorMessage().isEmpty());
    FUZZ_CHECK(refusal.toString().startsWith(QStringLiteral("AirPlayException: "))
               && refusal.toString().endsWith(QStringLiteral(" (status: 409)")));
}

} // namespace

VELORUNE_FUZZ_SERVER_JSON(checkAnswers)
