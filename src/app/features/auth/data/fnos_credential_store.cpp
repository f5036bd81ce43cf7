/*
 * Reads, writes and clears the NAS account through the secure storage, with each operation
 * catching whatever the storage throws and logging it as a warning under its own action name. A
 * caller of write or clear therefore gets a normal return in either case, and a caller of read
 * gets none. The account is spread over three entries, so read accepts it only after checking them
 * together.
 */
#include "features/auth/data/fnos_credential_store.h"

#include "core/async/await_all.h"
#include "core/diagnostics/diag_log.h"
#include "core/util/text_parse.h"

#include <exception>
#include <vector>

namespace velorune {
namespace {

const QString kModule = QStringLiteral("auth");

void logFailure(const QString& action, const std::exception_ptr& error)
{
    DiagLog::warn(kModule, action, {.error = DiagLog::errorText(error), .fields = {}, .stackTrace = {}});
}

} // namespace

FnosCredentialStore::~FnosCredentialStore() = default;

SecureFnosCredentialStore::SecureFnosCredentialStore(std::shared_ptr<SecureStorage> storage)
    : m_storage(std::move(storage))
{
}

QCoro::Task<std::optional<FnosCredentials>> SecureFnosCredentialStore::read()
{
    // The coroutine holds its own reference, so the storage lives through the waits even if this
    // store is destroyed meanwhile. Use no members after the first co_await.
    const std::shared_ptr<SecureStorage> storage = m_storage;
    try {
        auto readingHost = storage->read(hostOrIdKey);
        const std::optional<QString> host = co_await readingHost;
        auto readingUser = storage->read(usernameKey);
        const std::optional<QString> username = co_await readingUser;
        auto readingPassword = storage->read(passwordKey);
        const std::optional<QString> password = co_await readingPassword;
        // The host entry must exist but may be empty. A user name of "  " counts as missing, while
        // a password of "  " is accepted because it is not trimmed.
        if (!host || !username || !password || trimText(*username).isEmpty() || password->isEmpty())
            co_return std::nullopt;
        FnosCredentials credentials{.hostOrId = trimText(*host), .username = trimText(*username), .password = *password};
        co_return credentials;
    } catch (...) {
        logFailure(QStringLiteral("read_fnos_credentials_failed"), std::current_exception());
    }
    co_return std::nullopt;
}

QCoro::Task<void> SecureFnosCredentialStore::write(FnosCredentials credentials)
{
    const std::shared_ptr<SecureStorage> storage = m_storage;
    std::exception_ptr failure;
    try {
        // QCoro tasks start running when they are created, so all three writes are under way
        // before awaitAll waits for them.
        std::vector<QCoro::Task<void>> writes;
        writes.push_back(storage->write(hostOrIdKey, trimText(credentials.hostOrId)));
        writes.push_back(storage->write(usernameKey, trimText(credentials.username)));
        // Stored exactly as given, since spaces can be part of a password.
        writes.push_back(storage->write(passwordKey, credentials.password));
        auto writing = awaitAll(std::move(writes));
        co_await writing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        logFailure(QStringLiteral("write_fnos_credentials_failed"), failure);
}

QCoro::Task<void> SecureFnosCredentialStore::clear()
{
    const std::shared_ptr<SecureStorage> storage = m_storage;
    std::exception_ptr failure;
    try {
        std::vector<QCoro::Task<void>> removals;
        removals.push_back(storage->remove(hostOrIdKey));
        removals.push_back(storage->remove(usernameKey));
        removals.push_back(storage->remove(passwordKey));
        auto removing = awaitAll(std::move(removals));
        co_await removing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        logFailure(QStringLiteral("clear_fnos_credentials_failed"), failure);
}

const Provider<std::shared_ptr<FnosCredentialStore>> fnosCredentialStoreProvider(
    QStringLiteral("fnosCredentialStoreProvider"), [](Ref& ref) -> std::shared_ptr<FnosCredentialStore> {
        return std::make_shared<SecureFnosCredentialStore>(ref.watch(secureStorageProvider));
    });

} // namespace velorune
