#include "core/platform/storage/keychain_secure_storage.h"

#include "core/platform/storage/run_in_thread_pool.h"
#include "core/platform/storage/storage_error.h"
#include "core/platform/storage/storage_log.h"

#include <QCoro/QCoroFuture>
#include <QDBusConnection>
#include <QHash>
#include <QPromise>
#include <qt6keychain/keychain.h>

namespace velorune {

namespace storage_detail {

struct KeychainState {
    enum class Backend { Unknown, Keyring, Memory };

    QString service;
    Backend backend = Backend::Unknown;
    std::optional<QFuture<bool>> sessionBusProbe;
    QHash<QString, QString> memory;

    void fallBack(const QString& reason)
    {
        if (backend == Backend::Memory)
            return;
        backend = Backend::Memory;
        qCWarning(lcStorage).noquote()
            << QStringLiteral("No keyring service is available (%1); secrets are kept in memory "
                              "for this run only.")
                   .arg(reason);
    }
};

} // namespace storage_detail

namespace {

using State = storage_detail::KeychainState;

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

template<typename Job>
using JobPtr = std::unique_ptr<Job, DeleteLater>;

enum class Outcome { Done, NotFound, Unavailable, Failed };

Outcome outcomeOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return Outcome::Done;
    case QKeychain::EntryNotFound:
        return Outcome::NotFound;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::OtherError: // what a missing Secret Service or wallet gives
        return Outcome::Unavailable;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
    case QKeychain::CouldNotDeleteEntry:
        return Outcome::Failed;
    }
    return Outcome::Failed;
}

template<typename Job>
JobPtr<Job> makeJob(const State& state, const QString& key)
{
    JobPtr<Job> job(new Job(state.service));
    // The job is read after it finished, so it must not delete itself.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Runs the job to its end. A job may finish inside start(), so the wait is set
// up before it starts.
QCoro::Task<void> run(QKeychain::Job* job)
{
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QObject::connect(job, &QKeychain::Job::finished, job, [done] { done->finish(); });
    job->start();
    const QFuture<void> finished = done->future();
    co_await finished;
}

// Whether to ask the keyring. Without a session bus no keyring can answer, and
// the keyring libraries may wait long trying to start one, so that is checked
// first, once, off the event loop.
QCoro::Task<bool> useKeyring(std::shared_ptr<State> state)
{
    if (state->backend == State::Backend::Unknown) {
        if (!state->sessionBusProbe) {
            state->sessionBusProbe = storage_detail::runInThreadPool(
                [] { return QDBusConnection::sessionBus().isConnected(); });
        }
        const QFuture<bool> probe = *state->sessionBusProbe;
        const bool busConnected = co_await probe;
        if (state->backend == State::Backend::Unknown) {
            if (busConnected)
                state->backend = State::Backend::Keyring;
            else
                state->fallBack(QStringLiteral("no D-Bus session bus"));
        }
    }
    co_return state->backend == State::Backend::Keyring;
}

StorageError failure(const QString& action, const QKeychain::Job& job)
{
    return StorageError(QStringLiteral("The keyring refused to %1 a secret: %2").arg(action, job.errorString()));
}

QCoro::Task<std::optional<QString>> readEntry(std::shared_ptr<State> state, QString key)
{
    auto checking = useKeyring(state);
    if (co_await checking) {
        const auto job = makeJob<QKeychain::ReadPasswordJob>(*state, key);
        auto running = run(job.get());
        co_await running;
        switch (outcomeOf(job->error())) {
        case Outcome::Done: co_return job->textData();
        case Outcome::NotFound: co_return std::nullopt;
        case Outcome::Failed: throw failure(QStringLiteral("read"), *job);
        case Outcome::Unavailable: state->fallBack(job->errorString()); break;
        }
    }
    const auto it = state->memory.constFind(key);
    if (it == state->memory.cend())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<void> writeEntry(std::shared_ptr<State> state, QString key, QString value)
{
    auto checking = useKeyring(state);
    if (co_await checking) {
        const auto job = makeJob<QKeychain::WritePasswordJob>(*state, key);
        job->setTextData(value);
        auto running = run(job.get());
        co_await running;
        switch (outcomeOf(job->error())) {
        case Outcome::Done:
        case Outcome::NotFound: co_return;
        case Outcome::Failed: throw failure(QStringLiteral("store"), *job);
        case Outcome::Unavailable: state->fallBack(job->errorString()); break;
        }
    }
    state->memory.insert(key, value);
}

QCoro::Task<void> removeEntry(std::shared_ptr<State> state, QString key)
{
    auto checking = useKeyring(state);
    if (co_await checking) {
        const auto job = makeJob<QKeychain::DeletePasswordJob>(*state, key);
        auto running = run(job.get());
        co_await running;
        switch (outcomeOf(job->error())) {
        case Outcome::Done:
        case Outcome::NotFound: co_return;
        case Outcome::Failed: throw failure(QStringLiteral("delete"), *job);
        case Outcome::Unavailable: state->fallBack(job->errorString()); break;
        }
    }
    state->memory.remove(key);
}

// One state per service for the whole run: instances share the keyring, so
// they share its stand-in and its one warning too.
std::shared_ptr<State> stateFor(const QString& service)
{
    static QHash<QString, std::shared_ptr<State>> states;
    auto& state = states[service];
    if (!state) {
        state = std::make_shared<State>();
        state->service = service;
    }
    return state;
}

} // namespace

KeychainSecureStorage::KeychainSecureStorage(const QString& service)
    : m_state(stateFor(service))
{
}

KeychainSecureStorage::~KeychainSecureStorage() = default;

QCoro::Task<std::optional<QString>> KeychainSecureStorage::doRead(QString key)
{
    return readEntry(m_state, std::move(key));
}

QCoro::Task<void> KeychainSecureStorage::doWrite(QString key, QString value)
{
    return writeEntry(m_state, std::move(key), std::move(value));
}

QCoro::Task<void> KeychainSecureStorage::doRemove(QString key)
{
    return removeEntry(m_state, std::move(key));
}

} // namespace velorune
