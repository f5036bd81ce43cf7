// The choice of the address the other device calls back, from an injected
// interface listing (nothing here looks at the machine's real interfaces).

#include "core/network/lan_ipv4_address.h"
#include "core/util/errors.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;

namespace {

using Listing = QList<LocalIpv4Address>;

// Without a separate human-readable name both names are the same, as on systems that have just
// one. The rows that tell the two apart pass the third argument.
LocalIpv4Address entry(const QString& name, const QString& address, const QString& humanName = {})
{
    return LocalIpv4Address{name, humanName.isEmpty() ? name : humanName, QHostAddress(address)};
}

} // namespace

// Lets QTest carry a Listing in a data column. It specialises a Qt template, so it has to stand
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Listing)

class LanIpv4AddressTest : public QObject {
    Q_OBJECT

private slots:
    void findLocalLanIpPicksTheBestAddress_data()
    {
        QTest::addColumn<Listing>("listing");
        QTest::addColumn<QString>("chosen");

        QTest::newRow("WSL switch is skipped by its name")
            << Listing{entry("vEthernet (WSL)", "172.20.0.1"), entry("Ethernet", "192.168.1.5")} << "192.168.1.5";
        // Loopback comes first in the listing and still loses, so it is a fallback rather than an
        // equal candidate.
        QTest::newRow("loopback counts, after private ones")
            << Listing{entry("lo", "127.0.0.1"), entry("eth0", "10.0.0.2")} << "10.0.0.2";
        QTest::newRow("loopback alone") << Listing{entry("lo", "127.0.0.1")} << "127.0.0.1";
        QTest::newRow("192.168 before 172 before 10")
            << Listing{entry("eth0", "10.0.0.2"), entry("eth1", "172.16.4.4"), entry("eth2", "192.168.0.9")}
            << "192.168.0.9";
        QTest::newRow("172 before 10") << Listing{entry("eth0", "10.0.0.2"), entry("eth1", "172.31.0.1")}
                                       << "172.31.0.1";
        QTest::newRow("ties keep listing order")
            << Listing{entry("eth0", "192.168.7.7"), entry("wlan0", "192.168.1.2")} << "192.168.7.7";
        QTest::newRow("private beats public listed first")
            << Listing{entry("eth0", "198.51.100.1"), entry("wlan0", "10.1.2.3")} << "10.1.2.3";
        QTest::newRow("172.32 is not private, so 10 wins")
            << Listing{entry("eth0", "172.32.0.1"), entry("eth1", "10.9.9.9")} << "10.9.9.9";
        // The 192.168 address would win if it were considered, so the result proves that a match
        // on the human-readable name is enough.
        QTest::newRow("skipped by the human-readable name only")
            << Listing{entry("{5A1F-GUID}", "192.168.56.1", "vEthernet (Default Switch)"), entry("en0", "10.0.0.8")}
            << "10.0.0.8";
        QTest::newRow("skipped by the system name only")
            << Listing{entry("veth0abc", "192.168.9.1", "Container link"), entry("en0", "10.0.0.8")} << "10.0.0.8";
        // The skipped entries hold 192.168 addresses, which outrank 10.20.30.40. If a single
        // prefix were no longer recognised, its address would be chosen and the row would fail.
        // "TAP-Windows" covers upper case and "  llw0" the leading spaces.
        QTest::newRow("every skipped prefix, any case, after trimming")
            << Listing{entry("tun0", "192.168.10.1"), entry("TAP-Windows", "192.168.10.2"),
                       entry("utun3", "192.168.10.3"), entry("ppp0", "192.168.10.4"), entry("wg0", "192.168.10.5"),
                       entry("Tailscale", "192.168.10.6"), entry("docker0", "192.168.10.7"),
                       entry("veth12ab", "192.168.10.8"), entry("br-1234", "192.168.10.9"),
                       entry("vmnet8", "192.168.10.10"), entry("vboxnet0", "192.168.10.11"),
                       entry("virbr0", "192.168.10.12"), entry("ztabcdef", "192.168.10.13"),
                       entry("Clash", "192.168.10.14"), entry("sing-box", "192.168.10.15"),
                       entry("awdl0", "192.168.10.16"), entry("  llw0", "192.168.10.17"),
                       entry("enp3s0", "10.20.30.40")}
            << "10.20.30.40";
        // An empty name matches no skipped prefix, so it is no reason to drop the address.
        QTest::newRow("a nameless interface is kept") << Listing{entry("", "192.168.3.3")} << "192.168.3.3";
    }
    void findLocalLanIpPicksTheBestAddress()
    {
        QFETCH(Listing, listing);
        QFETCH(QString, chosen);
        QCOMPARE(findLocalLanIp([listing] { return listing; }), chosen);
    }

