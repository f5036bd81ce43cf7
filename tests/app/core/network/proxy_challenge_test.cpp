// A proxy's Proxy-Authenticate fields as read (RFC 9110's challenge
// grammar: several challenges in one field, quoted values, token68), and
// the answers worked out for them against the examples of RFC 7616.

#include "core/network/http/proxy_challenge.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune::detail;

namespace {

// "scheme[token68]{name=value;...}" for each challenge, to compare at once.
QStringList challengeShapes(const QList<ProxyChallenge>& challenges)
{
    // Each challenge becomes one line of text, so a whole parse can be compared with a list of
    // strings. Brackets and braces appear only when there is something to put in them: `Negotiate
    // abc==` gives `negotiate[abc==]`, and a bare `NTLM` gives `ntlm`. Parameters keep the order
    // in which the challenge yields them, and the rows rely on that: realm comes before nonce.
    QStringList shapes;
    for (const ProxyChallenge& challenge : challenges) {
        QString shape = QString::fromLatin1(challenge.scheme);
        if (!challenge.token68.isEmpty())
            shape += QLatin1Char('[') + QString::fromLatin1(challenge.token68) + QLatin1Char(']');
        QStringList params;
        for (const auto& [name, value] : challenge.params)
            params.append(QString::fromLatin1(name) + QLatin1Char('=') + QString::fromLatin1(value));
        if (!params.isEmpty())
            shape += QLatin1Char('{') + params.join(QLatin1Char(';')) + QLatin1Char('}');
        shapes.append(shape);
    }
    return shapes;
}

// Both nonces enter the hash, this one through the proxy's challenge and the next as the client's
// own, so changing a character in either makes the expected responses wrong.
constexpr char kRfcNonce[] = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
constexpr char kRfcCnonce[] = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";

} // namespace

// Qt Test calls a slot once for each row that the slot of the same name ending in `_data` adds,
// and QFETCH looks a column up by name and type, so the two slots of a pair must change together.
class ProxyChallengeTest : public QObject {
    Q_OBJECT

private slots:
    void challengesAreReadAsTheGrammarHasThem_data()
    {
        // One list entry stands for one header field, while `shapes` has one entry per challenge,
        // so the two lengths may differ.
        QTest::addColumn<QList<QByteArray>>("fields");
        QTest::addColumn<QStringList>("shapes");
        QTest::newRow("a comma inside quotes")
            << QList<QByteArray>{"Basic realm=\"a, b\""} << QStringList{QStringLiteral("basic{realm=a, b}")};
        // A comma separates challenges as well as parameters, so the reader has to tell a new
        // scheme from another parameter. Here one field gives three challenges, and the blank
        // before the comma does not become part of `x`.
        QTest::newRow("several challenges in one field, a token68 among them")
            << QList<QByteArray>{"Negotiate abc==, Basic realm=x , NTLM"}
            << QStringList{QStringLiteral("negotiate[abc==]"), QStringLiteral("basic{realm=x}"), QStringLiteral("ntlm")};
        // Without the C++ escapes the field is `DIGEST Realm = "a\"b", NONCE=n`. The scheme and
        // parameter names come out in lower case, and the realm loses its backslash but keeps the
        // quote.
        QTest::newRow("an escaped quote, names in any case, spaces round =")
            << QList<QByteArray>{"DIGEST Realm = \"a\\\"b\", NONCE=n"}
            << QStringList{QStringLiteral("digest{realm=a\"b;nonce=n}")};
        QTest::newRow("one challenge a field") << QList<QByteArray>{"Basic realm=x", "Digest nonce=\"n\""}
                                               << QStringList{QStringLiteral("basic{realm=x}"), QStringLiteral("digest{nonce=n}")};
        // The expected list has no digest entry at all: the carriage return in the realm costs the
        // whole challenge, its well-formed nonce included, while the Basic challenge after it is
        // still read.
        QTest::newRow("a value with a line break is left out")
            << QList<QByteArray>{"Digest realm=\"a\rb\", nonce=n, Basic realm=x"} << QStringList{QStringLiteral("basic{realm=x}")};
        QTest::newRow("an unended quote drops its challenge")
            << QList<QByteArray>{"Basic realm=x, Digest realm=\"open"} << QStringList{QStringLiteral("basic{realm=x}")};
        // Neither field gives a challenge with an empty scheme; the result is simply an empty
        // list.
        QTest::newRow("nothing of the grammar") << QList<QByteArray>{"=,=", ""} << QStringList{};
    }

    void challengesAreReadAsTheGrammarHasThem()
    {
        QFETCH(QList<QByteArray>, fields);
        QFETCH(QStringList, shapes);
        QCOMPARE(challengeShapes(parseProxyChallenges(fields)), shapes);
    }

