// The local output service's status as the server passes it on: an object
// is read as a status, anything else is an offline one. Every answer gives
// a status; it is online only as "service_online" or "success" say.

#include "fuzz_app_support.h"
#include "fuzz_support.h"

#include "features/output_devices/domain/local_output_status.h"

#include <QJsonObject>

using namespace velorune;

namespace {

void checkStatus(const QJsonValue& body)
{
    const LocalOutputStatus status =
        body.isObject() ? LocalOutputStatus::fromJson(body.toObject()) : LocalOutputStatus::offline();
    const QJsonObject object = body.toObject();
    FUZZ_CHECK(!status.serviceOnline || object.value(QStringLiteral("service_online")) == QJsonValue(true)
                   || object.value(QStringLiteral("success")) == QJsonValue(true),
               QStringLiteral("online without being told so"));
    FUZZ_CHECK(status.isPlaying() == (status.state == QStringLiteral("playing")));
    const LocalOutputStatus louder = status.copyWith(status.volume + (status.volume < 100 ? 1 : -1));
    FUZZ_CHECK(louder.copyWith(status.volume) == status);
}

} // namespace

VELORUNE_FUZZ_SERVER_JSON(checkStatus)