    // The authorising side sends only to a private or loopback address, so
    // nothing else is ever advertised.
    void findLocalLanIpFailsWithoutAUsableAddress_data()
    {
        QTest::addColumn<Listing>("listing");
        // Tells the two reasons for failure apart. It is true when an interface passed the name
        // filter but its address is neither private nor loopback, and false when nothing was left
        // after that filter.
        QTest::addColumn<bool>("onlyOthers");
        QTest::newRow("nothing listed") << Listing{} << false;
        QTest::newRow("only virtual interfaces")
            << Listing{entry("docker0", "172.17.0.1"), entry("tun0", "10.8.0.2")} << false;
        QTest::newRow("only a public address")
            << Listing{entry("vEthernet (WSL)", "172.20.0.1"), entry("Ethernet", "203.0.113.9")} << true;
        QTest::newRow("only a shared address (100.64/10)") << Listing{entry("eth0", "100.64.0.7")} << true;
        QTest::newRow("172.32 and a public one") << Listing{entry("eth0", "172.32.0.1"), entry("eth1", "8.8.4.4")}
                                                 << true;
    }
    void findLocalLanIpFailsWithoutAUsableAddress()
    {
        QFETCH(Listing, listing);
        QFETCH(bool, onlyOthers);
        try {
            findLocalLanIp([listing] { return listing; });
            // Reached only if no exception was thrown. Another exception type is not caught here
            // and fails the test as well.
            QFAIL("an address was found");
        } catch (const NoLanIpv4Address& error) {
            QCOMPARE(error.onlyOthers(), onlyOthers);
            // The fixed text belongs to the case with no candidates, so it isn't expected when
            // other addresses were found.
            if (!onlyOthers)
                QCOMPARE(error.message(), QStringLiteral("未找到可用的局域网 IPv4 地址。"));
        }
    }

    void isPrivateIpv4_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("isPrivate");
        QTest::newRow("10/8") << "10.255.0.1" << true;
        QTest::newRow("192.168/16") << "192.168.0.1" << true;
        QTest::newRow("192.169") << "192.169.0.1" << false;
        // The four 172 rows sit on both sides of the range limits: 16 and 31 are inside, 15 and 32
        // outside.
        QTest::newRow("172.16") << "172.16.0.1" << true;
        QTest::newRow("172.31") << "172.31.255.255" << true;
        QTest::newRow("172.15") << "172.15.0.1" << false;
        QTest::newRow("172.32") << "172.32.0.1" << false;
        QTest::newRow("public") << "8.8.8.8" << false;
        // Loopback is not private here, so findLocalLanIp() has to accept it separately.
        QTest::newRow("loopback") << "127.0.0.1" << false;
        QTest::newRow("three parts") << "10.0.1" << false;
        QTest::newRow("not numbers") << "ten.0.0.1" << false;
        // Four parts are required, but just the first two are read as numbers. So "10.0.x.y"
        // passes while "10.0.1" does not; this is a range check, not a validation of the address.
        QTest::newRow("last parts unread") << "10.0.x.y" << true;
        QTest::newRow("empty") << "" << false;
    }
    void isPrivateIpv4()
    {
        QFETCH(QString, address);
        QFETCH(bool, isPrivate);
        // The qualification is needed because this slot has the same name and would hide the free
        // function.
        QCOMPARE(velorune::isPrivateIpv4(address), isPrivate);
    }

    void ipv4LanRank_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("rank");
        QTest::newRow("192.168") << "192.168.1.1" << 0;
        // 172.40 lies outside the private range and still gets rank 1: the rank looks at the
        // leading part alone and relies on the caller to filter first.
        QTest::newRow("172") << "172.40.0.1" << 1;
        QTest::newRow("10") << "10.0.0.1" << 2;
        QTest::newRow("100 is not 10.") << "100.64.0.1" << 3;
        QTest::newRow("public") << "203.0.113.1" << 3;
    }
    void ipv4LanRank()
    {
        QFETCH(QString, address);
        QFETCH(int, rank);
        QCOMPARE(velorune::ipv4LanRank(address), rank);
    }
};

VELORUNE_TEST_CLASS(LanIpv4AddressTest)

#include "lan_ipv4_address_test.moc"
