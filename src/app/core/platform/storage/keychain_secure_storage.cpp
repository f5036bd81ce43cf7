#include "core/platform/storage/keychain_secure_storage.h"

#include "core/async/thread_pool_work.h"
#include "core/platform/storage/storage_error.h"
#include "core/platform/storage/storage_log.h"
#include "engine/startup_trace.h"

#include <QCoro/QCoroFuture>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QHash>
#include <QPromise>
#include <qt6keychain/keychain.h>

namespace velorune {

namespace storage_detail {

struct KeychainState {
    enum class Backend { Unknown, Keyring, Memory };

    QString service;
    Backend backend = Backend::Unknown;
    // Why there is no keyring service; empty when there is one.
    std::optional<QFuture<QString>> serviceProbe;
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

enum class Outcome { Done, NotFound, Failed };

// Once a keyring service is known to be there, every other answer is a
// failure: falling back to memory then would hide the saved secrets of every
// account behind one passing error.
Outcome outcomeOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return Outcome::Done;
    case QKeychain::EntryNotFound:
        return Outcome::NotFound;
    default:
        return Outcome::Failed;
    }
}

// The names a keyring service owns on the session bus: the Secret Service,
// and KDE's wallet, which QtKeychain also speaks to.
const QStringList kKeyringServices = {
    QStringLiteral("org.freedesktop.secrets"),
    QStringLiteral("org.kde.kwalletd6"),
    QStringLiteral("org.kde.kwalletd5"),
};

// Why no keyring service can answer, or empty when one can: one runs on the
// session bus, or the bus starts one on demand. Blocking D-Bus calls: run off
// the event loop.
QString missingKeyringService()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return QStringLiteral("no D-Bus session bus");
    QDBusConnectionInterface* daemon = bus.interface();
    if (daemon == nullptr)
        return QStringLiteral("no D-Bus session bus");
    const QDBusReply<QStringList> running = daemon->registeredServiceNames();
    const QDBusReply<QStringList> activatable = daemon->activatableServiceNames();
    for (const QString& name : kKeyringServices) {
        if ((running.isValid() && running.value().contains(name))
            || (activatable.isValid() && activatable.value().contains(name)))
            return {};
    }
    return QStringLiteral("no org.freedesktop.secrets on the D-Bus session bus");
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

// Whether to ask the keyring. Where no keyring service exists, nothing can be
// stored across runs and the keyring libraries may wait long trying to start
// one, so that is found out first, once per run, off the event loop. Only
// then are secrets kept in memory.
QCoro::Task<bool> useKeyring(std::shared_ptr<State> state)
{
    if (state->backend == State::Backend::Unknown) {
        if (!state->serviceProbe)
            state->serviceProbe = runOnThreadPool(&missingKeyringService);
        const QFuture<QString> probe = *state->serviceProbe;
        const QString missing = co_await probe;
        if (state->backend == State::Backend::Unknown) {
            engine::markStartup("keyring-probed");
            if (missing.isEmpty())
                state->backend = State::Backend::Keyring;
            else
                state->fallBack(missing);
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
        case Outcome::Failed: break;
        }
        throw failure(QStringLiteral("read"), *job);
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
        case Outcome::Failed: break;
        }
        throw failure(QStringLiteral("store"), *job);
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
        case Outcome::Failed: break;
        }
        throw failure(QStringLiteral("delete"), *job);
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

bool KeychainSecureStorage::keepsSecretsInMemoryOnly() const
{
    return m_state->backend == State::Backend::Memory;
}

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
