#pragma once

// The one send loop of the device's outboxes (the music listening events,
// the audiobook progress and listening events): what waits for the
// signed-in account goes out oldest first, one request at a time; a batch
// leaves its outbox once the server has it; a permanent refusal drops it
// with one log line; any other failure stops the pass and tries again after
// 1 s, doubling up to 60 s. A pass stops when another account signs in, so
// one account's entries never go out while another is signed in.

#include "core/async/serial_queue.h"
#include "core/diagnostics/diag_log.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velorune {

class Ref;

// Calls onSignIn each time an account signs in that was not signed in just
// before: its stored entries go out then, so nothing polls an outbox that
// waits for its account.
void whenAnotherAccountSignsIn(const Ref& ref, std::function<void()> onSignIn);

// One account's outbox as the sender sees it.
class OutboxSource {
public:
    struct Batch {
        // What leaves the outbox once the server has it or refused it for good.
        QStringList ids;
        // Sends the batch; throws ApiError or HttpException. Empty: the batch
        // can never be sent (dropped as refused).
        std::function<QCoro::Task<void>()> send;
        // Named in the refusal's log line.
        DiagFields fields;
    };

    virtual ~OutboxSource() = default;
    // The oldest entries to send together; none when the outbox is empty.
    virtual QCoro::Task<std::optional<Batch>> next() = 0;
    virtual QCoro::Task<void> remove(QStringList ids) = 0;
    // The stored outbox behind this source: two sources of one account
    // name the same one.
    virtual const void* outbox() const = 0;
};

class OutboxSender final : public QObject, public std::enable_shared_from_this<OutboxSender> {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kFirstRetry{1000};
    static constexpr std::chrono::milliseconds kLastRetry{60000};

    struct Policy {
        QString module;
        QString rejectedAction;
        QList<int> permanentStatuses;
        // A batch the server took while another account signed in stays in
        // its outbox (sent again later) rather than leaving it.
        bool keepWhenAccountChanged = false;
    };
    // The signed-in account's outbox; null without one.
    using CurrentSource = std::function<std::shared_ptr<OutboxSource>()>;

    // Made with make_shared.
    OutboxSender(CurrentSource current, Policy policy);

    // One pass after those asked for before: ends when the outbox is empty,
    // a send failed or another account signed in.
    QCoro::Task<void> send();
    // Starts a pass unless one waits to start.
    void start();
    // start(), the retry delay beginning again from 1 s.
    void kick();
    // No pass runs any more; what is stored waits for the next start.
    void dispose();
    bool isDisposed() const { return m_disposed; }

    bool isPermanentRejection(std::optional<int> status) const;

Q_SIGNALS:
    // The signed-in account's outbox has been sent empty.
    void drained();

private:
    // The source of the account signed in now; none once the container is gone.
    std::shared_ptr<OutboxSource> currentSource() const;
    QCoro::Task<void> pass();
    void retryLater();

    CurrentSource m_current;
    Policy m_policy;
    AsyncSerialQueue m_passes;
    QTimer m_retry;
    std::chrono::milliseconds m_nextRetry = kFirstRetry;
    bool m_passWaiting = false;
    bool m_disposed = false;
};

} // namespace velorune
