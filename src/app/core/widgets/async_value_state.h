#pragma once

#include "core/state/async_value.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <exception>

namespace velorune {

// The phase of an AsyncValue as QML sees it, for AsyncValueView: loading,
// error, whether data is there; never the data itself, which a page reads
// from its view-model's typed properties and models. A view-model owns one
// and assigns each new state of the value it watches:
//
//     m_tracksState.assign(next);
//
// The error text is ApiError::fromObject of the failure, localised, and follows
// the language when it changes. QML may pass a plain object with the same
// member names instead ({loading, hasValue, error, refreshing, reloading}).
class AsyncValueState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool hasValue READ hasValue NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
    Q_PROPERTY(bool reloading READ reloading NOTIFY changed)

public:
    explicit AsyncValueState(QObject* parent = nullptr);

    bool loading() const { return m_loading; }
    bool hasValue() const { return m_hasValue; }
    bool hasError() const { return m_failure != nullptr || !m_fixedError.isEmpty(); }
    QString error() const;
    bool refreshing() const { return m_refreshing; }
    bool reloading() const { return m_reloading; }

    template<class T>
    void assign(const AsyncValue<T>& state)
    {
        setState(state.isLoading(), state.value() != nullptr, state.error(), state.isRefreshing(),
                 state.isReloading());
    }

    // For views and tests that hold no AsyncValue.
    Q_INVOKABLE void setLoading(bool refreshing = false, bool reloading = false);
    // The data arrived (an error goes).
    Q_INVOKABLE void setData();
    // An error with its text already made for display (previous value kept).
    Q_INVOKABLE void setErrorText(const QString& text);

Q_SIGNALS:
    void changed();

private:
    void setState(bool loading, bool hasValue, std::exception_ptr failure, bool refreshing, bool reloading);

    bool m_loading = true;
    bool m_hasValue = false;
    std::exception_ptr m_failure;
    QString m_fixedError;
    bool m_refreshing = false;
    bool m_reloading = false;
};

} // namespace velorune
