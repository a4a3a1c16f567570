#include "doctor/sharing.h"

#include <gtest/gtest.h>

#include "doctor/history_picture.h"
#include "doctor/json_report.h"
#include "doctor/text_report.h"
#include "made_up_diagnosis.h"

namespace pelorus::doctor {
namespace {

using Settings = std::multimap<std::string, std::string>;

TEST(Masks, HideSecretsInEveryForm) {
    struct Row {
        const char *id, *auth, *subdomain, *text, *masked;
    };
    const Row rows[]{
        {"dev7", "a&b=", "smith", "Dev7 a&b= SMITH",
         "*ID_REMOVED* *AUTH_REMOVED* *SUBDOMAIN_REMOVED*"},
        {"", "a&b=/c+d e", "", "a&amp;b=/c+d e a%26b%3D%2fc%2bd+e a%26b=/c+d%20e.",
         "*AUTH_REMOVED* *AUTH_REMOVED* *AUTH_REMOVED*."},
        {"", "a&b=/c+d e", "", R"(a\u0026b=\/c+d e a%2526b=/c+d e a&#38;b=/c&#x2B;d e)",
         "*AUTH_REMOVED* *AUTH_REMOVED* *AUTH_REMOVED*"},
        {"", "a&b=/c d e", "",
         R"(a&amp;amp;b=/c d e a%26amp%3Bb%3d/c+d+e \"a\x26b=\\/c&nbsp;d e\")",
         R"(*AUTH_REMOVED* *AUTH_REMOVED* \"*AUTH_REMOVED*\")"},
        {"", "a&b=/c+d e", "", "cut a%26b=%... and a&amp;b%3D%2...",
         "cut *AUTH_REMOVED*... and *AUTH_REMOVED*..."},
        {"", "x%25y%zz", "", "x%25y%zz x%2525y%25zz", "*AUTH_REMOVED* *AUTH_REMOVED*"},
        {"77", "", "", "port 7711", "port 7711"},
        {" abc\r", "xabcx", "", "abc xabcx", "*ID_REMOVED* *AUTH_REMOVED*"},
        {"", "", "m\xC3\xBCller", "it is M??LLER m&#252;ller",
         "it is *SUBDOMAIN_REMOVED* *SUBDOMAIN_REMOVED*"},
        {"", "s3cretword", "", "cut at s3cre... and s3cretwor...",
         "cut at *AUTH_REMOVED*... and *AUTH_REMOVED*..."},
        {"", "s3cretword", "", "s3c... s3c", "s3c... s3c"},
        {"log", "relay", "gateway", "the gateway's log: logged (Relay), gateway.kavra.example",
         "the gateway's log: logged (Relay), *SUBDOMAIN_REMOVED*.kavra.example"},
        {"log", "relay", "home", "no answer from the service: relay, home <a>",
         "no answer from the service: *AUTH_REMOVED*, *SUBDOMAIN_REMOVED* <a>"},
        {"device", "", "web", "gateway maps port 80 to x (web), not this device's address",
         "gateway maps port 80 to x (*SUBDOMAIN_REMOVED*), not this device's address"}};
    for (const Row& row : rows) {
        const Settings settings{
            {"DEVICEID", row.id}, {"DEVICEAUTH", row.auth}, {"SUBDOMAIN", row.subdomain}};
        EXPECT_EQ(Masks{settings}.hide(row.text), row.masked);
    }
}

TEST(Masks, HideTheSecretsOfAnotherDevice) {
    // clang-format off
    const char* const rows[][2]{
        {"GET /rest/port_test/dev9?port=1&auth=s3cret&x=1", "GET /rest/port_test/*ID_REMOVED*?port=1&auth=*AUTH_REMOVED*&x=1"},
        {"/comm_status/dev9?auth=s3c...", "/comm_status/*ID_REMOVED*?auth=*AUTH_REMOVED*"},
        {"/local/port_forward?http_port=9091", "/local/port_forward?http_port=9091"},
        {"<resp_device_id>dev9</resp_device_id><status>", "<resp_device_id>*ID_REMOVED*</resp_device_id><status>"},
        {"Device ID 'dev9' is different than the Device ID of this unit 'dev8'.", "Device ID '*ID_REMOVED*' is different than the Device ID of this unit '*ID_REMOVED*'."},
        {"nas.devicedev9.kavra.example", "nas.device*ID_REMOVED*.kavra.example"},
        {"DEVICEAUTH=s3cret SUBDOMAIN=smith.kavra.example", "DEVICEAUTH=*AUTH_REMOVED* SUBDOMAIN=*SUBDOMAIN_REMOVED*"},
        {"auth=*AUTH_REMOVED* device*ID_REMOVED*.x", "auth=*AUTH_REMOVED* device*ID_REMOVED*.x"},
        {R"("device_id":"x7", deviceid%3Dx7 <id>x7</id>)", R"("device_id":"*ID_REMOVED*", deviceid%3D*ID_REMOVED* <id>*ID_REMOVED*</id>)"},
        {R"(Auth: x7 device_id = x7 \"auth\": \"x7\")", R"(Auth: *AUTH_REMOVED* device_id = *ID_REMOVED* \"auth\": \"*AUTH_REMOVED*")"},
        {"device-id=x7, devid: x7; auth%3Ds3cret%26b Authorization: Basic x7==", "device-id=*ID_REMOVED*, devid: *ID_REMOVED*; auth%3D*AUTH_REMOVED*%26b Authorization: *AUTH_REMOVED*"},
        {"/tmp/x/auth: need root, /rest/auth=x7", "/tmp/x/auth: need root, /rest/auth=*AUTH_REMOVED*"},
        {"AUTH: Received control message: AUTH_FAILED", "AUTH: Received control message: AUTH_FAILED"},
        {"the device is itself the router. This device.", "the device is itself the router. This device."}};
    // clang-format on
    for (const auto& [text, masked] : rows) EXPECT_EQ(Masks{Settings{}}.hide(text), masked);
}

TEST(Masks, HidePlacesForSharing) {
    // clang-format off
    const char* const rows[][2]{
        {"203.0.113.7:9091, 203.0.113.8, 203.0.113.7.", "address-1:9091, address-2, address-1."},
        {"10.0.0.1 172.31.0.1 192.168.1.1 169.254.1.1", "private-address-1 private-address-2 private-address-3 private-address-4"},
        {"100.64.3.9 100.128.0.1", "shared-address-1 address-1"},
        {"127.0.0.1 0.0.0.0 255.255.255.0 ::1 ::", "127.0.0.1 0.0.0.0 255.255.255.0 ::1 ::"},
        {"version 1.7.0-54, 1.2.3.4.5, 1.2.3.400", "version 1.7.0-54, 1.2.3.4.5, 1.2.3.400"},
        {"2001:db8::1 [2001:DB8::1]:80 fe80::1%eth0", "address-1 [address-1]:80 private-address-1%eth0"},
        {"::ffff:1.2.3.4 Router::map 12:07:31", "address-1 Router::map 12:07:31"},
        {"52:54:00:aB:cd:ef 52-54-00-AB-CD-EF 525400abcdef 525400123456", "mac-1 mac-1 mac-1 525400123456"},
        {"cut at 203.0.1... cut at cloud.kavra.ex... cut...", "cut at ... cut at ... cut..."},
        {"NAS NAS.Local nasty", "host-1 host-2 nasty"},
        {"on 2026-11-10 10:00 10.0.0.5, ANNAS-nas/relay1, m??llers/lan4", "on 2026-11-10 10:00 private-address-1, host-1/host-2, m??host-3/host-4"},
        {"cloud.kavra.example. *.kavra.example .kavra.example", "host-1. host-2 .host-3"},
        {"nas-device*ID_REMOVED*.kavra.example", "host-1"},
        {"7.113.0.203.in-addr.arpa", "host-1"},
        {"connect to 203.0.113.7 port 443, connect to ::1 port 443", "connect to address-1 port 443, connect to ::1 port 443"},
        {"[AF_INET6]2003:c9:1f2a:4b00:21a:4bff:fe12:3456:1194 [AF_INET6]2003::1:1194 2003::1", "[AF_INET6]address-1:1194 [AF_INET6]address-2:1194 address-2"},
        {"addr:2003:c9:1f2a:4b00:21a:4bff:fe12:3456 2003:c9:1f2a:4b00:21a:4bff:fe12:3456.443", "addr:address-1 address-1.443"},
        {"52:54:00:ab:cd:ef:443 ether:52:54:00:ab:cd:ef", "mac-1:443 ether:mac-1"},
        {"http://fritz-anna/login https://anna:p%40w@box/ ftp://localhost/ anna@box", "http://host-1/login https://user-1@host-2/ ftp://localhost/ user-2@host-2"},
        {"login?url=http%3A%2F%2F203.0.113.7%2F&from=http%3a%2f%2fmy-nas%2f", "login?url=http%3A%2F%2Faddress-1%2F&from=http%3a%2f%2fhost-1%2f"},
        {"[relay7] Inactivity timeout (--ping-restart)", "[host-1] Inactivity timeout (--ping-restart)"},
        {"CONNECT to box7: Failed to connect to box7:443 via proxy7:3128", "CONNECT to host-1: Failed to connect to host-1:443 via host-2:3128"},
        {"my-nas_lan eth0_my-nas my-n... na... '203... 2003...", "host-1_lan eth0_host-1 host-1... na... '... ..."},
        {"the port wanted for internal port 443 leads to Annas-MacBook", "the port wanted for internal port 443 leads to host-1"},
        {"gateway maps port 80 to Anna's PC (Anna (Mac) Schmidt), 443 to 192.168.1.5 (b), not this device's address", "gateway maps port 80 to host-1 (name-1), 443 to private-address-1 (name-2), not this device's address"},
        {"Failed to connect to box7 port 443 via proxy7 after 3 ms", "Failed to connect to host-1 port 443 via host-2 after 3 ms"},
        {"Couldn't connect to server", "Couldn't connect to server"},
        {"Failed to connect to longb...", "Failed to connect to host-1..."},
        {"Could not resolve host: box", "Could not resolve host: host-1"},
        {"RESOLVE: Cannot resolve host address: relay3:1194 (Name", "RESOLVE: Cannot resolve host address: host-1:1194 (Name"},
        {"SSL: certificate subject name 'My box' does not match target host name 'cloud'", "SSL: certificate subject name 'host-1' does not match target host name 'host-2'"},
        {"SSL: certificate subject name (box) does not match target hostname 'Box'", "SSL: certificate subject name (host-1) does not match target hostname 'host-1'"},
        {"subject name matches target host name 'cloud.kavra.exa...", "subject name matches target host name 'host-1..."},
        {"reset by peer in connection to box:443", "reset by peer in connection to host-1:443"},
        {"depth=0: C=DE, L=Jena, O=Anna GmbH, OU=IT, CN=Annas CA 1, emailAddress=a@b.de", "depth=0: C=DE, L=name-1, O=name-2, OU=name-3, CN=host-1, emailAddress=user-1@host-2"},
        {"VERIFY X509NAME ERROR: CN=relay7, must be relay8 (3 s ago)", "VERIFY X509NAME ERROR: CN=host-1, must be host-2 (3 s ago)"},
        {"the gateway maps port 80 to 192.168.1.5 (Alice's 10.0.0.1)", "the gateway maps port 80 to private-address-1 (name-1)"},
        {"the gateway maps port 80 to 192.168.1.5 (Alice's), not this", "the gateway maps port 80 to private-address-1 (name-1"},
        {R"(/home/alice/x.ini and /volume1/homes/b?b+1: C:\Users\Alice\x)", R"(/home/user-1/x.ini and /volume1/homes/user-2: C:\Users\user-1\x)"},
        {"annas.nas2:5000 annas.nas-2 TLSv1.3 x.bz2", "host-1:5000 host-2 TLSv1.3 x.bz2"},
        {"The gateway, its gateway.lan: resolve host: gateway", "The gateway, its host-1: resolve host: host-2"},
        {"log /srv/box/syslog.1.gz: need root", "log syslog.1.gz: need root"},
        {"/etc/pelorus/globalconfig.ini, messages-20261101.gz", "/etc/pelorus/globalconfig.ini, messages-20261101.gz"},
        {"nas.kavra.example.log user.log", "host-1 user.log"},
        {"LOCAL_... URLs: e.g. 2.5 s . :", "LOCAL_... URLs: e.g. 2.5 s . :"}};
    // clang-format on
    for (const auto& [text, masked] : rows) {
        const PlaceMasks places{{"nas", "my-nas", "gateway", "localhost", "", "10.0.0.5",
                                 "annas-nas/relay1", "m\xC3\xBCllers/lan4", "11.lan", "[2026"},
                                {"/srv/box/syslog.1.gz", "-"}};
        EXPECT_EQ((Masks{Settings{}, places}.hide(text)), masked);
    }
}

TEST(Masks, ASecretWithinAPlaceLeavesNothingOfIt) {
    const char* const rows[][3]{{"nas", "annas-nas of anna", "host-1 of anna"},
                                {"0815", "2003:c9::815:0815", "address-1"},
                                {"113", "203.0.113.7 113", "address-1 *ID_REMOVED*"},
                                {"key/ab.cd+e", "is key/ab.cd+e", "is *ID_REMOVED*"},
                                {"host", "annas-nas", "host-1"}};
    for (const auto& [id, text, masked] : rows) {
        const PlaceMasks places{{"annas-nas"}};
        EXPECT_EQ((Masks{{{"DEVICEID", id}}, places}.hide(text)), masked);
    }
}

TEST(Masks, NothingIsLeftInAnyOutput) {
    const std::string secret = "q\"<&z";
    const std::string text = "x" + secret + " on 203.0.113.9 at cloud.kavra.example";
    Diagnosis diagnosis = relayed();
    diagnosis.reach = Reach::DIRECT;
    diagnosis.address = diagnosis.ports = diagnosis.daemon.options = text;
    diagnosis.before = Period{Reach::DIRECT, diagnosis.now, text, text};
    diagnosis.causes.front().proofs.front().text = text;
    diagnosis.checks.front().text = diagnosis.history.front().cause = text;
    diagnosis.history.front().address = text;
    diagnosis.untold = {text};
    Masks{{{"DEVICEAUTH", secret}}, PlaceMasks{{}}}.hideIn(diagnosis);
    for (const std::string& output :
         {textReport(diagnosis, {}), jsonReport(diagnosis), historyPicture(diagnosis)}) {
        for (const char* part : {"q\"", "q\\\"", "&z", "&amp;z", "203.0.113", "kavra"}) {
            EXPECT_EQ(output.find(part), std::string::npos) << part << " in " << output;
        }
        EXPECT_NE(output.find("*AUTH_REMOVED*"), std::string::npos);
    }
}

}  // namespace
}  // namespace pelorus::doctor
