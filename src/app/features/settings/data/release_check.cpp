/*
 * Fetches the latest release. The settings come from the build through a provider;
 * checkLatestVeloruneRelease tests the address, sends one GET and leaves the reading of the JSON
 * to readVeloruneRelease. The tests come before the client is made, so unusable settings end in a
 * StateError with nothing sent.
 */
#include "features/settings/data/release_check.h"

#include "core/network/http/http_client.h"
#include "core/util/errors.h"

#ifndef VELORUNE_RELEASE_API_URL
// The build may define either address itself; these lines only fill in what it left undefined.
#define VELORUNE_RELEASE_API_URL ""
#endif
#ifndef VELORUNE_RELEASE_PAGE_URL
#define VELORUNE_RELEASE_PAGE_URL ""
#endif

namespace velorune {

ReleaseCheckSettings ReleaseCheckSettings::fromBuild()
{
    return ReleaseCheckSettings{
        .apiUrl = QStringLiteral(VELORUNE_RELEASE_API_URL).trimmed(),
        .pageUrl = QUrl(QStringLiteral(VELORUNE_RELEASE_PAGE_URL).trimmed()),
    };
}

const Provider<ReleaseCheckSettings> releaseCheckSettingsProvider(
    QStringLiteral("releaseCheckSettingsProvider"), [](Ref&) { return ReleaseCheckSettings::fromBuild(); });

// The settings are taken by value because pageUrl is read after the suspension, when a caller's
// object could be gone.
QCoro::Task<VeloruneRelease> checkLatestVeloruneRelease(ReleaseCheckSettings settings)
{
    if (settings.apiUrl.isEmpty())
        throw StateError(QStringLiteral("No release address is configured."));
    const QUrl api(settings.apiUrl);
    if (!api.isValid() || (api.scheme() != QLatin1String("https") && api.scheme() != QLatin1String("http")))
        throw StateError(QStringLiteral("The release address is not an http(s) URL."));

    // The deadline is twice the time-out, 24 s for the default 12 s.
    HttpClient client(HttpClientOptions{
        .receiveTimeout = settings.timeout,
        .headers = HttpHeaders{{QStringLiteral("Accept"), QStringLiteral("application/vnd.github+json")},
                               {QStringLiteral("X-GitHub-Api-Version"), QStringLiteral("2022-11-28")}},
        // One small object is all the answer may be.
        .maxResponseBytes = 1 << 20,
        .deadline = settings.timeout * 2,
    });
    HttpRequest request;
    request.path = settings.apiUrl;
    auto fetching = client.get(settings.apiUrl, std::move(request));
    const HttpResponse response = co_await fetching;
    co_return readVeloruneRelease(response.json(), settings.pageUrl);
}

} // namespace velorune
