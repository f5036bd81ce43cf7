/*
 * Checks how typed text is told apart as an identifier or an ordinary address, and how the
 * identifier is taken out of it. isFnosIdentifier answers yes or no, extractFnosId returns the
 * identifier or nothing; both accept a bare id, a URL and a relay address without a scheme. Both
 * depend on the relay domains in the server defaults, which init() installs and cleanup() removes
 * around each test. The last test blanks the domains to show that an empty one matches nothing.
 */
#include "core/network/nas/fnos_connect_resolver.h"
#include "fnos_test_support.h"
#include "support/test_registry.h"

#include <QTest>

#include <memory>

using namespace velorune;
using namespace velorune::testing;

namespace {
// Stands for a missing identifier, so that both outcomes can be compared as text. The angle
// brackets keep it apart from the identifiers expected here.
const QString kNone = QStringLiteral("<none>");
}

class FnosIdentifierTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScopedServerDefaults> m_defaults;

private slots:
    void init() { m_defaults = std::make_unique<ScopedServerDefaults>(fnosTestDefaults()); }
    void cleanup() { m_defaults.reset(); }

    void recognisesIdentifiers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");

        // The rows for 4 and 3, and for 32 and 33 characters, mark both ends of the allowed
        // length.
        QTest::newRow("four letters") << "abcd" << true;
        QTest::newRow("three letters") << "abc" << false;
        QTest::newRow("32 characters") << QString(32, QLatin1Char('a')) << true;
        QTest::newRow("33 characters") << QString(33, QLatin1Char('a')) << false;
        QTest::newRow("digits, underscore, hyphen") << "my_nas-01" << true;
        QTest::newRow("blanks around") << "  mynas \t" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blank") << "   " << false;
        QTest::newRow("inner blank") << "my nas" << false;
        // Nine letters would pass as an identifier, so localhost is excluded by name, whatever its
        // case.
        QTest::newRow("localhost") << "localhost" << false;
        QTest::newRow("localhost mixed case") << "LocalHost" << false;
        QTest::newRow("host with a dot") << "nas.local" << false;
        QTest::newRow("dotted IPv4") << "192.168.1.5" << false;
        QTest::newRow("port") << "mynas:5666" << false;
        // The part before the first slash decides, so the path neither counts toward the length
        // nor spoils the characters.
        QTest::newRow("path after the id") << "mynas/app/velorune" << true;
        QTest::newRow("primary relay host") << "mynas.relay-primary.test" << true;
        QTest::newRow("secondary relay URL") << "https://x.relay-secondary.test/app" << true;
        QTest::newRow("relay domain, slash, id") << "relay-primary.test/mynas" << true;
        // A relay domain inside the text is enough here; neither its position nor the blank before
        // it matters.
        QTest::newRow("relay domain anywhere") << "see relay-secondary.test" << true;
        QTest::newRow("http URL with an id host") << "http://mynas:5666/app/velorune" << true;
        QTest::newRow("https URL with a dotted host") << "https://nas.example.com" << false;
        QTest::newRow("http URL with an IPv4 host") << "http://192.168.1.5:8080" << false;
        QTest::newRow("http URL with localhost") << "http://localhost:8080" << false;
        QTest::newRow("scheme alone") << "http://" << false;
    }

    void recognisesIdentifiers()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(FnosConnectResolver::isFnosIdentifier(text), expected);
    }

    void extractsIdentifiers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        // URLs
        QTest::newRow("https host on the primary domain") << "https://mynas.relay-primary.test/app/velorune" << "mynas";
        // The host comes back in lower case, so different spellings of one address lead to the
        // same identifier.
        QTest::newRow("host in capitals") << "https://MyNas.Relay-Primary.test" << "mynas";
        // The labels check and ctest are left out although they have the form of a subdomain, and
        // check is long enough to be an identifier.
        QTest::newRow("relay label check") << "https://check.relay-primary.test" << kNone;
        QTest::newRow("relay label ctest") << "https://ctest.relay-primary.test/app" << kNone;
        QTest::newRow("https host on the secondary domain") << "https://mynas.relay-secondary.test" << "mynas";
        // When the host is the relay domain itself, the first part of the path is the identifier
        // and the rest is ignored.
        QTest::newRow("primary domain host, id in the path") << "https://relay-primary.test/mynas/app" << "mynas";
        QTest::newRow("secondary domain host, id in the path") << "https://relay-secondary.test/mynas" << "mynas";
        QTest::newRow("relay domain host without path") << "https://relay-primary.test" << kNone;
        // A lone slash gives an empty first part, which must count as no identifier and not as an
        // empty one.
        QTest::newRow("relay domain host with empty path") << "https://relay-primary.test/" << kNone;
        QTest::newRow("http URL with an id host") << "http://mynas:5666/app/velorune" << "mynas";
        QTest::newRow("URL with underscore and hyphen") << "http://my_nas-1:5666" << "my_nas-1";
        QTest::newRow("URL with a dotted host") << "https://nas.example.com/app" << kNone;
        QTest::newRow("URL with an IPv4 host") << "http://192.168.1.5:5666" << kNone;
        // Without a scheme
        QTest::newRow("relay domain, slash, id") << "relay-primary.test/mynas" << "mynas";
        QTest::newRow("secondary domain, slash, id, path") << "relay-secondary.test/mynas/app" << "mynas";
        QTest::newRow("relay domain and an empty part") << "relay-primary.test/" << kNone;
        QTest::newRow("primary relay host with path") << "mynas.relay-primary.test/app/velorune" << "mynas";
        QTest::newRow("primary relay host") << "mynas.relay-primary.test" << "mynas";
        QTest::newRow("secondary relay host") << "mynas.relay-secondary.test" << "mynas";
        // Nothing stands before the dot, so cutting off the domain leaves an empty label and no
        // identifier.
        QTest::newRow("domain without label") << ".relay-primary.test" << kNone;
        QTest::newRow("bare id") << "mynas" << "mynas";
        QTest::newRow("bare id with blanks") << "  mynas  " << "mynas";
        QTest::newRow("id with a path") << "mynas/app" << "mynas";
        QTest::newRow("empty") << "" << kNone;
        QTest::newRow("localhost") << "localhost" << kNone;
        QTest::newRow("host name with a dot") << "nas.local" << kNone;
        QTest::newRow("too short") << "abc" << kNone;
        QTest::newRow("dotted IPv4 with path") << "10.0.0.2/app" << kNone;
    }

    void extractsIdentifiers()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const std::optional<QString> id = FnosConnectResolver::extractFnosId(text);
        QCOMPARE(id.value_or(kNone), expected);
    }

    // A build or test without relay domains must not treat a trailing dot or
    // an empty host as a relay address.
    void emptyRelayDomainsMatchNothing()
    {
        // Covers the defaults from init() with blank ones for this test.
        const ScopedServerDefaults blank(ServerDefaults{});
        // With an empty domain, a test for a dot followed by the domain would look for a dot
        // alone: mynas. would match and give mynas.
        QVERIFY(!FnosConnectResolver::extractFnosId(QStringLiteral("mynas.")));
        // Likewise the domain followed by a slash would shrink to a slash, and /mynas would give
        // mynas.
        QVERIFY(!FnosConnectResolver::extractFnosId(QStringLiteral("/mynas")));
        // Any text contains the empty string, so a plain search for the domain would accept this
        // host name.
        QVERIFY(!FnosConnectResolver::isFnosIdentifier(QStringLiteral("nas.local")));
        // Identifiers that need no relay domain are still found, here as the host of a URL.
        QCOMPARE(FnosConnectResolver::extractFnosId(QStringLiteral("https://mynas/app")).value_or(kNone),
                 QStringLiteral("mynas"));
    }
};

#include "fnos_identifier_test.moc"
VELORUNE_TEST_CLASS(FnosIdentifierTest)
