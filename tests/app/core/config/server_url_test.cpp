/*
 * Checks how typed or stored server addresses become URLs in one normal form, how request URLs are
 * built on such a base, and how a set of URLs yields one identity text. normalizeServerUrl() is
 * the lenient reader; normalizeServerAddress() puts stricter rules for typed input on top, and the
 * editing functions turn a URL back into what a form shows. Failures are reported by throwing
 * ArgumentError, which the tests compare by message text. The last two tests replace the
 * process-wide defaults inside a block and check what is read during and after it.
 */
#include "core/config/server_defaults.h"
#include "core/config/server_url.h"
#include "core/util/errors.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;

namespace {

// These texts are compared literally, so rewording a message in the code under test means changing
// it here too.
const QString kInvalidUrl = QStringLiteral("Server URL must be an http(s) URL with a host.");
const QString kUserInfo = QStringLiteral("Server address must not contain a user name or password.");
const QString kAddressRequired = QStringLiteral("Server address is required.");
const QString kNoQuery = QStringLiteral("Server address must not contain query parameters or fragments.");

// The ArgumentError text of a call, or a marker when it did not throw one.
template<class F>
QString argumentErrorOf(F&& call)
{
    // The call's result is dropped; only how it ends matters. Catching everything turns a wrong
    // exception type into an ordinary failed comparison that shows the marker, where an escaping
    // exception would abort the test.
    try {
        call();
    } catch (const ArgumentError& e) {
        return e.message();
    } catch (...) {
        return QStringLiteral("<other exception>");
    }
    return QStringLiteral("<no exception>");
}

} // namespace