    // RFC 7616's own example (3.9.1), MD5 and SHA-256.
    void aDigestAnswerIsTheRfcs_data()
    {
        QTest::addColumn<QByteArray>("algorithm");
        QTest::addColumn<QByteArray>("response");
        QTest::newRow("MD5") << QByteArray("MD5") << QByteArray("8ca523f5e9506fed4657c9700eebdbec");
        QTest::newRow("SHA-256") << QByteArray("SHA-256")
                                 << QByteArray("753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1");
    }

    void aDigestAnswerIsTheRfcs()
    {
        QFETCH(QByteArray, algorithm);
        QFETCH(QByteArray, response);
        // The quoted qop value has a comma of its own and must stay one value, or the size check
        // below would not find exactly one challenge. Only the algorithm differs between the rows.
        const QList<ProxyChallenge> challenges = parseProxyChallenges(
            {"Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=" + algorithm + ", nonce=\""
             + kRfcNonce + "\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\""});
        QCOMPARE(challenges.size(), 1);
        const QByteArray answer = answerProxyChallenge(challenges.first(), QStringLiteral("Mufasa"),
                                                       QStringLiteral("Circle of Life"), "GET", "/dir/index.html",
                                                       kRfcCnonce, 1);
        // The closing quote is part of the search, so a longer digest that merely begins with the
        // expected one does not pass.
        QVERIFY2(answer.contains("response=\"" + response + '"'), answer.constData());
        // The count 1 passed above is written as eight digits, padded with zeros.
        QVERIFY(answer.contains("nc=00000001"));
        // The character after `auth` rules out `auth-int`, which the challenge offered too. It
        // also means that qop cannot be the last thing in the answer.
        QVERIFY(answer.contains("qop=auth,") || answer.contains("qop=auth "));
        QVERIFY(answer.contains("opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\""));
    }

    // What the proxy sent goes back quoted: a quote of its own cannot end a
    // value early, nor a line break start a field.
    void aDigestAnswerQuotesWhatTheProxySent()
    {
        // Read as values, the realm is `a"b` and the nonce is `n\`. The answer must escape both
        // again, which the checks below look for in their escaped form.
        const QList<ProxyChallenge> challenges = parseProxyChallenges({"Digest realm=\"a\\\"b\", nonce=\"n\\\\\""});
        QCOMPARE(challenges.size(), 1);
        const QByteArray answer =
            answerProxyChallenge(challenges.first(), QStringLiteral("u\"ser"), QStringLiteral("p"), "CONNECT", "h:443", "c", 1);
        QVERIFY2(answer.contains("realm=\"a\\\"b\""), answer.constData());
        QVERIFY2(answer.contains("nonce=\"n\\\\\""), answer.constData());
        QVERIFY2(answer.contains("username=\"u\\\"ser\""), answer.constData());
        QVERIFY(!answer.contains('\r') && !answer.contains('\n'));
    }

    void theStrongestWaySpokenIsChosen_data()
    {
        // `chosen` names the expected challenge by its nonce if it is a Digest one, by `basic` if
        // it is Basic, and is empty if none should be picked.
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QByteArray>("chosen");
        // The winner stands last in the field, so position does not decide. The Digest challenge
        // with nonce `a` names no algorithm, which means MD5, and loses to SHA-256.
        QTest::newRow("Digest SHA-256 over MD5 and Basic")
            << QByteArray("Basic realm=x, Digest nonce=a, Digest nonce=b, algorithm=SHA-256") << QByteArray("b");
        QTest::newRow("Digest MD5-sess over Basic") << QByteArray("Basic realm=x, Digest nonce=a, algorithm=MD5-sess")
                                                    << QByteArray("a");
        QTest::newRow("an algorithm not spoken gives way to Basic")
            << QByteArray("Digest nonce=a, algorithm=SHA-512-256, Basic realm=x") << QByteArray("basic");
        QTest::newRow("NTLM alone: none") << QByteArray("NTLM") << QByteArray();
    }

    void theStrongestWaySpokenIsChosen()
    {
        QFETCH(QByteArray, field);
        QFETCH(QByteArray, chosen);
        // The choice comes back as a plain pointer, so the list is held in a named local for as
        // long as `best` is read.
        const QList<ProxyChallenge> challenges = parseProxyChallenges({field});
        const ProxyChallenge* best = strongestProxyChallenge(challenges);
        if (chosen.isEmpty()) {
            QVERIFY(!best);
            return;
        }
        // QVERIFY returns from the slot when it fails, so a null pointer is not dereferenced
        // below.
        QVERIFY(best);
        QCOMPARE(best->scheme == "basic" ? QByteArray("basic") : best->param("nonce"), chosen);
    }
};

#include "proxy_challenge_test.moc"
VELORUNE_TEST_CLASS(ProxyChallengeTest)
