#include "net/macaddr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "diag/uexception.h"
#include "host/hostdesc.h"
#include "platform/iphelper.h"
#include "testing/log_capture.h"

namespace {

tmacaddr mac(const char* text) {
    tmacaddr m = tmacaddr::zero();
    m.parse(text);
    return m;
}

// A host whose adapter list is data the test sets.
struct fake_host {
    static inline std::vector<iphelper::adapter> adapters;
    static inline DWORD status = ERROR_SUCCESS;
    static DWORD source(std::vector<iphelper::adapter>& out) {
        out = adapters;
        return status;
    }
    fake_host() { old = iphelper::set_adapter_source(&source); }
    ~fake_host() {
        iphelper::set_adapter_source(old);
        adapters.clear();
        status = ERROR_SUCCESS;
    }
    static iphelper::adapter nic(int i) {
        iphelper::adapter a;
        a.name = "vEthernet (switch " + std::to_string(i) + ")";
        a.address = {0x00, 0x15, 0x5D, 0x01, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        a.index = static_cast<uint32_t>(i + 1);
        return a;
    }
    iphelper::adapter_source old;
};

TEST(Tmacaddr, TextFormParsesBackInEitherCase) {
    tmacaddr m = mac("0a:1B:fc:00:9:ff");
    EXPECT_EQ(m.tostring().to_std_string(), "0A:1B:FC:00:09:FF");
    EXPECT_EQ(mac(m.tostring().c_str()), m);
    EXPECT_EQ(mac("0000000001:2:3:4:5:6").tostring().to_std_string(), "01:02:03:04:05:06");
    EXPECT_TRUE(mac("").isnull());
    EXPECT_EQ(tmacaddr::zero().tostring().to_std_string(), "00:00:00:00:00:00");

    for (const char* bad : {"1:2:3:4:5", "1:2:3:4:5:6:7", "1:2:3:1G2:5:6", "1:2:3:100:5:6", "1:2:3:4:5:-6",
                            "1:2:3:4:5: 6", "112233445566", "1:2:3:4:5:FFFFFFFFFFFFFFFFFFFF"}) {
        tmacaddr keep = mac("01:02:03:04:05:06");
        try {
            keep.parse(bad);
            ADD_FAILURE() << bad << " parsed";
        } catch (const server_exception& e) {
            EXPECT_EQ(e.code(), 3u) << bad;
        }
        EXPECT_EQ(keep.tostring().to_std_string(), "01:02:03:04:05:06") << bad;
    }
}

TEST(Tmacaddr, ValueOperations) {
    EXPECT_EQ(mac("00:11:22:33:44:55").hash(), 0x11u);
    EXPECT_EQ(mac("FF:FF:FF:FF:FF:FE").hash(), 0x01u);
    EXPECT_LT(mac("FF:FF:FF:FF:FF:FF").hash(), 256u);
    EXPECT_TRUE(mac("00:00:00:00:00:01") < mac("01:00:00:00:00:00"));
    EXPECT_FALSE(mac("01:00:00:00:00:00") < mac("00:00:00:00:00:01"));
    EXPECT_FALSE(mac("01:00:00:00:00:00") < mac("01:00:00:00:00:00"));
    EXPECT_TRUE(mac("7F:00:00:00:00:00") < mac("80:00:00:00:00:00"));  // unsigned bytes

    tmacaddr dirty = mac("00:11:22:33:44:55");
    dirty.spare = 0xBEEF;
    tmacaddr copy(dirty);
    EXPECT_EQ(copy.spare, 0);
    EXPECT_EQ(copy, dirty);
    tmacaddr assigned = tmacaddr::zero();
    assigned = dirty;
    EXPECT_EQ(assigned.spare, 0);
    EXPECT_TRUE(dirty.clear().isnull());
    EXPECT_EQ(dirty.spare, 0);

    // The stored form: six address bytes, then the spare word as two zero bytes.
    uint8_t b[8];
    mac("00:11:22:33:44:55").to_bytes(b);
    const uint8_t golden[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(b, b + 8), std::vector<uint8_t>(golden, golden + 8));
    const uint8_t in[8] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x12, 0x34};
    tmacaddr back = tmacaddr::from_bytes(in);
    EXPECT_EQ(back.tostring().to_std_string(), "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(back.spare, 0);
}

// A Hyper-V host with many virtual switches lists more adapters than a first buffer of 16 records
// holds: the whole list is read and the first adapter's address taken.
TEST(Tmacaddr, FirstAdapterOfALongList) {
    for (int count : {1, 16, 17, 40, 300}) {
        fake_host host;
        for (int i = 0; i < count; ++i) fake_host::adapters.push_back(fake_host::nic(i + 7));
        log_capture log;
        tmacaddr m;
        EXPECT_EQ(m.tostring().to_std_string(), "00:15:5D:01:00:07") << count;
        EXPECT_EQ(log.count("INTERNAL ERROR"), 0) << count;
    }
}

TEST(Tmacaddr, FailedQueryGivesTheZeroAddress) {
    {
        fake_host host;  // no adapters
        log_capture log;
        tmacaddr m;
        EXPECT_TRUE(m.isnull());
        EXPECT_EQ(log.count("dwStatus == 0L"), 1);
        EXPECT_EQ(log.count("tmacaddr::tmacaddr() Could not retrieve Mac Address, return error=232, errmsg=code 232"), 1);
    }
    {
        fake_host host;
        fake_host::adapters.push_back(fake_host::nic(1));
        fake_host::status = ERROR_ACCESS_DENIED;
        log_capture log;
        tmacaddr m;
        EXPECT_TRUE(m.isnull());
        EXPECT_EQ(log.count("return error=5"), 1);
    }
}

TEST(Iphelper, BufferTooSmallNamesTheSizeAndWritesNothing) {
    fake_host host;
    for (int i = 0; i < 3; ++i) fake_host::adapters.push_back(fake_host::nic(i));
    std::vector<IP_ADAPTER_INFO> two(2);
    two[0].AdapterName[0] = 'x';
    ULONG size = static_cast<ULONG>(2 * sizeof(IP_ADAPTER_INFO));
    EXPECT_EQ(GetAdaptersInfo(two.data(), &size), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(size, 3 * sizeof(IP_ADAPTER_INFO));
    EXPECT_EQ(two[0].AdapterName[0], 'x');
    EXPECT_EQ(GetAdaptersInfo(two.data(), nullptr), ERROR_INVALID_PARAMETER);

    std::vector<IP_ADAPTER_INFO> three(3);
    ASSERT_EQ(GetAdaptersInfo(three.data(), &size), ERROR_SUCCESS);
    int n = 0;
    for (IP_ADAPTER_INFO* a = three.data(); a != nullptr; a = a->Next, ++n) {
        EXPECT_EQ(a->AddressLength, 6u);
        EXPECT_EQ(a->Address[5], n);
        EXPECT_EQ(std::string(a->AdapterName), fake_host::adapters[n].name);
    }
    EXPECT_EQ(n, 3);
}

// A simulated host lists its adapters in host.xml; the first one gives the address.
TEST(Tmacaddr, SimulatedHostListsItsAdapters) {
    struct host_scope {
        explicit host_scope(const std::string& xml) {
            std::string error;
            auto d = host::parse(xml, "/tmp/qv-macaddr-host", error);
            EXPECT_TRUE(d) << error;
            host::set_current(d);
        }
        ~host_scope() { host::set_current(nullptr); }
    };
    {
        host_scope h(
            "<host name=\"HV1\"><adapters>"
            "<adapter name=\"vEthernet (External)\" mac=\"00-15-5D-0A-0B-0C\" index=\"7\" type=\"6\"/>"
            "<adapter name=\"Ethernet\" description=\"Intel NIC\" mac=\"00:15:5d:00:00:01\"/>"
            "</adapters></host>");
        log_capture log;
        EXPECT_EQ(tmacaddr().tostring().to_std_string(), "00:15:5D:0A:0B:0C");
        std::vector<IP_ADAPTER_INFO> two(2);
        ULONG size = static_cast<ULONG>(2 * sizeof(IP_ADAPTER_INFO));
        ASSERT_EQ(GetAdaptersInfo(two.data(), &size), ERROR_SUCCESS);
        EXPECT_EQ(two[0].Index, 7u);
        EXPECT_EQ(two[0].Next, &two[1]);
        EXPECT_STREQ(two[1].AdapterName, "Ethernet");
        EXPECT_STREQ(two[1].Description, "Intel NIC");
        EXPECT_EQ(two[1].Index, 2u);
        EXPECT_EQ(two[1].Address[5], 1);
        EXPECT_EQ(two[1].Next, nullptr);
    }
    {
        host_scope h("<host name=\"HV1\"><adapters/></host>");  // a host without adapters
        log_capture log;
        EXPECT_TRUE(tmacaddr().isnull());
        EXPECT_EQ(log.count("return error=232"), 1);
    }
    for (const char* bad : {"00:15:5D:0A:0B:", "00:15:5D:0A:0B:0C:0D:0E:0F", "0G:15:5D:0A:0B:0C", "", "0:1:2:3:4:5"}) {
        host_scope h(std::string("<host name=\"HV1\"><adapters><adapter name=\"x\" mac=\"") + bad +
                     "\"/></adapters></host>");
        log_capture log;
        EXPECT_TRUE(tmacaddr().isnull()) << bad;
        EXPECT_EQ(log.count("return error=13"), 1) << bad;
    }
    {
        host_scope h("<host name=\"HV1\"/>");  // no section: the machine's own interfaces
        std::vector<iphelper::adapter> machine;
        ASSERT_EQ(iphelper::default_host_adapters(machine), ERROR_SUCCESS);
        log_capture log;
        tmacaddr m;
        if (machine.empty()) {
            EXPECT_TRUE(m.isnull());
        } else {
            uint8_t b[6] = {};
            std::copy(machine[0].address.begin(), machine[0].address.begin() + std::min<size_t>(6, machine[0].address.size()), b);
            EXPECT_EQ(m, tmacaddr(b));
        }
    }
}

// The built-in default host lists this machine's interfaces with a link address, loopback left
// out; each address agrees with the one the kernel shows in /sys/class/net.
TEST(Iphelper, DefaultHostListsTheMachinesInterfaces) {
    std::vector<iphelper::adapter> list;
    ASSERT_EQ(iphelper::default_host_adapters(list), ERROR_SUCCESS);
    for (const iphelper::adapter& a : list) {
        EXPECT_NE(a.name, "lo");
        std::ifstream f("/sys/class/net/" + a.name + "/address");
        std::string text;
        if (!(f >> text)) continue;  // a name that /sys does not show (another namespace)
        std::string ours;
        char buf[4];
        for (size_t i = 0; i < a.address.size(); ++i) {
            snprintf(buf, sizeof buf, i == 0 ? "%02x" : ":%02x", a.address[i]);
            ours += buf;
        }
        EXPECT_EQ(ours, text) << a.name;
    }
}

}  // namespace
