// What the probes read: URLs, routes, certificates, programs' output.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "doctor/certificate_verdict.h"
#include "doctor/disk_probe.h"
#include "doctor/interfaces.h"
#include "doctor/names_probe.h"
#include "doctor/question_probe.h"
#include "doctor/start_command.h"
#include "doctor/url_host.h"
#include "doctor/web_probe.h"

namespace pelorus::doctor {

namespace {

std::vector<Sign> signsOf(const Findings& findings) {
    std::vector<Sign> signs;
    for (const auto& seen : findings.signs()) signs.push_back(seen.sign);
    return signs;
}

// Nothing without a sign, or with several.
std::optional<Sign> onlySign(const Findings& findings) {
    const std::vector<Sign> signs = signsOf(findings);
    return signs.size() == 1 ? std::optional{signs.front()} : std::nullopt;
}

std::string hostText(const std::string& url) {
    const auto found = hostOfUrl(url);
    return found ? found->host + " " + std::to_string(found->port) : "";
}

TEST(HostOfUrl, IsRead) {
    const std::pair<const char*, const char*> rows[] = {
        {"http://127.0.0.1:80/local", "127.0.0.1 80"},
        {"HTTPS://host/x:9", "host 443"},
        {"http://192.168.1.1:5000", "192.168.1.1 5000"},
        {"http://user:word@host:81/", "host 81"},
        {"http://[fe80::1]:82/", "fe80::1 82"},
        {"http://[::1]", "::1 80"},
        {"http://host:/", "host 80"},
        {"http://host:0/", ""},
        {"http://host:65536/", ""},
        {"http://host:x/", ""},
        {"http://[fe80::1/", ""},
        {"http://", ""},
        {"ftp://host/", ""},
        {"host", ""},
        {"", ""},
    };
    for (const auto& [url, host] : rows) EXPECT_EQ(hostText(url), host) << url;
}

TEST(ServiceHost, IsWhatTheDaemonTakes) {
    const std::pair<const char*, const char*> rows[] = {
        {"https://cloud.kavra.example", "cloud.kavra.example"},
        {"any//cloud:8443/path", "cloud:8443/path"},
        {"https://a", ""},
        {"https://ab", "ab"},
        {"cloud.kavra.example", ""},
        {"https:/", ""},
        {"", ""},
    };
    for (const auto& [url, host] : rows) EXPECT_EQ(serviceHost(url), host) << url;
    EXPECT_EQ(serviceName("https://anna:word@annas-box:8443/path"), "annas-box");
}

TEST(DomainOfNames, StartsAtTheFirstDot) {
    EXPECT_EQ(domainOfNames("https://cloud.kavra.test"), ".kavra.test");
    EXPECT_EQ(domainOfNames("https://cloud"), ".kavra.example");
}

TEST(DefaultRoute, IsTheOneOfLeastMetric) {
    const std::string head =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    const std::string lan = "eth0\t004DA8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
    const std::string slow = "wlan0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n";
    const std::string fast = "eth0\t00000000\t014DA8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
    const std::string down = "eth1\t00000000\t014DA8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n";
    const std::string half = "tun0\t00000000\t014DA8C0\t0003\t0\t0\t0\t00000080\t0\t0\t0\n";
    const std::string refused = "*\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0\n";
    EXPECT_FALSE(readDefaultRoute(head + lan + down + half + refused + "rubbish\n"));
    const auto best = readDefaultRoute(head + lan + slow + fast);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->interface, "eth0");
    EXPECT_EQ(best->gateway, "192.168.77.1");
}

TEST(LanHost, HasTheAddressesOfOneHardwareAddress) {
    const std::string table =
        "IP address       HW type     Flags       HW address            Mask     Device\n"
        "192.168.1.1      0x1         0x2         02:00:00:00:77:01     *        eth0\n"
        "192.168.1.2      0x1         0x2         02:00:00:00:77:02     *        eth0\n"
        "192.168.1.254    0x1         0x2         02:00:00:00:77:01     *        eth0\n"
        "192.168.1.3      0x1         0x0         00:00:00:00:00:00     *        eth0\n"
        "192.168.1.4      0x1         0x0         00:00:00:00:00:00     *        eth0\n"
        "192.168.1.2      0x1         0x0         00:00:00:00:00:00     *        eth1\n"
        "192.168.1.7      0x1         0x2         02:00:00:00:77:01     *        eth1\n";
    const struct {
        const char* interface;
        std::string address;
        std::vector<std::string> others;
        bool isSilent;
    } rows[]{{"eth0", "192.168.1.1", {"192.168.1.254"}, false},
             {"eth0", "192.168.1.2", {}, false},
             {"eth1", "192.168.1.2", {}, true},
             {"eth0", "192.168.1.3", {}, true},
             {"eth0", "192.168.1.9", {}, false}};
    for (const auto& row : rows) {
        std::vector<std::string> all{row.address};
        all.insert(all.end(), row.others.begin(), row.others.end());
        const LanHost host = readLanHost(table, {row.interface, row.address});
        EXPECT_EQ(host.addresses, all);
        EXPECT_EQ(host.isSilent, row.isSilent) << row.interface << " " << row.address;
    }
}

struct Network {
    std::vector<Interface> all;
    bool hasRoute;
    std::vector<Sign> signs;
};

TEST(Network, IsJudgedByItsFirstLack) {
    const Interface down{"eth0", false, false, {"192.168.1.5"}};
    const Interface bare{"eth0", true, false, {"169.254.3.4"}};
    const Interface good{"eth0", true, false, {"192.168.1.5"}};
    const Interface tunnel{"tun0", true, true, {"10.8.0.6"}};
    const Network rows[] = {
        {{}, false, {Sign::NO_INTERFACE_UP}},
        {{down}, true, {Sign::NO_INTERFACE_UP}},
        {{down, tunnel}, true, {Sign::NO_INTERFACE_UP}},
        {{bare}, true, {Sign::NO_ADDRESS}},
        {{good}, false, {Sign::HAS_ADDRESS, Sign::NO_DEFAULT_ROUTE}},
        {{bare, good}, true, {Sign::HAS_ADDRESS}},
        {{good, tunnel}, true, {Sign::HAS_ADDRESS}},
    };
    for (const Network& row : rows) {
        Findings findings;
        judgeNetwork(
            row.all,
            row.hasRoute ? std::optional{DefaultRoute{"eth0", "192.168.1.1"}} : std::nullopt,
            findings);
        EXPECT_EQ(signsOf(findings), row.signs) << &row - rows;
    }
}

TEST(Tunnel, IsMissedWhileItsClientIsUp) {
    const Interface lan{"eth0", true, false, {}};
    const Interface down{"tun0", false, true, {}};
    const Interface up{"tap0", true, true, {}};
    const std::pair<std::vector<Interface>, bool> rows[] = {
        {{lan, down}, true}, {{down, up}, false}, {{}, true}};
    for (const auto& [all, isMissed] : rows) {
        Findings findings;
        judgeMissingTunnel(all, findings);
        EXPECT_EQ(!findings.checks().empty(), isMissed);
        EXPECT_EQ(findings.has(Sign::NO_TUNNEL_INTERFACE), isMissed);
    }
}

// The service tests the HTTP port only.
TEST(WebServer, IsSilentWhereTheServiceTestsIt) {
    const struct {
        const char *http, *https;  // why there is no connection
        std::vector<Sign> signs;
        const char* check;
    } rows[]{
        {"", "", {}, "web server listens on 80 and 443"},
        {"", "refused", {}, "web server: port 443 of 192.168.1.5: refused"},
        {"refused", "", {Sign::WEB_SERVER_SILENT}, "web server: port 80 of 192.168.1.5: refused"},
        {"refused",
         "no answer",
         {Sign::WEB_SERVER_SILENT, Sign::NO_WEB_SERVER},
         "web server: port 80 of 192.168.1.5: refused, port 443 of 192.168.1.5: no answer"}};
    for (const auto& row : rows) {
        Findings findings;
        judgeWebServer("192.168.1.5", {80, row.http}, {443, row.https}, findings);
        EXPECT_EQ(signsOf(findings), row.signs);
        ASSERT_EQ(findings.checks().size(), 1U);
        EXPECT_EQ(findings.checks()[0].text, row.check);
    }
}

TEST(CertificateFault, IsNamedInPlainWords) {
    const std::pair<const char*, const char*> rows[] = {
        {"SSL certificate problem: certificate has expired", "has expired"},
        {"SSL certificate problem: certificate is not yet valid", "is not valid yet"},
        {"server certificate verification failed. CAfile: /etc/ssl/certs/ca-certificates.crt",
         "is from an unknown authority"},
        {"SSL certificate problem: unable to get local issuer certificate",
         "is from an unknown authority"},
        {"SSL certificate problem: self-signed certificate in certificate chain", "is self-signed"},
        {"SSL: no alternative certificate subject name matches target host name 'a'",
         "is for another name"},
        {"", "cannot be verified"},
    };
    for (const auto& [message, words] : rows) EXPECT_EQ(certificateFault(message), words);
}

TEST(ClockFault, NeedsEvidence) {
    constexpr std::time_t kNow = 1763769600;  // 2025-11-22
    constexpr std::time_t kDay = 24L * 3600;
    EXPECT_FALSE(clockFault(kNow, {}));
    EXPECT_FALSE(clockFault(kNow, {kNow + kDay, kNow + 2 * kDay}));
    EXPECT_FALSE(clockFault(kNow, {{}, kNow}));
    EXPECT_EQ(clockFault(kNow, {kNow + 365 * kDay, {}}),
              "this device says 2025-11-22, the service says 2026-11-22");
    EXPECT_EQ(clockFault(kNow, {kNow - 2 * kDay, {}}),
              "this device says 2025-11-22, the service says 2025-11-20");
    EXPECT_EQ(clockFault(kNow, {{}, kNow + kDay}),
              "this device says 2025-11-22, the service's certificate is of 2025-11-23");
    constexpr std::time_t kHour = 3600;
    EXPECT_FALSE(clockFault(kNow, {kNow + 6 * kHour, kNow + 7 * kHour, {}}));
    EXPECT_EQ(clockFault(kNow, {kNow + 6 * kHour, kNow + kHour, {}}),
              "this device says 2025-11-22 00:00 UTC, the service says 2025-11-22 06:00 UTC");
    EXPECT_TRUE(clockFault(kNow, {kNow - 6 * kHour, kNow - kDay, kNow - kHour}));
}

TEST(DiskState, IsWhatHdparmSays) {
    EXPECT_EQ(readDiskState("\n/dev/sda:\n drive state is:  standby\n"), DiskState::STANDBY);
    EXPECT_EQ(readDiskState("\n/dev/sda:\n drive state is:  active/idle\n"), DiskState::ACTIVE);
    EXPECT_EQ(readDiskState(" drive state is:  unknown\n"), DiskState::UNKNOWN);
    EXPECT_EQ(readDiskState(""), DiskState::UNKNOWN);
}

TEST(DiskState, MustBeKnownBeforeTheDiskIsTouched) {
    Evidence used;
    used.add(Sign::DISK_IN_USE, Source::NOW, "");
    const struct {
        DiskState state{};
        Evidence evidence{};
        bool mayBeTouched{};
    } rows[] = {
        {DiskState::ACTIVE, {}, true},
        {DiskState::UNKNOWN, used, true},
        {DiskState::UNKNOWN, {}, false},
        {DiskState::STANDBY, used, false},
    };
    for (const auto& [state, evidence, mayBeTouched] : rows) {
        EXPECT_EQ(diskObstacle(state, evidence).empty(), mayBeTouched);
    }
}

TEST(PortTest, IsJudgedByTheAnswer) {
    const std::string ours = "<req_device_id>a</req_device_id><resp_device_id>a</resp_device_id>";
    const std::string other = "<req_device_id>a</req_device_id><resp_device_id>b</resp_device_id>";
    const std::string success = "<status>Success</status>";
    const std::string failure = "<status>failure</status>";
    const std::pair<std::string, std::optional<Sign>> rows[] = {
        {success + ours, Sign::PORT_TEST_PASSES},
        {"Success" + ours, Sign::PORT_TEST_PASSES},
        {success, Sign::OTHER_DEVICE_ANSWERS},
        {success + other, Sign::OTHER_DEVICE_ANSWERS},
        {failure + other, Sign::OTHER_DEVICE_ANSWERS},
        {failure + "<req_device_id>a</req_device_id>", Sign::PORT_TEST_FAILS},
        {failure + ours, Sign::PORT_TEST_FAILS},
        {"<html>Success</html>", {}},
        {"busy", {}},
        {"", {}},
    };
    for (const auto& [answer, sign] : rows) {
        Findings findings;
        judgePortTest(answer, "9091", findings);
        EXPECT_EQ(onlySign(findings), sign) << answer;
        EXPECT_EQ(findings.checks().size(), 1U) << answer;
    }
}

TEST(RelayInOutput, IsTheLastOne) {
    const std::string line = "Sun [relay] Peer Connection Initiated with [AF_INET]";
    EXPECT_EQ(relayInOutput(line + "44.128.0.1:1194\n"), "44.128.0.1");
    EXPECT_EQ(relayInOutput(line + "44.128.0.1:1194\n" + line + "44.128.0.2:1194"), "44.128.0.2");
    EXPECT_EQ(relayInOutput(line + "999.1.1.1:1\n"), "");
    EXPECT_EQ(relayInOutput(line), "");
    EXPECT_EQ(relayInOutput(""), "");
}

TEST(RelayClient, IsNamedByTheStartCommand) {
    const std::pair<const char*, const char*> rows[] = {
        {"env -u X openvpn --config client.conf --writepid openvpn.pid > openvpn.out 2>&1 &",
         "openvpn"},
        {"/opt/bin/openvpn --config c", "/opt/bin/openvpn"},
        {"bin/openvpn --config c", "/etc/vpn/bin/openvpn"},
        {"/opt/start-relay -d", "/opt/start-relay"},
        {"cd /etc/openvpn && openvpn --config \"a; b\" &>out", "openvpn"},
        {"mkdir -p /run/openvpn; exec /sbin/openvpn2.4 c", "/sbin/openvpn2.4"},
        {"LD_LIBRARY_PATH=/usr/lib/openvpn /usr/sbin/openvpn", "/usr/sbin/openvpn"},
        {"echo start >> starts; env A=1 nohup openvpn", "openvpn"},
        {"pidof openvpn||openvpn", "openvpn"},
        // Not clear.
        {"", ""},
        {"cd /opt/vpn && ./sbin/openvpn", ""},
        {"PATH=/opt/bin:$PATH openvpn", ""},
        {"sh ./start_relay openvpn", ""},
        {"sh /opt/start-relay", ""},
        {"start-relay", ""},
        {"/bin/sh -c \"openvpn c\"", ""},
        {"$DIR/openvpn", ""},
        {"env -C /opt bin/openvpn", ""},
        {"test -x /a/openvpn && /a/openvpn || openvpn", ""},
        {"/bin/mkdir /run/x; /opt/relay", ""},
    };
    for (const auto& [command, client] : rows) {
        EXPECT_EQ(relayClientOf(command, "/etc/vpn").value_or(""), client) << command;
    }
}

TEST(PublicNames, MustAllLeadToOnePlace) {
    struct Row {
        std::vector<std::string> addresses;
        const char* expected;
        std::optional<Sign> sign;
    };
    const Row rows[] = {
        {{"44.128.0.20", "44.128.0.20"}, "44.128.0.20", Sign::NAMES_RIGHT},
        {{"44.128.0.20", "44.128.0.20"}, "", {}},
        {{"44.128.0.20", "44.128.0.21"}, "", Sign::NAMES_UNRESOLVED},
        {{"44.128.0.20", "44.128.0.20"}, "44.128.0.1", Sign::NAMES_LEAD_ELSEWHERE},
        {{"44.128.0.20", ""}, "44.128.0.20", Sign::NAMES_UNRESOLVED},
    };
    for (const Row& row : rows) {
        Findings findings;
        judgeNames(row.addresses, row.expected, false, findings);
        EXPECT_EQ(onlySign(findings), row.sign) << &row - rows;
    }
}

}  // namespace

}  // namespace pelorus::doctor
