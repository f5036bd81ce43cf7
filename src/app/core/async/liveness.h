#pragma once

// "Is my owner still there?" after a co_await.
//
// An object that starts coroutines owns a LivenessGuard; each coroutine takes
// a token before its first co_await and checks it after every one:
//
//     class PlayerController {
//         LivenessGuard m_liveness;          // declare it last
//     public:
//         ~PlayerController() { m_liveness.invalidate(); /* then abort, stop, ... */ }
//         QCoro::Task<void> reload() {
//             const auto alive = m_liveness.token();
//             auto data = co_await m_api->fetch();
//             if (!alive) co_return;         // the controller is gone: touch nothing
//             m_state = data;
//         }
//     };
//
// A QObject needs no guard: LivenessToken(object) is alive until the object's
// QObject destructor runs (a QPointer). Subclass destructors run before that,
// so an object whose destructor can resume its own coroutines (aborting a
// reply, stopping a player) should own a LivenessGuard and invalidate it first.

#include <QObject>
#include <QPointer>

#include <memory>

namespace velorune {

class LivenessToken {
public:
    // A token that is never alive.
    LivenessToken() = default;
    // Alive while `object` exists.
    explicit LivenessToken(const QObject* object) : m_object(object), m_isObject(true) {}
    // Alive while something holds the pointer `guard` watches (a guard, or the
    // state container's element of a provider, notifier or view-model).
    explicit LivenessToken(std::weak_ptr<const void> guard) : m_guard(std::move(guard)) {}

    bool alive() const noexcept { return m_isObject ? !m_object.isNull() : !m_guard.expired(); }
    explicit operator bool() const noexcept { return alive(); }

private:
    std::weak_ptr<const void> m_guard;
    QPointer<const QObject> m_object;
    bool m_isObject = false;
};

class LivenessGuard {
public:
    LivenessGuard() : m_alive(std::make_shared<const char>(0)) {}
    // A guard belongs to one owner: copying the owner must not share it.
    LivenessGuard(const LivenessGuard&) = delete;
    LivenessGuard& operator=(const LivenessGuard&) = delete;
    ~LivenessGuard() = default; // dropping m_alive expires every token

    // Tokens handed out so far, and later ones, are alive until invalidate()
    // or the guard's destruction.
    LivenessToken token() const { return LivenessToken(std::weak_ptr<const void>(m_alive)); }

    // Ends the owner's life early (dispose, or first thing in a destructor).
    void invalidate() noexcept { m_alive.reset(); }
    bool isValid() const noexcept { return m_alive != nullptr; }

private:
    std::shared_ptr<const void> m_alive;
};

} // namespace velorune
