/*
 * Reaches the Android host's file storage over a method channel, for files addressed by path
 * strings the host interprets. Each operation packs its arguments into a map, sends it through one
 * shared helper that turns host errors into exceptions, and checks the type of the answer. Reading
 * and writing in pieces go through sessions: the host hands out a session text on opening, later
 * calls name it, and a close call ends it. The writer and reader classes wrap that order, so their
 * users need not handle sessions, and they hold the channel themselves.
 */
#include "features/offline/data/android_saf_storage.h"

#include "core/util/errors.h"
#include "engine/method_channel.h"
#include "features/offline/data/offline_file_system.h"

#include <cmath>
#include <exception>

namespace velorune {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodChannel;
using engine::MethodResponse;

// Must equal the name the host registers its handler under; otherwise calls are answered as not
// implemented.
const QString AndroidSafStorage::kChannelName = QStringLiteral("com.velorune.player/offline_storage");

namespace {

using Channel = std::shared_ptr<MethodChannel>;

// The map keeps the first value of a repeated key, since emplace does not overwrite.
EncodableMap arguments(std::initializer_list<std::pair<const char*, EncodableValue>> members)
{
    EncodableMap map;
    for (const auto& [key, value] : members)
        map.emplace(EncodableValue(key), value);
    return map;
}

// The host's answer; its error, or its absence, thrown.
QCoro::Task<EncodableValue> call(Channel channel, QString method, EncodableMap args)
{
    auto calling = channel->invoke(method, EncodableValue(std::move(args)));
    const MethodResponse response = co_await calling;
    // No handler on the host's side is told apart from a handler that failed, so callers can catch
    // the two separately.
    if (response.isNotImplemented())
        throw MissingPluginException(method, AndroidSafStorage::kChannelName);
    if (response.isError())
        throw PlatformException(response.errorCode, response.errorMessage, response.errorDetails.toVariant());
    // A null answer is passed on; each operation decides whether it means empty, false, zero or an
    // error.
    co_return response.value;
}

// Being noreturn, it lets callers use the checked pointer right after the call without another
// branch.
[[noreturn]] void wrongAnswer(const QString& method, const char* expected)
{
    throw TypeError(QStringLiteral("The offline storage answered %1 with something other than %2")
                        .arg(method, QLatin1StringView(expected)));
}

// Null and empty text both mean that no session was opened and throw a StateError with the given
// message; an answer of another type is a TypeError.
QString sessionOf(const EncodableValue& answer, const QString& method, const char* missing)
{
    if (answer.isNull())
        throw StateError(QString::fromLatin1(missing));
    const QString* session = answer.get<QString>();
    if (!session)
        wrongAnswer(method, "a session");
    if (session->isEmpty())
        throw StateError(QString::fromLatin1(missing));
    return *session;
}

// Null counts as no bytes, which the chunked reader takes as the end of the file.
QByteArray bytesOf(const EncodableValue& answer, const QString& method)
{
    if (answer.isNull())
        return {};
    const QByteArray* bytes = answer.get<QByteArray>();
    if (!bytes)
        wrongAnswer(method, "bytes");
    return *bytes;
}

// A number of the answer, truncated toward zero; none for a real number no
// 64-bit integer holds.
std::optional<qint64> numberOf(const EncodableValue& value)
{
    // Integers pass unchanged; a real 2.9 gives 2 and -2.9 gives -2. Any other type, such as text,
    // gives none.
    if (const std::optional<std::int64_t> integer = value.integer())
        return *integer;
    if (const double* real = value.get<double>()) {
        // 2^63, exact as a double; NaN fails both comparisons.
        constexpr double kLimit = 9223372036854775808.0;
        // The lower bound is included because -2^63 fits a 64-bit integer, and the upper one
        // excluded because the largest such integer is 2^63 - 1. Converting a value outside the
        // range would be undefined behaviour.
        if (!(*real >= -kLimit && *real < kLimit))
            return std::nullopt;
        return qint64(std::trunc(*real));
    }
    return std::nullopt;
}

// The pointer leads into the map and is valid only as long as that map is.
const EncodableValue* member(const EncodableMap& map, const char* key)
{
    const auto found = map.find(EncodableValue(key));
    return found == map.end() ? nullptr : &found->second;
}

const char kNoWriteSession[] = "Android offline storage did not open a write session.";
const char kNoReadSession[] = "Android offline storage did not open a read session.";

QCoro::Task<void> writeChunkOn(Channel channel, QString session, QByteArray bytes)
{
    // Named first: g++ 12 cannot keep a braced list's array across the wait.
    const EncodableMap request = arguments({{"session", EncodableValue(session)}, {"bytes", EncodableValue(bytes)}});
    co_await call(channel, QStringLiteral("writeChunk"), request);
}

QCoro::Task<void> closeWriteOn(Channel channel, QString session)
{
    const EncodableMap request = arguments({{"session", EncodableValue(session)}});
    co_await call(channel, QStringLiteral("closeWrite"), request);
}

QCoro::Task<QString> openReadOn(Channel channel, QString path)
{
    const EncodableMap request = arguments({{"path", EncodableValue(path)}});
    const EncodableValue answer = co_await call(channel, QStringLiteral("openRead"), request);
    co_return sessionOf(answer, QStringLiteral("openRead"), kNoReadSession);
}

// The length is an upper request, sent as a 32-bit integer. A shorter chunk is returned like a
// full one; only an empty one signals the end.
QCoro::Task<QByteArray> readChunkOn(Channel channel, QString session)
{
    const EncodableMap request =
        arguments({{"session", EncodableValue(session)},
                   {"length", EncodableValue(std::int32_t(AndroidSafStorage::kReadChunkBytes))}});
    const EncodableValue answer = co_await call(channel, QStringLiteral("readChunk"), request);
    co_return bytesOf(answer, QStringLiteral("readChunk"));
}

QCoro::Task<void> closeReadOn(Channel channel, QString session)
{
    const EncodableMap request = arguments({{"session", EncodableValue(session)}});
    co_await call(channel, QStringLiteral("closeRead"), request);
}

// Gathers writes into whole chunks: every writeChunk sent while writing
// carries exactly kWriteChunkBytes; close sends the rest.
class SafFileWriter final : public OfflineFileWriter {
public:
    SafFileWriter(Channel channel, QString session) : m_channel(std::move(channel)), m_session(std::move(session)) {}

