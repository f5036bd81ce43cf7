/*
 * Asks the X server who owns the compositing manager's selection. The answer has three states:
 * true or false when the server replied, nothing when it could not be asked. The second function
 * finds the application's connection and screen, then leaves the question to the first.
 */
#include "host/platform/x11_compositing.h"

#include <QByteArray>
#include <QGuiApplication>

#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace velorune::host {
namespace {

// xcb allocates replies with malloc and leaves them to the caller, so they need free() and not
// delete.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

} // namespace

std::optional<bool> x11CompositingManagerRunning(xcb_connection_t* connection, int screen)
{
    if (!connection || xcb_connection_has_error(connection) || screen < 0)
        return std::nullopt;
    // Screen 0 asks for _NET_WM_CM_S0.
    const QByteArray name = QByteArrayLiteral("_NET_WM_CM_S") + QByteArray::number(screen);
    // An atom nobody has named yet has no owner either.
    const xcb_intern_atom_cookie_t atomCookie = xcb_intern_atom(connection, 1, uint16_t(name.size()), name.constData());
    const ReplyPtr<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(connection, atomCookie, nullptr));
    if (!atom)
        return std::nullopt;
    // A definite no, unlike the missing reply above, which leaves the question open.
    if (atom->atom == XCB_ATOM_NONE)
        return false;
    const xcb_get_selection_owner_cookie_t ownerCookie = xcb_get_selection_owner(connection, atom->atom);
    const ReplyPtr<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, ownerCookie, nullptr));
    if (!owner)
        return std::nullopt;
    return owner->owner != XCB_NONE;
}

std::optional<bool> compositingManagerRunning()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || QGuiApplication::platformName() != QLatin1String("xcb"))
        return std::nullopt;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return std::nullopt;
    // The screen Qt opened: the one $DISPLAY names.
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    // A display of ":0.1" gives screen 1; a name that cannot be parsed falls back to screen 0.
    if (!xcb_parse_display(nullptr, &host, &display, &screen))
        screen = 0;
    std::free(host);
    return x11CompositingManagerRunning(x11->connection(), screen);
}

} // namespace velorune::host
