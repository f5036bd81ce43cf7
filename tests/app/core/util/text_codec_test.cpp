// Byte/text codecs: strictness and exact output forms.

#include "core/util/text_codec.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;

// The encoding slots check exact output and then decode it again, while the decoding slots
// concentrate on input that must be refused. A refusal is an empty optional, which differs from a
// valid empty result. Slots that share a name with the function they test, such as encodeBase64,
// have to call it with the velorune:: prefix, since the plain name finds the slot.
class TextCodecTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void utf8Decoding_data()
    {
        // The bytes are written as hex because many rows are not valid UTF-8 and could not be
        // shown as text.
        QTest::addColumn<QByteArray>("hex");
        QTest::addColumn<bool>("strictOk");
        QTest::addColumn<QString>("lenient"); // also the strict result when strictOk
        QTest::newRow("ascii") << QByteArray("6869") << true << QStringLiteral("hi");
        QTest::newRow("empty") << QByteArray() << true << QString();
        QTest::newRow("chinese") << QByteArray("e4b8ade69687") << true << QStringView(u"中文").toString();
        QTest::newRow("emoji") << QByteArray("f09f9880") << true << QStringView(u"\U0001F600").toString();
        // The mark efbbbf stays in the result as U+FEFF, so decoding does not shorten the text.
        QTest::newRow("byte-order mark kept") << QByteArray("efbbbf6869") << true
                                              << QStringView(u"\uFEFFhi").toString();
        QTest::newRow("invalid byte") << QByteArray("61ff62") << false << QStringView(u"a\uFFFDb").toString();
        // The byte c3 announces a two-byte sequence whose second byte is missing. The strict
        // decoder refuses the whole text, and the lenient one puts a single U+FFFD in its place.
        QTest::newRow("cut at the end") << QByteArray("61c3") << false << QStringView(u"a\uFFFD").toString();
        // These bytes would decode to U+D800, a surrogate, which UTF-8 does not allow. The empty
        // lenient column means that the exact replacement text is left open for this row and the
        // next.
        QTest::newRow("encoded surrogate") << QByteArray("eda080") << false << QString();
        // The two bytes carry the value 0x2F, a slash, which must be coded in one byte. Accepting
        // the longer form would let one character have two spellings.
        QTest::newRow("overlong slash") << QByteArray("c0af") << false << QString();
        QTest::newRow("lone continuation") << QByteArray("80") << false << QStringView(u"\uFFFD").toString();
    }

    void utf8Decoding()
    {
        QFETCH(QByteArray, hex);
        QFETCH(bool, strictOk);
        QFETCH(QString, lenient);
        const QByteArray bytes = QByteArray::fromHex(hex);
        const std::optional<QString> strict = decodeUtf8Strict(bytes);
        QCOMPARE(strict.has_value(), strictOk);
        const QString tolerant = decodeUtf8Lenient(bytes);
        if (strictOk) {
            QCOMPARE(*strict, lenient);
            QCOMPARE(tolerant, lenient);
        } else {
            // Each refused row must show at least one replacement character, even where the number
            // of them is not pinned.
            QVERIFY(tolerant.contains(QChar::ReplacementCharacter));
            if (!lenient.isEmpty())
                QCOMPARE(tolerant, lenient);
        }
    }

    void encodeUriComponent_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("slash") << QStringLiteral("a/b") << QStringLiteral("a%2Fb");
        QTest::newRow("chinese") << QStringView(u"中文").toString() << QStringLiteral("%E4%B8%AD%E6%96%87");
        // These marks stay as they are, just as in JavaScript's encodeURIComponent, although RFC
        // 3986 lists all of them but the tilde as reserved.
        QTest::newRow("marks kept") << QStringLiteral("!~*'()") << QStringLiteral("!~*'()");
        QTest::newRow("unreserved kept") << QStringLiteral("AZaz09-_.") << QStringLiteral("AZaz09-_.");
        // A blank becomes %20 and not a plus sign. This fits the decoder, which leaves a plus
        // unchanged.
        QTest::newRow("blank") << QStringLiteral("a b") << QStringLiteral("a%20b");
        QTest::newRow("reserved") << QStringLiteral("?#&=+:@$,;[]") << QStringLiteral("%3F%23%26%3D%2B%3A%40%24%2C%3B%5B%5D");
        QTest::newRow("percent") << QStringLiteral("100%") << QStringLiteral("100%25");
        QTest::newRow("emoji") << QStringView(u"\U0001F600").toString() << QStringLiteral("%F0%9F%98%80");
        // A lone surrogate cannot be coded in UTF-8, so U+FFFD takes its place, and its three
        // bytes are EF BF BD.
        QTest::newRow("lone surrogate") << QString(QChar(0xD83D)) << QStringLiteral("%EF%BF%BD");
        QTest::newRow("empty") << QString() << QString();
    }

    void encodeUriComponent()
    {
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        QCOMPARE(velorune::encodeUriComponent(text), encoded);
        // Texts containing 0xD83D are not decoded back. A lone one has become U+FFFD and cannot
        // return, and the emoji starts with the same code unit; the check applies to the other
        // rows.
        if (!text.contains(QChar(0xD83D)))
            QCOMPARE(velorune::decodeUriComponent(encoded), text);
    }

    void decodeUriComponent_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("decoded");
        QTest::newRow("lower-case hex") << QStringLiteral("%e4%b8%ad") << true << QStringView(u"中").toString();
        QTest::newRow("plus stays") << QStringLiteral("a+b") << true << QStringLiteral("a+b");
        // Characters that are not escaped pass through, even those outside ASCII, so decoding text
        // that was never encoded does no harm unless it holds a percent sign.
        QTest::newRow("raw text stays") << QStringView(u"中/x").toString() << true << QStringView(u"中/x").toString();
        QTest::newRow("mixed") << QStringLiteral("qr%2Fid%20") << true << QStringLiteral("qr/id ");
        QTest::newRow("percent at end") << QStringLiteral("abc%") << false << QString();
        QTest::newRow("one digit") << QStringLiteral("%2") << false << QString();
        QTest::newRow("not hex") << QStringLiteral("%zz") << false << QString();
        // The escape itself is well formed, but the byte FF does not occur in UTF-8. The decoded
        // bytes have to be valid as a whole, which also rules out the cut sequence in the next
        // row.
        QTest::newRow("not utf-8") << QStringLiteral("%FF") << false << QString();
        QTest::newRow("cut sequence") << QStringLiteral("%E4%B8") << false << QString();
    }

    void decodeUriComponent()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, decoded);
        const std::optional<QString> result = velorune::decodeUriComponent(text);
        QCOMPARE(result.has_value(), valid);
        if (valid)
            QCOMPARE(*result, decoded);
    }

    void encodeBase64_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("standard");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("urlUnpadded");
        QTest::newRow("empty") << QByteArray() << "" << "" << "";
        QTest::newRow("one byte") << QByteArray("a") << "YQ==" << "YQ==" << "YQ";
        QTest::newRow("two bytes") << QByteArray("ab") << "YWI=" << "YWI=" << "YWI";
        QTest::newRow("three bytes") << QByteArray("abc") << "YWJj" << "YWJj" << "YWJj";
        // The bits of fb ff split into 62, 63 and 60. The first two are the only values whose
        // characters differ between the alphabets, plus and slash against minus and underscore.
        QTest::newRow("alphabet ends") << QByteArray("\xfb\xff") << "+/8=" << "-_8=" << "-_8";
        QTest::newRow("all high") << QByteArray("\xfb\xef\xbe\xff") << "++++/w==" << "----_w==" << "----_w";
        QTest::newRow("json text")
            << QByteArray("[\"http://a:1\"]") << "WyJodHRwOi8vYToxIl0=" << "WyJodHRwOi8vYToxIl0="
            << "WyJodHRwOi8vYToxIl0";
    }

    void encodeBase64()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, standard);
        QFETCH(QString, url);
        QFETCH(QString, urlUnpadded);
        QCOMPARE(velorune::encodeBase64(bytes), standard);
        QCOMPARE(encodeBase64Url(bytes), url);
        QCOMPARE(encodeBase64UrlUnpadded(bytes), urlUnpadded);
        QCOMPARE(velorune::decodeBase64(standard), bytes);
        QCOMPARE(decodeBase64Url(url), bytes);
        // The URL decoder takes the same data with and without padding, so callers need not know
        // which encoder wrote it.
        QCOMPARE(decodeBase64Url(urlUnpadded), bytes);
    }

    void decodeBase64_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("urlSafe");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("hex");
        QTest::newRow("padded") << "YQ==" << true << true << QByteArray("61");
        QTest::newRow("unpadded") << "YQ" << true << true << QByteArray("61");
        // Padding may be left out in the standard alphabet as well, not only in the URL form.
        QTest::newRow("unpadded three") << "YWI" << false << true << QByteArray("6162");
        QTest::newRow("empty") << "" << true << true << QByteArray();
        QTest::newRow("url alphabet") << "-_8" << true << true << QByteArray("fbff");
        QTest::newRow("standard chars in url") << "+/8=" << true << false << QByteArray();
        QTest::newRow("standard alphabet") << "+/8=" << false << true << QByteArray("fbff");
        QTest::newRow("url chars in standard") << "-_8=" << false << false << QByteArray();
        // Missing padding is accepted, but wrong padding is not: two characters need two equals
        // signs, and one is refused.
        QTest::newRow("short padding") << "YQ=" << true << false << QByteArray();
        QTest::newRow("too much padding") << "Y===" << true << false << QByteArray();
        QTest::newRow("padding only") << "=" << true << false << QByteArray();
        // Four characters make three bytes, and the fifth carries only 6 bits, too few for another
        // byte.
        QTest::newRow("one spare character") << "YWJjY" << true << false << QByteArray();
        QTest::newRow("padding inside") << "YQ==YQ==" << true << false << QByteArray();
        // Blanks and line breaks are refused rather than skipped, so Base64 wrapped over several
        // lines has to be joined before decoding.
        QTest::newRow("blank inside") << "YW Jj" << true << false << QByteArray();
        QTest::newRow("line break") << "YWJj\n" << false << false << QByteArray();
        QTest::newRow("not base64") << "invalid!" << false << false << QByteArray();
        QTest::newRow("non-ascii") << QStringView(u"YWJ中").toString() << true << false << QByteArray();
    }

    void decodeBase64()
    {
        QFETCH(QString, text);
        QFETCH(bool, urlSafe);
        QFETCH(bool, valid);
        QFETCH(QByteArray, hex);
        // The flag picks the alphabet. The two decoders do not accept each other's special
        // characters, as the rows with +/8= and -_8= show.
        const std::optional<QByteArray> bytes = urlSafe ? decodeBase64Url(text) : velorune::decodeBase64(text);
        QCOMPARE(bytes.has_value(), valid);
        if (valid)
            QCOMPARE(bytes->toHex(), hex);
    }

    void hexAndSha256()
    {
        // The length 4 is needed because the first byte is zero, and without it the array would be
        // empty. The result also shows that each byte keeps its leading zero: 0f, not f.
        QCOMPARE(toHexLower(QByteArray("\x00\x0f\xa0\xff", 4)), QStringLiteral("000fa0ff"));
        QCOMPARE(toHexLower(QByteArray()), QString());
        QCOMPARE(sha256Hex(QByteArray()),
                 QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
        QCOMPARE(sha256Hex("abc"), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        // Hashing works on bytes, so text has to be turned into UTF-8 first; both sides then hash
        // the same three bytes.
        QCOMPARE(sha256Hex(QStringView(u"中").toString().toUtf8()), sha256Hex("\xE4\xB8\xAD"));
    }
};

#include "text_codec_test.moc"
VELORUNE_TEST_CLASS(TextCodecTest)
