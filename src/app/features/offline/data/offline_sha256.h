#pragma once

// SHA-256 through OpenSSL, which uses the processor's SHA instructions where
// it has them (several times faster than QCryptographicHash on large files).

#include <QByteArrayView>
#include <QString>

#include <memory>

namespace velorune {

class OfflineSha256 {
public:
    OfflineSha256();
    ~OfflineSha256();
    OfflineSha256(const OfflineSha256&) = delete;
    OfflineSha256& operator=(const OfflineSha256&) = delete;

    void addData(QByteArrayView bytes);
    // 64 lower-case hex digits; ends the hash.
    QString hexResult();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

} // namespace velorune
