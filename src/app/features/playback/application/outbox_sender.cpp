/*
 * Sends outbox batches one after another, with growing pauses after failures. Flushes, kicks and
 * the retry timer all end in send(), which queues a pass on m_passes; a pass reads, sends and
 * removes batches until the outbox is empty, a send fails for now, the account changes or the
 * sender is disposed. The source comes from a callback, so the loop knows an outbox by its address
 * alone.
 */
#include "features/playback/application/outbox_sender.h"

#include "core/async/detached.h"
#include "core/network/api_error.h"
#include "core/network/http/http_exception.h"
#include "core/state/state.h"
#include "core/util/errors.h"
#include "features/auth/application/auth_controller.h"

namespace velorune {

void whenAnotherAccountSignsIn(const Ref& ref, std::function<void()> onSignIn)
{
    ref.listen(authControllerProvider, [onSignIn = std::move(onSignIn)](const AsyncValue<AuthState>* previous,
                                                                        const AsyncValue<AuthState>& next) {
        const auto account = [](const AsyncValue<AuthState>* state) {
            const AuthState* auth = state ? state->value() : nullptr;
            // The line break keeps the two parts apart, so "ab" with "c" differs from "a" with
            // "bc".
            return auth && auth->session ? auth->session->baseUrl + QLatin1Char('\n') + auth->session->username
                                         : QString();
        };
        const QString now = account(&next);
        // Signing out gives an empty key and is ignored, as is an update that keeps the account;
        // nobody to A, or A to B, calls back.
        if (!now.isEmpty() && now != account(previous))
            onSignIn();
    });
}

OutboxSender::OutboxSender(CurrentSource current, Policy policy)
    : m_current(std::move(current))
    , m_policy(std::move(policy))
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &OutboxSender::start);
}

bool OutboxSender::isPermanentRejection(std::optional<int> status) const
{
    return status && m_policy.permanentStatuses.contains(*status);
}

QCoro::Task<void> OutboxSender::send()
{
    const auto self = shared_from_this();
    return m_passes.enqueue([self]() -> QCoro::Task<void> {
        // Cleared as the pass begins, not as it ends, so a start() during a running pass still
        // queues another.
        self->m_passWaiting = false;
        auto running = self->pass();
        co_await running;
    });
}

void OutboxSender::start()
{
    if (m_disposed || m_passWaiting)
        return;
    // Setting it after send() could overwrite that clearing, and each later start() would then
    // return early.
    m_passWaiting = true; // cleared when the pass begins, which may be at once
    runDetached(send(), QStringLiteral("outbox pass"));
}

void OutboxSender::kick()
{
    m_retry.stop();
    m_nextRetry = kFirstRetry;
    start();
}

void OutboxSender::dispose()
{
    m_disposed = true;
    m_retry.stop();
}

void OutboxSender::retryLater()
{
    // A retry already waiting keeps its time, and the delay is not doubled again. From 1 s the
    // waits go 1, 2, 4 s and on up to kLastRetry.
    if (m_disposed || m_retry.isActive())
        return;
    m_retry.start(m_nextRetry);
    m_nextRetry = std::min(m_nextRetry * 2, kLastRetry);
}

std::shared_ptr<OutboxSource> OutboxSender::currentSource() const
{
    try {
        return m_current ? m_current() : nullptr;
    } catch (const StateError&) {
        return nullptr; // the application is ending: nobody to send for
    }
}

QCoro::Task<void> OutboxSender::pass()
{
    const auto self = shared_from_this();
    const std::shared_ptr<OutboxSource> source = currentSource();
    if (!source)
        co_return;
    const auto isCurrent = [&self, &source] {
        const std::shared_ptr<OutboxSource> now = self->currentSource();
        return now && now->outbox() == source->outbox();
    };
    for (;;) {
        if (self->m_disposed || !isCurrent())
            co_return;
        auto reading = source->next();
        const std::optional<OutboxSource::Batch> batch = co_await reading;
        // Asked again because the account can change during the read; the batch then stays where
        // it is.
        if (self->m_disposed || !isCurrent())
            co_return;
        if (!batch) {
            Q_EMIT self->drained();
            co_return;
        }
        bool leaves = false;
        std::optional<int> status;
        QString failure;
        // A batch without a send function can't succeed later either, so it is logged and removed
        // instead of retried.
        if (!batch->send) {
            failure = QStringLiteral("cannot be sent");
        } else {
            try {
                auto sending = batch->send();
                co_await sending;
                leaves = true;
            } catch (const HttpException& error) {
                status = error.status();
                failure = error.message();
            } catch (const ApiError& error) {
                status = error.statusCode();
                failure = error.message();
            } catch (...) {
                // A closed client (the program going away) and the like: kept.
            }
        }
        if (!leaves) {
            // Without a status, as after the catch-all above, the failure is retried. The batch
            // stays stored, and the retry's pass reads the outbox afresh.
            if (batch->send && !self->isPermanentRejection(status)) {
                self->retryLater();
                co_return;
            }
            DiagFields fields = batch->fields;
            if (status)
                fields.prepend({QStringLiteral("status"), qint64(*status)});
            DiagLog::warn(self->m_policy.module, self->m_policy.rejectedAction, {.error = failure, .fields = fields});
        }
        // m_disposed is tested before isCurrent() because a closing application may have no source
        // left, which would look like a change of account and leave a sent batch stored.
        if (self->m_policy.keepWhenAccountChanged && !self->m_disposed && !isCurrent())
            co_return;
        // Sent under this account: it leaves this account's outbox (also
        // once disposed: the server has it).
        auto removing = source->remove(batch->ids);
        co_await removing;
        // Progress resets the delay. With batches of 50, 120 events go as 50, 50 and 20, and the
        // next, empty read ends the pass.
        self->m_nextRetry = kFirstRetry;
    }
}

} // namespace velorune