    QCoro::Task<void> write(QByteArray bytes) override
    {
        if (m_closed)
            throw StateError(QStringLiteral("Cannot write to a closed offline file."));
        // Were the chunk size 10 with 7 bytes waiting, a write of 8 would take 3, send a chunk of
        // 10, then keep the other 5 for the next write or close.
        qsizetype offset = 0;
        while (offset < bytes.size()) {
            const qsizetype take =
                std::min(bytes.size() - offset, AndroidSafStorage::kWriteChunkBytes - m_buffered);
            m_buffer.append(bytes.mid(offset, take));
            m_buffered += take;
            offset += take;
            if (m_buffered >= AndroidSafStorage::kWriteChunkBytes)
                co_await flush();
        }
    }

    QCoro::Task<void> close() override
    {
        if (m_closed)
            co_return;
        // Set before the first wait, so a write made during the closing is refused and a second
        // close returns at once.
        m_closed = true;
        // C++ allows no co_await inside a catch block, so the failure is kept and the session
        // closed after it.
        std::exception_ptr failure;
        try {
            co_await flush();
        } catch (...) {
            failure = std::current_exception();
        }
        // The session is closed even when the last chunk could not be sent. Should closing fail
        // too, its error is the one thrown, as the kept failure is rethrown only afterwards.
        co_await closeWriteOn(m_channel, m_session);
        if (failure)
            std::rethrow_exception(failure);
    }

private:
    // Joins the waiting pieces into one chunk and sends it; with nothing waiting it sends nothing,
    // so closing an unused writer makes only the closeWrite call.
    QCoro::Task<void> flush()
    {
        if (m_buffered == 0)
            co_return;
        QByteArray chunk;
        chunk.reserve(m_buffered);
        for (const QByteArray& part : std::as_const(m_buffer))
            chunk.append(part);
        // Emptied before the wait: the bytes now belong to this send, and a later flush does not
        // repeat them even if it fails.
        m_buffer.clear();
        m_buffered = 0;
        co_await writeChunkOn(m_channel, m_session, chunk);
    }

    Channel m_channel;
    QString m_session;
    QList<QByteArray> m_buffer;
    qsizetype m_buffered = 0;
    bool m_closed = false;
};

// Reads a file chunk by chunk, opening its session at the first next. The session is closed at the
// end of the file, after a failed read or by close, whichever comes first; from then on next
// returns empty.
class SafFileReader final : public OfflineFileReader {
public:
    SafFileReader(Channel channel, QString path) : m_channel(std::move(channel)), m_path(std::move(path)) {}

    QCoro::Task<QByteArray> next() override
    {
        if (m_ended)
            co_return QByteArray();
        if (!m_session) {
            try {
                m_session = co_await openReadOn(m_channel, m_path);
            } catch (...) {
                m_ended = true; // no session, so nothing to close
                throw;
            }
        }
        QByteArray chunk;
        // Kept for after the catch block, where waiting for the session's close is allowed.
        std::exception_ptr failure;
        try {
            chunk = co_await readChunkOn(m_channel, *m_session);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure && !chunk.isEmpty())
            co_return chunk;
        // Marked before the wait, so a close called meanwhile does not send closeRead a second
        // time.
        m_ended = true;
        co_await closeReadOn(m_channel, *m_session);
        if (failure)
            std::rethrow_exception(failure);
        co_return QByteArray();
    }

