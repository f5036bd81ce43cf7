#include "core/platform/media/media_library.h"

#include "core/platform/media/mpv_runtime.h"

#include <QMutex>
#include <QMutexLocker>
#include <clocale>
#include <cstring>
#include <mpv/client.h>

namespace velorune {

MediaLibraryStatus MediaLibrary::initialize()
{
    static QMutex mutex;
    static bool ready = false;

    MediaLibraryStatus status;
    status.error = loadMpvRuntime();
    if (!status.error.isEmpty())
        return status;
    status.apiVersion = mpv_client_api_version();

    // The header this was built against and the library found at run time must agree
    // on the major version: the structs we read are laid out by it.
    if ((status.apiVersion >> 16) != (MPV_CLIENT_API_VERSION >> 16)) {
        status.error = QStringLiteral("libmpv client API %1.%2 found, but %3.%4 is required")
                           .arg(status.apiVersion >> 16).arg(status.apiVersion & 0xffff)
                           .arg(MPV_CLIENT_API_VERSION >> 16).arg(MPV_CLIENT_API_VERSION & 0xffff);
        return status;
    }

    const char* numeric = std::setlocale(LC_NUMERIC, nullptr);
    if (numeric == nullptr || std::strcmp(numeric, "C") != 0) {
        status.error = QStringLiteral(
                           "libmpv needs the numeric locale \"C\" but it is \"%1\"; call "
                           "setlocale(LC_NUMERIC, \"C\") after creating the application object")
                           .arg(QString::fromLocal8Bit(numeric ? numeric : "?"));
        return status;
    }

    // The locale is checked every time (a library may have changed it since); the
    // probe only once.
    QMutexLocker lock(&mutex);
    if (ready) {
        status.ok = true;
        return status;
    }
    mpv_handle* probe = mpv_create();
    if (probe == nullptr) {
        status.error = QStringLiteral("libmpv could not create a player (mpv_create failed)");
        return status;
    }
    mpv_terminate_destroy(probe);

    ready = true;
    status.ok = true;
    return status;
}

} // namespace velorune
