// A proxy's Proxy-Authenticate fields, one per line of the input, as the
// challenge reader takes them, and the answer worked out for the strongest.
// Whatever the bytes: no more challenges or parameters than the bounds, no
// value with a control character kept, and an answer that is one line of a
// head.

#include "fuzz_support.h"

#include "core/network/http/proxy_challenge.h"

using namespace velorune;
using namespace velorune::detail;

namespace {

bool holdsControl(QByteArrayView text)
{
    for (const char c : text) {
        if (uchar(c) < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = fuzz::inputBytes(data, size);
    const QList<QByteArray> fields = input.split('\n');
    const QList<ProxyChallenge> challenges = parseProxyChallenges(fields);
    FUZZ_CHECK(challenges.size() <= kMaxProxyChallenges, QString::number(challenges.size()));
    for (const ProxyChallenge& challenge : challenges) {
        FUZZ_CHECK(!challenge.scheme.isEmpty());
        FUZZ_CHECK(challenge.params.size() <= kMaxChallengeParams);
        FUZZ_CHECK(!holdsControl(challenge.token68));
        for (const auto& [name, value] : challenge.params)
            FUZZ_CHECK(!name.isEmpty() && !holdsControl(value));
    }
    if (const ProxyChallenge* best = strongestProxyChallenge(challenges)) {
        const QByteArray answer = answerProxyChallenge(*best, QStringLiteral("ann"), QStringLiteral("s\"3cret"),
                                                       "CONNECT", "music.test:443", "0123456789abcdef", 1);
        FUZZ_CHECK(!answer.isEmpty());
        FUZZ_CHECK(!holdsControl(answer), QString::fromLatin1(answer));
    }
    return 0;
}