    QCoro::Task<void> close() override
    {
        if (m_ended)
            co_return;
        m_ended = true;
        // A reader that was never read has no session and closes without a call to the host.
        if (m_session)
            co_await closeReadOn(m_channel, *m_session);
    }

private:
    Channel m_channel;
    QString m_path;
    std::optional<QString> m_session;
    bool m_ended = false;
};

} // namespace

// Needs "path" as text and "bytes" and "modifiedAtMs" as numbers; a missing or mistyped one
// throws. The time counts milliseconds from the Unix epoch and is presented in local time, so 1000
// is one second after it.
AndroidSafFileInfo AndroidSafFileInfo::fromChannelMap(const EncodableMap& map)
{
    const EncodableValue* path = member(map, "path");
    const EncodableValue* bytes = member(map, "bytes");
    const EncodableValue* modified = member(map, "modifiedAtMs");
    const QString* pathText = path ? path->get<QString>() : nullptr;
    const std::optional<qint64> size = bytes ? numberOf(*bytes) : std::nullopt;
    const std::optional<qint64> modifiedMs = modified ? numberOf(*modified) : std::nullopt;
    if (!pathText || !size || !modifiedMs)
        throw TypeError(QStringLiteral("The offline storage listed a file without its path, size or time"));
    return AndroidSafFileInfo{*pathText, *size, QDateTime::fromMSecsSinceEpoch(*modifiedMs, Qt::LocalTime)};
}

// The channel is shared because writers and readers made here keep using it, even after this
// object is gone.
AndroidSafStorage::AndroidSafStorage(engine::BinaryMessenger* messenger)
    : m_channel(std::make_shared<MethodChannel>(messenger, kChannelName))
{
}

AndroidSafStorage::~AndroidSafStorage() = default;

// The caller owns the returned session and must end it with closeWrite; openWriter hands that duty
// to its writer.
QCoro::Task<QString> AndroidSafStorage::openWrite(QString path, bool append)
{
    const EncodableMap request = arguments({{"path", EncodableValue(path)}, {"append", EncodableValue(append)}});
    const EncodableValue answer = co_await call(m_channel, QStringLiteral("openWrite"), request);
    co_return sessionOf(answer, QStringLiteral("openWrite"), kNoWriteSession);
}

// Sends the bytes as one chunk of whatever size, without the gathering that the writer from
// openWriter does.
QCoro::Task<void> AndroidSafStorage::writeChunk(QString session, QByteArray bytes)
{
    return writeChunkOn(m_channel, std::move(session), std::move(bytes));
}

QCoro::Task<void> AndroidSafStorage::closeWrite(QString session)
{
    return closeWriteOn(m_channel, std::move(session));
}

QCoro::Task<std::unique_ptr<OfflineFileWriter>> AndroidSafStorage::openWriter(QString path, bool append)
{
    // Copied before the wait, so nothing of this object is used once the host has answered.
    const Channel channel = m_channel;
    QString session = co_await openWrite(path, append);
    co_return std::make_unique<SafFileWriter>(channel, std::move(session));
}

// Makes no host call yet: a path that cannot be opened shows at the reader's first next, not here.
std::unique_ptr<OfflineFileReader> AndroidSafStorage::openRead(QString path)
{
    return std::make_unique<SafFileReader>(m_channel, std::move(path));
}

// For callers that drive the session themselves: readChunk until it returns empty, then closeRead,
// which nothing here sends for them.
QCoro::Task<QString> AndroidSafStorage::openReadSession(QString path)
{
    return openReadOn(m_channel, std::move(path));
}

QCoro::Task<QByteArray> AndroidSafStorage::readChunk(QString session)
{
    return readChunkOn(m_channel, std::move(session));
}

QCoro::Task<void> AndroidSafStorage::closeRead(QString session)
{
    return closeReadOn(m_channel, std::move(session));
}

// The whole file travels in a single answer and is held in memory, so large files are better read
// through openRead.
QCoro::Task<QByteArray> AndroidSafStorage::readAllBytes(QString path)
{
    const EncodableMap request = arguments({{"path", EncodableValue(path)}});
    const EncodableValue answer = co_await call(m_channel, QStringLiteral("readAllBytes"), request);
    co_return bytesOf(answer, QStringLiteral("readAllBytes"));
}

QCoro::Task<void> AndroidSafStorage::rename(QString sourcePath, QString destinationPath)
{
    const EncodableMap request = arguments(
        {{"sourcePath", EncodableValue(sourcePath)}, {"destinationPath", EncodableValue(destinationPath)}});
    co_await call(m_channel, QStringLiteral("rename"), request);
}

QCoro::Task<void> AndroidSafStorage::deleteFile(QString path)
{
    const EncodableMap request = arguments({{"path", EncodableValue(path)}});
    co_await call(m_channel, QStringLiteral("deleteFile"), request);
}

QCoro::Task<bool> AndroidSafStorage::fileExists(QString path)
{
    const EncodableMap request = arguments({{"path", EncodableValue(path)}});
    const EncodableValue answer = co_await call(m_channel, QStringLiteral("fileExists"), request);
    // No answer value counts as a missing file; only a value of another type is an error.
    if (answer.isNull())
        co_return false;
    const bool* exists = answer.get<bool>();
    if (!exists)
        wrongAnswer(QStringLiteral("fileExists"), "a boolean");
    co_return *exists;
}

QCoro::Task<qint64> AndroidSafStorage::fileLength(QString path)
{
    const EncodableMap request = arguments({{"path", EncodableValue(path)}});
    const EncodableValue answer = co_await call(m_channel, QStringLiteral("fileLength"), request);
    // Null gives 0, so the result alone does not tell it from an empty file.
    if (answer.isNull())
        co_return 0;
    const std::optional<std::int64_t> length = answer.integer();
    if (!length)
        wrongAnswer(QStringLiteral("fileLength"), "an integer");
    co_return *length;
}

QCoro::Task<QString> AndroidSafStorage::digestSha256(QString path)
{
    const EncodableMap request = arguments({{"path", EncodableValue(path)}});
    const EncodableValue answer = co_await call(m_channel, QStringLiteral("digestSha256"), request);
    const QString* digest = answer.get<QString>();
    // A wrong type is a TypeError, while null or empty text is a StateError below. The text is
    // returned as received, without a check of its length or letters.
    if (!answer.isNull() && !digest)
        wrongAnswer(QStringLiteral("digestSha256"), "text");
    if (!digest || digest->isEmpty())
        throw StateError(QStringLiteral("Android offline storage returned an empty SHA-256."));
    co_return *digest;
}

QCoro::Task<QUrl> AndroidSafStorage::contentUri(QString path)
{
    const EncodableMap request = arguments({{"path", EncodableValue(path)}});
    const EncodableValue answer = co_await call(m_channel, QStringLiteral("contentUri"), request);
    const QString* text = answer.get<QString>();
    // Strict parsing rejects malformed text instead of repairing it. Null, another type and a bad
    // URI all end in the same StateError.
    const QUrl uri = text ? QUrl(*text, QUrl::StrictMode) : QUrl();
    if (!text || !uri.isValid())
        throw StateError(QStringLiteral("Android offline storage returned an invalid content URI."));
    co_return uri;
}

QCoro::Task<QList<AndroidSafFileInfo>> AndroidSafStorage::listFiles(QString directoryPath)
{
    const EncodableMap request = arguments({{"directoryPath", EncodableValue(directoryPath)}});
    const EncodableValue answer = co_await call(m_channel, QStringLiteral("listFiles"), request);
    QList<AndroidSafFileInfo> files;
    if (answer.isNull())
        co_return files;
    const EncodableList* list = answer.get<EncodableList>();
    if (!list)
        wrongAnswer(QStringLiteral("listFiles"), "a list");
    for (const EncodableValue& element : *list) {
        // Elements that are not maps are skipped, but a map lacking its path, size or time throws
        // and fails the whole listing.
        if (const EncodableMap* map = element.get<EncodableMap>())
            files.append(AndroidSafFileInfo::fromChannelMap(*map));
    }
    co_return files;
}

QCoro::Task<void> AndroidSafStorage::createDirectory(QString path)
{
    const EncodableMap request = arguments({{"path", EncodableValue(path)}});
    co_await call(m_channel, QStringLiteral("createDirectory"), request);
}

QCoro::Task<bool> AndroidSafStorage::hasAccess(QString treeUri)
{
    const EncodableMap request = arguments({{"treeUri", EncodableValue(treeUri)}});
    const EncodableValue answer = co_await call(m_channel, QStringLiteral("hasAccess"), request);
    // A null answer counts as no access, so the caller is never told yes without an explicit true.
    if (answer.isNull())
        co_return false;
    const bool* access = answer.get<bool>();
    if (!access)
        wrongAnswer(QStringLiteral("hasAccess"), "a boolean");
    co_return *access;
}

} // namespace velorune
