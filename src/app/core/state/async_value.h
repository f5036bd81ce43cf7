#pragma once

// The state of something that loads asynchronously: loading, data or error,
// with the last value (and error) carried along while it loads again.

#include "core/util/errors.h"

#include <QString>
#include <QCoro/QCoroTask>

#include <concepts>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace velorune {

namespace detail {

// Equality where the type has it; a type without == always counts as changed.
template<class T>
bool stateEquals(const T& a, const T& b)
{
    if constexpr (std::equality_comparable<T>)
        return a == b;
    else
        return false;
}

// Text of an exception for logs and error panels.
inline QString describeError(const std::exception_ptr& error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describeException(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace detail

template<class T>
class AsyncValue {
public:
    enum class Kind { Loading, Data, Error };

    // Loading, with nothing carried.
    AsyncValue() = default;

    static AsyncValue loading() { return AsyncValue(); }

    static AsyncValue data(T value)
    {
        AsyncValue v;
        v.m_kind = Kind::Data;
        v.m_value.emplace(std::move(value));
        return v;
    }

    static AsyncValue error(std::exception_ptr error, QString message = {})
    {
        AsyncValue v;
        v.m_kind = Kind::Error;
        if (message.isEmpty())
            message = detail::describeError(error);
        v.m_error = std::move(error);
        v.m_errorMessage = std::move(message);
        return v;
    }

    // Runs an operation and captures its outcome as data or error.
    template<class Fn>
    static QCoro::Task<AsyncValue> guard(Fn fn)
    {
        try {
            co_return AsyncValue::data(co_await fn());
        } catch (...) {
            co_return AsyncValue::error(std::current_exception());
        }
    }

    Kind kind() const { return m_kind; }
    bool isLoading() const { return m_kind == Kind::Loading; }
    bool hasValue() const { return m_value.has_value(); }
    // True for an error, and while loading again after an error.
    bool hasError() const { return m_error != nullptr; }

    // Loading again after the provider was invalidated, with the previous
    // value or error kept.
    bool isRefreshing() const { return isLoading() && carriesPrevious() && !m_reloading; }
    // Loading again because something it watches changed, previous kept.
    bool isReloading() const { return isLoading() && carriesPrevious() && m_reloading; }

    // The value, or the previous one while loading or after an error; null
    // when there is none. On a temporary (notifier.state().value()) it is a
    // std::optional copy instead, so nothing dangles.
    const T* value() const& { return m_value ? &*m_value : nullptr; }
    std::optional<T> value() && { return std::move(m_value); }

    // The value of a data state (or the one kept while loading); rethrows
    // the error of an error state; a StateError while loading without a value.
    const T& requireValue() const&
    {
        checkRequired();
        return *m_value;
    }
    T requireValue() &&
    {
        checkRequired();
        return std::move(*m_value);
    }

    const std::exception_ptr& error() const { return m_error; }
    const QString& errorMessage() const { return m_errorMessage; }

    // This state with what `previous` held carried along: loading keeps the
    // previous value and error (a refresh when isRefresh, else a reload);
    // an error keeps the previous value; data stays as it is.
    AsyncValue copyWithPrevious(const AsyncValue& previous, bool isRefresh = true) const
    {
        AsyncValue v = *this;
        switch (m_kind) {
        case Kind::Loading:
            v.m_value = previous.m_value;
            v.m_error = previous.m_error;
            v.m_errorMessage = previous.m_errorMessage;
            v.m_reloading = (previous.hasValue() || previous.hasError()) && !isRefresh;
            break;
        case Kind::Error:
            if (!v.m_value)
                v.m_value = previous.m_value;
            break;
        case Kind::Data:
            break;
        }
        return v;
    }

    // Chooses a branch the way a view shows the state: a refresh shows what
    // was there before (error first, then data), a reload or a first load
    // shows loading.
    //   data(const T&), error(const std::exception_ptr&, const QString&), loading()
    template<class OnData, class OnError, class OnLoading>
    auto when(OnData&& onData, OnError&& onError, OnLoading&& onLoading) const
    {
        if (isLoading() && !isRefreshing())
            return std::forward<OnLoading>(onLoading)();
        if (hasError())
            return std::forward<OnError>(onError)(m_error, m_errorMessage);
        if (!m_value)
            return std::forward<OnLoading>(onLoading)();
        return std::forward<OnData>(onData)(*m_value);
    }

    bool operator==(const AsyncValue& other) const
        requires std::equality_comparable<T>
    {
        return m_kind == other.m_kind && m_reloading == other.m_reloading
            && m_error == other.m_error && m_value == other.m_value;
    }

private:
    void checkRequired() const
    {
        if (m_kind == Kind::Error)
            std::rethrow_exception(m_error);
        if (!m_value)
            throw StateError(QStringLiteral("The value is still loading."));
    }

    bool carriesPrevious() const { return m_value.has_value() || m_error != nullptr; }

    Kind m_kind = Kind::Loading;
    std::optional<T> m_value;
    std::exception_ptr m_error;
    QString m_errorMessage;
    bool m_reloading = false;
};

} // namespace velorune
