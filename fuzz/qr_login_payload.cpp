// The texts of login QR codes the scanner reads: a server's login request, a
// server address or a ready token, and another device's request to be signed
// in. Each reader gives a payload or a FormatError with the text to show; a
// device request written again reads as the same request, and its confirm
// code is six digits.

#include "fuzz_support.h"

#include "core/util/errors.h"
#include "features/auth/domain/auth_lan_qr_payload.h"
#include "features/auth/domain/qr_login_payload.h"

#include <QDateTime>

using namespace velorune;

namespace {

// A fixed clock: an input reads the same in every run.
const qint64 kNowMs = 1'760'000'000'000;

void checkConfirmCode(const QString& code)
{
    bool ok = false;
    const int value = code.toInt(&ok);
    FUZZ_CHECK(code.size() == 6 && ok && value >= 100000 && value <= 999999, code);
}

void checkDeviceRequest(const QString& text)
{
    AuthLanQrPayload payload;
    try {
        payload = AuthLanQrPayload::parse(text, kNowMs);
    } catch (const FormatError&) {
        return;
    }
    AuthLanQrPayload again;
    try {
        again = AuthLanQrPayload::parse(QString::fromUtf8(payload.toJson(kNowMs).toCompactJson()), kNowMs);
    } catch (const FormatError& error) {
        fuzz::fail(__FILE__, __LINE__, "a request written again does not read", error.message());
    }
    FUZZ_CHECK(again.id == payload.id && again.challenge == payload.challenge
               && again.callbackUrl == payload.callbackUrl && again.publicKey == payload.publicKey
               && again.deviceName == payload.deviceName,
               QStringLiteral("request %1 reads back otherwise").arg(payload.id));
    FUZZ_CHECK(again.createdAt == payload.createdAt.value_or(kNowMs));
    checkConfirmCode(confirmCodeForChallenge(payload.challenge));
    checkConfirmCode(confirmCodeForPhotoChallenge(payload.challenge));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const QRLoginPayload payload =
            QRLoginPayload::parse(text, QDateTime::fromMSecsSinceEpoch(kNowMs, Qt::UTC));
        FUZZ_CHECK(!payload.serverUrl.isEmpty());
    } catch (const FormatError&) {
    }
    checkDeviceRequest(text);
    return 0;
}