// Several slots have the same name as the function they test. Inside the class the plain name
// finds the slot first, which is why those calls are written with velorune:: in front.
class ServerUrlTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each expected text is also fed back in as input, so it must itself be in normal form.
    void normalizeServerUrl_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("blanks, no scheme, trailing slash") << " 192.168.1.5:8080/ " << "http://192.168.1.5:8080";
        // Port 443 goes because it is the default for https, the scheme and host become lower
        // case, and both trailing slashes are removed.
        QTest::newRow("default https port, case, slashes") << "HTTPS://Nas.Local:443/base//" << "https://nas.local/base";
        QTest::newRow("default http port") << "http://host:80/" << "http://host";
        // A port is dropped when it is the default of its own scheme; 443 says something on http
        // and has to stay.
        QTest::newRow("port 443 on http stays") << "http://host:443" << "http://host:443";
        QTest::newRow("leading zeros in port") << "http://host:08080" << "http://host:8080";
        QTest::newRow("empty port") << "http://host:/x" << "http://host/x";
        QTest::newRow("root path only") << "http://host//" << "http://host";
        // Trailing slashes go, but an empty segment between two others is part of the path and
        // stays.
        QTest::newRow("inner empty segment kept") << "http://host/a//b/" << "http://host/a//b";
        // "." vanishes and ".." takes b with it, so a/./b/../c becomes a/c.
        QTest::newRow("dot segments") << "http://host/a/./b/../c" << "http://host/a/c";
        QTest::newRow("query and fragment dropped") << "http://host/path?x=1#top" << "http://host/path";
        QTest::newRow("fragment only dropped") << "http://host#top" << "http://host";
        QTest::newRow("IPv6 literal") << "http://[FD00::1]:8080/x/" << "http://[fd00::1]:8080/x";
        QTest::newRow("IPv6 default port") << "https://[::1]:443" << "https://[::1]";
        // Decoding %2F would split one segment into two, so it stays encoded, with its hex digits
        // in upper case. The blank becomes %20.
        QTest::newRow("encoded slash stays in its segment") << "http://host/a%2fb/c d" << "http://host/a%2Fb/c%20d";
        QTest::newRow("needless escape decoded") << "http://host/%7Euser" << "http://host/~user";
        // A percent sign without two hex digits after it is taken literally and written %25. On a
        // second pass %25 is a valid escape and is left as it is.
        QTest::newRow("stray percent") << "http://host/100%" << "http://host/100%25";
        // Accepted here; normalizeServerAddress() is the one that refuses user info.
        QTest::newRow("user info kept") << "http://user:pw@Host:8080" << "http://user:pw@host:8080";
        QTest::newRow("bare host name") << "localhost" << "http://localhost";
        // A non-ASCII host is turned into its ASCII (Punycode) form.
        QTest::newRow("international host") << QStringLiteral("http://b\u00FCcher.example") << "http://xn--bcher-kva.example";
        // Only the scheme and host lose their capitals; the path keeps its case, since it may
        // matter to the server.
        QTest::newRow("scheme in capitals") << "HTTP://EXAMPLE.COM/App" << "http://example.com/App";
    }

    void normalizeServerUrl()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(velorune::normalizeServerUrl(input), expected);
        // Normal form is a fixed point.
        QCOMPARE(velorune::normalizeServerUrl(expected), expected);
    }

    void normalizeServerUrlRejects_data()
    {
        QTest::addColumn<QString>("input");
        QTest::newRow("ftp") << "ftp://host";
        QTest::newRow("scheme alone") << "http://";
        // Empty and blank input give the general URL error here, while normalizeServerAddress()
        // has its own message for them.
        QTest::newRow("empty") << "";
        QTest::newRow("blank") << "   ";
        // The third slash already starts the path, so the host is empty.
        QTest::newRow("no host before path") << "http:///path";
        QTest::newRow("port without host") << "http://:8080";
        QTest::newRow("user info without host") << "http://user@";
        QTest::newRow("port not a number") << "http://host:abc";
        // Ports end at 65535.
        QTest::newRow("port out of range") << "http://host:70000";
        QTest::newRow("unclosed IPv6") << "http://[fd00::1";
        QTest::newRow("not an IPv6 literal") << "http://[fd00::zz]/";
        // Without brackets the colons of the address cannot be told from the one before a port.
        QTest::newRow("IPv6 without brackets") << "http://fd00::1";
        QTest::newRow("blank inside host") << "http://my host/";
        QTest::newRow("text after IPv6") << "http://[::1]x";
    }

    void normalizeServerUrlRejects()
    {
        QFETCH(QString, input);
        // The same input goes through both ways of reporting: normalizeServerUrl() throws,
        // parseServerUrl() returns an empty result.
        QCOMPARE(argumentErrorOf([&] { velorune::normalizeServerUrl(input); }), kInvalidUrl);
        QVERIFY(!parseServerUrl(input));
    }

    // useHttps supplies the scheme when the text has none. Text with its own scheme follows the
    // looser query rule, text without one the strict rule.
    void normalizeServerAddress_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("useHttps");
        QTest::addColumn<QString>("expected");  // or the error text
        QTest::addColumn<bool>("fails");
        QTest::newRow("https flag") << "nas.local:5666" << true << "https://nas.local:5666" << false;
        QTest::newRow("http flag") << " 192.168.1.5:8080/ " << false << "http://192.168.1.5:8080" << false;
        QTest::newRow("path kept") << "host/app/velorune/" << false << "http://host/app/velorune" << false;
        QTest::newRow("own scheme wins over flag") << "HTTP://host" << true << "http://host" << false;
        // The same query without a scheme is an error four rows below this one's neighbours; with
        // a scheme it is silently dropped.
        QTest::newRow("own scheme keeps the query rule loose") << "http://host/?x=1" << false << "http://host" << false;
        QTest::newRow("empty") << "" << false << kAddressRequired << true;
        QTest::newRow("blank") << " \t " << true << kAddressRequired << true;
        QTest::newRow("query without scheme") << "host/?x=1" << false << kNoQuery << true;
        QTest::newRow("fragment without scheme") << "host#top" << true << kNoQuery << true;
        QTest::newRow("other scheme") << "ftp://host" << false << kInvalidUrl << true;
        // The text before the first colon must not be taken for a scheme, and the address without
        // brackets is not a valid host either.
        QTest::newRow("bare IPv6") << "fd00::1" << false << kInvalidUrl << true;
        // Stored, shown and logged in the clear: a password has no place there.
        QTest::newRow("password with scheme") << "http://bob:pw@nas.local" << false << kUserInfo << true;
        // "bob:" looks like the start of a URL scheme; the row makes sure it is still recognised
        // as user info.
        QTest::newRow("password without scheme") << "bob:pw@nas.local:5666" << true << kUserInfo << true;
        QTest::newRow("user name alone") << "bob@nas.local" << false << kUserInfo << true;
    }

    void normalizeServerAddress()
    {
        QFETCH(QString, input);
        QFETCH(bool, useHttps);
        QFETCH(QString, expected);
        QFETCH(bool, fails);
        // The expected column holds the error text on failing rows and the URL on the others.
        if (fails)
            QCOMPARE(argumentErrorOf([&] { velorune::normalizeServerAddress(input, useHttps); }), expected);
        else
            QCOMPARE(velorune::normalizeServerAddress(input, useHttps), expected);
    }

    // The form shows what normalizeServerAddress reads back as the same URL.
    void editingForm_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("editing");
        QTest::addColumn<bool>("https");
        QTest::addColumn<bool>("readsBack");
        // The scheme is cut from the shown text and returned separately as the https flag, so both
        // are needed to rebuild the URL.
        QTest::newRow("address and port") << "http://192.168.1.5:8080" << "192.168.1.5:8080" << false << true;
        QTest::newRow("path without outer slashes") << "https://nas.local/app/velorune/" << "nas.local/app/velorune"
                                                    << true << true;
        // The URL is normalised before it is shown, which lowers the host and removes port 443.
        QTest::newRow("default port left out") << "HTTPS://Host:443" << "host" << true << true;
        // A URL without a scheme counts as http, so the flag is false.
        QTest::newRow("no scheme reads as http") << "music.example.com" << "music.example.com" << false << true;
        // Without the brackets, the port could not be told from the address when the text is read
        // back.
        QTest::newRow("IPv6 keeps brackets") << "http://[fd00::1]:8080/x" << "[fd00::1]:8080/x" << false << true;
        // The form drops the path's leading slashes, so this one reads back as /a.
        QTest::newRow("leading empty segment") << "http://host//a" << "host/a" << false << false;
    }

    void editingForm()
    {
        QFETCH(QString, url);
        QFETCH(QString, editing);
        QFETCH(bool, https);
        QFETCH(bool, readsBack);
        QCOMPARE(serverAddressForEditing(url), editing);
        QCOMPARE(serverUrlUsesHttps(url), https);
        if (readsBack)
            QCOMPARE(velorune::normalizeServerAddress(editing, https), velorune::normalizeServerUrl(url));
    }

    // Neither function falls back to a default for an invalid URL; both throw the same error as
    // the normaliser.
    void editingFormOfInvalidUrlFails()
    {
        QCOMPARE(argumentErrorOf([] { serverAddressForEditing(QStringLiteral("ftp://x")); }), kInvalidUrl);
        QCOMPARE(argumentErrorOf([] { serverUrlUsesHttps(QStringLiteral("http://")); }), kInvalidUrl);
    }

    // The segments are raw text and are encoded one by one, then appended to the path of the base.
    void buildServerUri_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QStringList>("segments");
        QTest::addColumn<QStringList>("query");  // name, value, name, value, ...
        QTest::addColumn<QString>("expected");
        // The id a/b has to arrive as one segment, so its slash becomes %2F while the slashes
        // between segments stay.
        QTest::newRow("base path kept, slash in id encoded")
            << "https://nas.example/app/velorune/" << QStringList{"api", "v1", "tracks", "a/b", "stream"} << QStringList{}
            << "https://nas.example/app/velorune/api/v1/tracks/a%2Fb/stream";
        QTest::newRow("plain base") << "http://127.0.0.1:8080" << QStringList{"healthz"} << QStringList{}
                                    << "http://127.0.0.1:8080/healthz";
        // All empty segments of the base path go here, unlike in normalizeServerUrl(), which keeps
        // inner ones.
        QTest::newRow("empty base segments dropped") << "http://host//x//" << QStringList{"y"} << QStringList{}
                                                     << "http://host/x/y";
        QTest::newRow("base query dropped") << "http://host/app?x=1" << QStringList{"a"} << QStringList{}
                                            << "http://host/app/a";
        // A percent sign in a segment is data, so 100% becomes 100%25. Left as they are, ? and #
        // would start a query or a fragment.
        QTest::newRow("blank, non-ASCII, percent, question mark")
            << "http://host" << QStringList{"a b", QStringLiteral("\u00FC"), "100%", "what?", "x#y"} << QStringList{}
            << "http://host/a%20b/%C3%BC/100%25/what%3F/x%23y";
        // The characters : @ + and = are legal in a path segment and are not escaped.
        QTest::newRow("segment characters allowed as they are") << "http://host" << QStringList{"a:b@c", "x+y=z"}
                                                                << QStringList{} << "http://host/a:b@c/x+y=z";
        // & and = inside a value are escaped, or "a b&c=d" would read as two parameters. The
        // parameters keep the order in which they were given.
        QTest::newRow("query in order, encoded")
            << "http://host/app" << QStringList{"api", "v1", "tracks"}
            << QStringList{"size", "256", "q", "a b&c=d", "library_id", QStringLiteral("\u97F3")}
            << "http://host/app/api/v1/tracks?size=256&q=a%20b%26c%3Dd&library_id=%E9%9F%B3";
        QTest::newRow("IPv6 base") << "http://[fd00::1]:8080" << QStringList{"healthz"} << QStringList{}
                                   << "http://[fd00::1]:8080/healthz";
    }

    void buildServerUri()
    {
        QFETCH(QString, base);
        QFETCH(QStringList, segments);
        QFETCH(QStringList, query);
        QFETCH(QString, expected);
        ServerQueryParameters parameters;
        // Takes the flat list two at a time, name then value; the bound i + 1 keeps a name without
        // a value from reading past the end.
        for (qsizetype i = 0; i + 1 < query.size(); i += 2)
            parameters.append({query.at(i), query.at(i + 1)});
        const QUrl url = velorune::buildServerUri(base, segments, parameters);
        QVERIFY(url.isValid());
        // FullyEncoded is needed: the default form decodes some escapes for display and would hide
        // encoding differences.
        QCOMPARE(url.toString(QUrl::FullyEncoded), expected);
    }

    // A QUrl that decoded the path while storing it would turn a%2Fb into two segments; this
    // checks the stored path directly.
    void buildServerUriKeepsEncodedSlashThroughQUrl()
    {
        const QUrl url = velorune::buildServerUri(QStringLiteral("http://host/base"),
                                                  {QStringLiteral("tracks"), QStringLiteral("a/b")});
        QCOMPARE(url.path(QUrl::FullyEncoded), QStringLiteral("/base/tracks/a%2Fb"));
        QCOMPARE(url.host(), QStringLiteral("host"));
    }

    void buildServerUriRejectsBadBase()
    {
        QCOMPARE(argumentErrorOf([] { velorune::buildServerUri(QStringLiteral("ftp://host"), {QStringLiteral("a")}); }),
                 kInvalidUrl);
    }

    // The URLs are normalised, sorted, freed of repeats and written as a compact JSON array, which
    // is then encoded.
    void identity_data()
    {
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QString>("expected");
        // ["http://a","http://b"] as base64url with padding.
        QTest::newRow("sorted") << QStringList{"http://a", "http://b"} << "WyJodHRwOi8vYSIsImh0dHA6Ly9iIl0=";
        QTest::newRow("order, slashes and repeats do not matter")
            << QStringList{"http://b", "http://a/", "http://a"} << "WyJodHRwOi8vYSIsImh0dHA6Ly9iIl0=";
        QTest::newRow("blank entries skipped, address normalised")
            << QStringList{"", "  ", "B", "a"} << "WyJodHRwOi8vYSIsImh0dHA6Ly9iIl0=";
        // ["http://127.0.0.1:8080"]: slashes are not escaped, "==" padding kept.
        QTest::newRow("one URL") << QStringList{"127.0.0.1:8080/"} << "WyJodHRwOi8vMTI3LjAuMC4xOjgwODAiXQ==";
    }

    void identity()
    {
        QFETCH(QStringList, urls);
        QFETCH(QString, expected);
        QCOMPARE(serverIdentityForUrls(urls), expected);
    }

    void identityFailures()
    {
        QCOMPARE(argumentErrorOf([] { serverIdentityForUrls({}); }), QStringLiteral("At least one URL is required."));
        // A list of blank entries counts as empty, because they are skipped before the check for
        // at least one URL.
        QCOMPARE(argumentErrorOf([] { serverIdentityForUrls({QStringLiteral(" "), QString()}); }),
                 QStringLiteral("At least one URL is required."));
        // Blank entries are skipped but an invalid one is not: it fails the whole call, even
        // beside a valid URL.
        QCOMPARE(argumentErrorOf([] { serverIdentityForUrls({QStringLiteral("http://a"), QStringLiteral("ftp://b")}); }),
                 kInvalidUrl);
    }

    void defaultServerUrl()
    {
        {
            // With no default set, the loopback address on port 8080 is used. The braces end this
            // scope before the next one starts.
            ScopedServerDefaults blank({.primaryRelayDomain = {}, .secondaryRelayDomain = {}, .defaultServerUrl = {}});
            QCOMPARE(resolveDefaultServerUrl(), QStringLiteral("http://127.0.0.1:8080"));
        }
        {
            ScopedServerDefaults lan({.primaryRelayDomain = {}, .secondaryRelayDomain = {},
                                      .defaultServerUrl = QStringLiteral(" 192.168.50.2:8080/ ")});
            // A configured default is trimmed and normalised like any other address.
            QCOMPARE(resolveDefaultServerUrl(), QStringLiteral("http://192.168.50.2:8080"));
        }
    }

    void scopedDefaultsRestore()
    {
        // Copied by value, so it keeps the old settings while the scope below replaces them.
        const ServerDefaults before = ServerDefaults::current();
        {
            ScopedServerDefaults scoped({.primaryRelayDomain = QStringLiteral(" Relay.Example "),
                                         .secondaryRelayDomain = {}, .defaultServerUrl = {}});
            // Relay domains are trimmed and put in lower case when the scope installs them.
            QCOMPARE(ServerDefaults::current().primaryRelayDomain, QStringLiteral("relay.example"));
        }
        // Compares the whole record, so a scope that restored just some of the fields would fail.
        QCOMPARE(ServerDefaults::current(), before);
    }
};

#include "server_url_test.moc"
VELORUNE_TEST_CLASS(ServerUrlTest)
