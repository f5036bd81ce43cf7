#pragma once

// The client of the offline storage channel, which serves files of
// storage-access document trees ("saf://" paths). No host on this platform
// serves it: every call then fails with MissingPluginException.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include "engine/encodable_value.h"

#include <memory>

namespace velorune {

namespace engine {
class BinaryMessenger;
class MethodChannel;
} // namespace engine

class OfflineFileReader;
class OfflineFileWriter;

// One element of the channel's listFiles answer.
struct AndroidSafFileInfo {
    QString path; // a "saf://" path of the same tree
    qint64 bytes = 0;
    QDateTime modifiedAt; // local time

    // "path" (text), "bytes" and "modifiedAtMs" (numbers, truncated); a
    // missing member or one of another type throws TypeError.
    static AndroidSafFileInfo fromChannelMap(const engine::EncodableMap& map);
};

class AndroidSafStorage {
public:
    static const QString kChannelName;
    // Bytes sent per writeChunk, and asked for per readChunk.
    static constexpr qsizetype kWriteChunkBytes = 524288;
    static constexpr qsizetype kReadChunkBytes = 262144;

    explicit AndroidSafStorage(engine::BinaryMessenger* messenger);
    ~AndroidSafStorage();

    // A write session; an answer without one throws StateError.
    QCoro::Task<QString> openWrite(QString path, bool append);
    QCoro::Task<void> writeChunk(QString session, QByteArray bytes);
    QCoro::Task<void> closeWrite(QString session);
    // openWrite wrapped in a writer that sends whole 512 KiB chunks.
    QCoro::Task<std::unique_ptr<OfflineFileWriter>> openWriter(QString path, bool append);
    // A stream over openRead, readChunk and closeRead; it opens its session
    // on the first read and closes it exactly once.
    std::unique_ptr<OfflineFileReader> openRead(QString path);
    // A read session; an answer without one throws StateError.
    QCoro::Task<QString> openReadSession(QString path);
    // Empty at the end of the file.
    QCoro::Task<QByteArray> readChunk(QString session);
    QCoro::Task<void> closeRead(QString session);
    QCoro::Task<QByteArray> readAllBytes(QString path);
    QCoro::Task<void> rename(QString sourcePath, QString destinationPath);
    QCoro::Task<void> deleteFile(QString path);
    QCoro::Task<bool> fileExists(QString path);
    QCoro::Task<qint64> fileLength(QString path);
    QCoro::Task<QString> digestSha256(QString path);
    QCoro::Task<QUrl> contentUri(QString path);
    QCoro::Task<QList<AndroidSafFileInfo>> listFiles(QString directoryPath);
    QCoro::Task<void> createDirectory(QString path);
    // Whether the app may still use the tree (the decoded tree URI).
    QCoro::Task<bool> hasAccess(QString treeUri);

private:
    std::shared_ptr<engine::MethodChannel> m_channel;
};

} // namespace velorune
