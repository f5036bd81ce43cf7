// The host's answers on the offline storage channel, as reply envelopes of
// the method codec: the file listing first, then every other call that reads
// a value from its answer. Each call returns or throws one of the app's own
// errors.

#include "await_task.h"
#include "fuzz_support.h"

#include "core/util/errors.h"
#include "engine/binary_messenger.h"
#include "features/offline/data/android_saf_storage.h"

using namespace velorune;
using velorune::testing::awaitTask;

namespace {

// Answers every message with the same reply, at once.
class ReplyingMessenger final : public engine::BinaryMessenger {
public:
    explicit ReplyingMessenger(QByteArray reply) : m_reply(std::move(reply)) {}
    void send(const QString&, const QByteArray&, engine::BinaryReply reply) override
    {
        if (reply)
            reply(m_reply);
    }
    void setMessageHandler(const QString&, engine::BinaryMessageHandler) override {}

private:
    QByteArray m_reply;
};

template<class T>
void answered(QCoro::Task<T> task)
{
    try {
        awaitTask(task);
    } catch (const AppException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    ReplyingMessenger messenger(fuzz::inputBytes(data, size));
    AndroidSafStorage storage(&messenger);
    const QString path = QStringLiteral("saf://content%3A%2F%2Ftree/Music/a.flac");

    answered(storage.listFiles(QStringLiteral("saf://content%3A%2F%2Ftree/Music")));
    answered(storage.fileExists(path));
    answered(storage.fileLength(path));
    answered(storage.digestSha256(path));
    answered(storage.contentUri(path));
    answered(storage.openWrite(path, false));
    answered(storage.openReadSession(path));
    answered(storage.readChunk(QStringLiteral("session")));
    answered(storage.readAllBytes(path));
    answered(storage.hasAccess(QStringLiteral("content://tree")));
    return 0;
}
