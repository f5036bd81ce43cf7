/*
 * Defines the libmpv client functions in the program itself and forwards their calls to a library
 * opened at run time. The first use of a forwarder or of loadMpvRuntime opens it through
 * runtime(), and the outcome, good or bad, stands for the rest of the process. A forwarder
 * resolves its symbol once and keeps the pointer in a function-local static. Without the library
 * or the symbol it returns a fixed fallback, or does nothing where the function returns void, so
 * callers handle absence like another mpv error.
 */
#include "core/platform/media/mpv_runtime.h"

#include <QLibrary>
#include <mpv/client.h>
#include <mpv/stream_cb.h>
#include <mutex>

namespace velorune {
namespace {

struct Runtime {
    // Never unloaded: mpv's threads may outlive any one player.
    QLibrary library;
    QString error;
};

// Callers arriving together wait in call_once until the one load attempt is over, so none sees a
// half-set error. A failed load is not tried again.
Runtime& runtime()
{
    static Runtime instance;
    static std::once_flag once;
    std::call_once(once, [] {
        // The library's major version is its client API's.
        instance.library.setFileNameAndVersion(QStringLiteral("mpv"), int(MPV_CLIENT_API_VERSION >> 16));
        instance.library.setLoadHints(QLibrary::PreventUnloadHint);
        if (!instance.library.load())
            instance.error = QStringLiteral("libmpv could not be loaded: %1").arg(instance.library.errorString());
    });
    return instance;
}

QFunctionPointer resolve(const char* name)
{
    Runtime& r = runtime();
    // An empty error is the sign that the load worked. Null means either no library or a library
    // without this symbol; the forwarders treat both alike.
    return r.error.isEmpty() ? r.library.resolve(name) : nullptr;
}

// Each function is looked up on its first call.
template<class F>
F lookup(const char* name)
{
    return reinterpret_cast<F>(resolve(name));
}

} // namespace

QString loadMpvRuntime()
{
    return runtime().error;
}

} // namespace velorune

using velorune::lookup;

// Has to be the whole body of a function, since it declares fn and returns. The static is set
// once, under the language's own locking, and a null result is kept too. decltype only borrows the
// type from the mpv header, so the pointer matches the declared signature without the function
// being called.
#define VELORUNE_MPV_CALL(name, fallback, ...)                                                                         \
    static const auto fn = lookup<decltype(&::name)>(#name);                                                           \
    if (fn == nullptr)                                                                                                 \
        return fallback;                                                                                               \
    return fn(__VA_ARGS__)

#define VELORUNE_MPV_VOID_CALL(name, ...)                                                                              \
    static const auto fn = lookup<decltype(&::name)>(#name);                                                           \
    if (fn != nullptr)                                                                                                 \
        fn(__VA_ARGS__)

unsigned long mpv_client_api_version()
{
    VELORUNE_MPV_CALL(mpv_client_api_version, 0ul);
}

const char* mpv_error_string(int error)
{
    VELORUNE_MPV_CALL(mpv_error_string, "libmpv is not loaded", error);
}

void mpv_free(void* data)
{
    VELORUNE_MPV_VOID_CALL(mpv_free, data);
}

mpv_handle* mpv_create()
{
    // Null is also how libmpv reports a failed creation, so one check covers both cases.
    VELORUNE_MPV_CALL(mpv_create, nullptr);
}

int mpv_initialize(mpv_handle* ctx)
{
    VELORUNE_MPV_CALL(mpv_initialize, MPV_ERROR_UNINITIALIZED, ctx);
}

void mpv_terminate_destroy(mpv_handle* ctx)
{
    VELORUNE_MPV_VOID_CALL(mpv_terminate_destroy, ctx);
}

void mpv_free_node_contents(mpv_node* node)
{
    VELORUNE_MPV_VOID_CALL(mpv_free_node_contents, node);
}

int mpv_set_option_string(mpv_handle* ctx, const char* name, const char* data)
{
    VELORUNE_MPV_CALL(mpv_set_option_string, MPV_ERROR_UNINITIALIZED, ctx, name, data);
}

int mpv_command_node(mpv_handle* ctx, mpv_node* args, mpv_node* result)
{
    VELORUNE_MPV_CALL(mpv_command_node, MPV_ERROR_UNINITIALIZED, ctx, args, result);
}

int mpv_set_property(mpv_handle* ctx, const char* name, mpv_format format, void* data)
{
    VELORUNE_MPV_CALL(mpv_set_property, MPV_ERROR_UNINITIALIZED, ctx, name, format, data);
}

int mpv_set_property_string(mpv_handle* ctx, const char* name, const char* data)
{
    VELORUNE_MPV_CALL(mpv_set_property_string, MPV_ERROR_UNINITIALIZED, ctx, name, data);
}

int mpv_get_property(mpv_handle* ctx, const char* name, mpv_format format, void* data)
{
    VELORUNE_MPV_CALL(mpv_get_property, MPV_ERROR_UNINITIALIZED, ctx, name, format, data);
}

int mpv_observe_property(mpv_handle* mpv, uint64_t reply_userdata, const char* name, mpv_format format)
{
    VELORUNE_MPV_CALL(mpv_observe_property, MPV_ERROR_UNINITIALIZED, mpv, reply_userdata, name, format);
}

int mpv_unobserve_property(mpv_handle* mpv, uint64_t registered_reply_userdata)
{
    VELORUNE_MPV_CALL(mpv_unobserve_property, MPV_ERROR_UNINITIALIZED, mpv, registered_reply_userdata);
}

int mpv_request_log_messages(mpv_handle* ctx, const char* min_level)
{
    VELORUNE_MPV_CALL(mpv_request_log_messages, MPV_ERROR_UNINITIALIZED, ctx, min_level);
}

mpv_event* mpv_wait_event(mpv_handle* ctx, double timeout)
{
    // Here the fallback is a null event, returned at once without waiting for the timeout.
    VELORUNE_MPV_CALL(mpv_wait_event, nullptr, ctx, timeout);
}

void mpv_set_wakeup_callback(mpv_handle* ctx, void (*cb)(void* d), void* d)
{
    VELORUNE_MPV_VOID_CALL(mpv_set_wakeup_callback, ctx, cb, d);
}

int mpv_stream_cb_add_ro(mpv_handle* ctx, const char* protocol, void* user_data, mpv_stream_cb_open_ro_fn open_fn)
{
    VELORUNE_MPV_CALL(mpv_stream_cb_add_ro, MPV_ERROR_UNINITIALIZED, ctx, protocol, user_data, open_fn);
}
