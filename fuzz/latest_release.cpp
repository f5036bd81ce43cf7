// The latest-release answer of the about page's release check: any body gives
// a release or the app's own error; the release page it leads to is always
// on the configured release site, and the version compares as -1, 0 or 1.

#include "fuzz_app_support.h"
#include "fuzz_support.h"

#include "core/util/errors.h"
#include "features/settings/domain/velorune_release.h"

using namespace velorune;

namespace {

void checkRelease(const QJsonValue& body)
{
    const QUrl configured(QStringLiteral("https://releases.example/velorune/latest"));
    VeloruneRelease release;
    try {
        release = readVeloruneRelease(body, configured);
    } catch (const AppException&) {
        return;
    }
    FUZZ_CHECK(release.pageUrl.scheme() == configured.scheme()
                   && release.pageUrl.host().compare(configured.host(), Qt::CaseInsensitive) == 0,
               QStringLiteral("the release page leaves the release site: ") + release.pageUrl.toString());
    try {
        const int order = compareVersions(release.version);
        FUZZ_CHECK(order >= -1 && order <= 1, QStringLiteral("a comparison out of range"));
    } catch (const RangeError&) {
    }
}

} // namespace

VELORUNE_FUZZ_SERVER_JSON(checkRelease)
