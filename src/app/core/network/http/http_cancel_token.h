#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace velorune {

namespace detail {
class HttpCancelNotifier : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void cancelled(const QString& reason);
};
} // namespace detail

// Cancels the requests that carry it, from anywhere. Copies share one token.
// Cancelling is final: a second cancel keeps the first reason.
class HttpCancelToken {
public:
    HttpCancelToken();

    void cancel(const QString& reason = {});
    bool isCancelled() const;
    QString reason() const;

    // Runs callback once the token is cancelled; the connection ends with context.
    QMetaObject::Connection onCancel(const QObject* context,
                                     std::function<void(const QString& reason)> callback) const;

    bool operator==(const HttpCancelToken& other) const { return d == other.d; }

private:
    struct State;
    std::shared_ptr<State> d;
};

} // namespace velorune
