#include "srvconn/dispatchtab.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "files/filemem.h"
#include "host/winpath.h"
#include "testing/golden_file.h"
#include "testing/golden_hex.h"
#include "testing/temp_dir.h"

namespace {

const auto golden = golden_hex_file(__FILE__, "golden/dispatchtab.txt");

std::vector<unsigned char> unhex(const std::string& h) {
    std::vector<unsigned char> b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

fileref file_of(const std::vector<unsigned char>& b) {
    fileref f;
    f.attach(new filemem(b.data(), static_cast<uint32_t>(b.size())));
    return f;
}
fileref file_of(const std::string& text) {
    fileref f;
    f.attach(new filemem(text.data(), static_cast<uint32_t>(text.size())));
    return f;
}

std::string text(const ipaddr& a) { return a.to_string(true).c_str(); }

TEST(DispatchTab, GoldenBytesAreWhatTheScriptWrites) {
    expect_script_output(__FILE__, "golden/dispatchtab.py", "golden/dispatchtab.txt");
}

TEST(DispatchTab, BinaryFormPlacesNodesInTheirDatacenters) {
    noderandom rng(1);
    dispatchtab t(file_of(unhex(golden.at("bin_one"))), false, rng);
    EXPECT_EQ(t.datacentercount(), 2);
    EXPECT_EQ(t.totalnodes(), 1u);
    EXPECT_EQ(t.nodecount(0), 0);
    EXPECT_EQ(t.nodecount(1), 1);
    EXPECT_EQ(text(t.address(1, 0, false)), "10.0.0.1:27000");
    EXPECT_EQ(text(t.address(1, 0, true)), "10.0.0.1:29000");
    EXPECT_TRUE(t.address(1, 1, false).isempty());
    EXPECT_TRUE(t.address(2, 0, false).isempty());
    EXPECT_EQ(text(t.next(false)), "10.0.0.1:27000");

    dispatchtab empty_dcs(file_of(unhex(golden.at("bin_empty_dcs"))), false, rng);
    EXPECT_EQ(empty_dcs.datacentercount(), 2);
    EXPECT_EQ(empty_dcs.totalnodes(), 0u);
    EXPECT_TRUE(empty_dcs.next(false).isempty());
    EXPECT_TRUE(empty_dcs.nextin(0, false).isempty());
}

TEST(DispatchTab, MalformedBinaryDataGivesNoTable) {
    const std::vector<std::vector<unsigned char>> cases = {
        unhex(golden.at("bin_dc_outside")), unhex(golden.at("bin_cut")), {}, {0x02}, {0x00, 0x00, 1, 0, 0, 10, 1, 0, 0, 0}};
    for (const auto& b : cases) {
        SCOPED_TRACE(hex_of(b.data(), b.size()));
        dispatchtab t(file_of(b), false);
        EXPECT_EQ(t.datacentercount(), 0);
        EXPECT_EQ(t.totalnodes(), 0u);
        EXPECT_TRUE(t.next(false).isempty());
    }
}

TEST(DispatchTab, NextAlternatesDatacentersAndCyclesNodesFromASeededStart) {
    std::set<std::string> firsts;
    for (uint32_t seed = 0; seed < 16; ++seed) {
        noderandom rng(seed);
        dispatchtab t(file_of(unhex(golden.at("bin_four"))), false, rng);
        std::vector<std::string> got;
        for (int i = 0; i < 8; ++i) got.push_back(text(t.next(false)));
        firsts.insert(got[0]);
        // Every other call goes to datacenter 1's one node.
        const bool dc1_first = got[0] == "10.9.8.7:27010";
        for (int i = 0; i < 8; ++i) {
            if ((i % 2 == 0) == dc1_first) {
                EXPECT_EQ(got[i], "10.9.8.7:27010");
            } else {
                EXPECT_EQ(got[i].rfind("192.168.1.", 0), 0u) << got[i];
            }
        }
        // Datacenter 0's nodes come in turn: .10 .11 .12 .10 from wherever the start was.
        std::vector<int> ports;
        for (const std::string& g : got) {
            if (g != "10.9.8.7:27010") ports.push_back(std::stoi(g.substr(g.rfind(':') + 1)));
        }
        ASSERT_EQ(ports.size(), 4u);
        for (size_t i = 1; i < ports.size(); ++i) EXPECT_EQ(ports[i], 27000 + (ports[i - 1] - 27000 + 1) % 3);

        // The same seed gives the same choices.
        noderandom again(seed);
        dispatchtab u(file_of(unhex(golden.at("bin_four"))), false, again);
        EXPECT_EQ(text(u.next(false)), got[0]);
    }
    // The start depends on the draw, not on the table.
    EXPECT_GT(firsts.size(), 2u);
}

TEST(DispatchTab, RecordsOfTheIpv6ReplyBuildATable) {
    const auto b = unhex(golden.at("rec6_two"));
    std::vector<dispatchtab::noderecord> recs;
    ASSERT_TRUE(dispatchtab::records_from(b.data(), b.size(), recs));
    dispatchtab t(recs);
    EXPECT_EQ(t.datacentercount(), 2);
    EXPECT_EQ(text(t.address(0, 0, false)), "[::1]:27000");
    EXPECT_EQ(text(t.address(1, 0, true)), "10.0.0.5:29001");

    EXPECT_FALSE(dispatchtab::records_from(b.data(), b.size() - 1, recs));
    EXPECT_TRUE(recs.empty());
    // A record naming a datacenter outside the table refuses the whole table.
    std::vector<dispatchtab::noderecord> bad = {{ipaddr::from_numeric("10.0.0.1"), 0}, {ipaddr::from_numeric("10.0.0.2"), 2}};
    dispatchtab none(bad);
    EXPECT_EQ(none.datacentercount(), 0);
    EXPECT_EQ(none.totalnodes(), 0u);
}

// The server may send a node without address and port; the table file keeps its place, so the
// table read back from the file is the one the server sent.
TEST(DispatchTab, AnEmptyNodeFromTheServerKeepsItsPlaceInTheTableFile) {
    std::vector<dispatchtab::noderecord> recs = {
        {ipaddr::from_numeric("10.0.0.1"), 0}, {ipaddr(), 0}, {ipaddr(ipaddr::from_numeric("::2"), 27000), 1}};
    dispatchtab t(recs);
    ASSERT_EQ(t.totalnodes(), 3u);
    const std::string xml = t.toxml().c_str();
    EXPECT_NE(xml.find("<n1 addr=\"(none)\" port=\"0\" />"), std::string::npos) << xml;
    dispatchtab back(file_of(xml), true);
    EXPECT_EQ(back.totalnodes(), 3u);
    EXPECT_EQ(back.nodecount(0), 2);
    EXPECT_TRUE(back.address(0, 1, false).isempty());
    EXPECT_TRUE(back.equals(t));
}

TEST(DispatchTab, XmlTextReadsBackEqualAndParsesWithXmllint) {
    dispatchtab t(file_of(unhex(golden.at("bin_four"))), false);
    t.hfscreatetime = 1234567890;
    t.hfsdnsaddress = ipaddr(ipaddr::from_numeric("10.1.2.3"), 8443);
    const std::string xml = t.toxml().c_str();
    expect_golden(__FILE__, "golden/dispatchtab.xml", xml);

    dispatchtab back(file_of(xml), true);
    EXPECT_TRUE(back.equals(t));
    EXPECT_EQ(text(back.hfsdnsaddress), "10.1.2.3:8443");
    EXPECT_EQ(back.totalnodes(), 4u);
    EXPECT_EQ(std::string(back.toxml().c_str()), xml);

    temp_dir dir;
    std::ofstream(dir.file("t.xml")) << xml;
    const std::string cmd = "xmllint --noout '" + dir.file("t.xml") + "' 2>/dev/null";
    if (std::system("which xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint missing";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(DispatchTab, CreateTimeOfAnySizeReadsBackUnchanged) {
    struct tcase {
        int64_t time;
        const char* attr;
    };
    for (const tcase& c : {tcase{0, "\"0\""}, tcase{-5, "\"-5\""}, tcase{2147483647, "\"2147483647\""},
                           tcase{2147483648LL, "\"2147483648\""}, tcase{1LL << 40, "\"1099511627776\""}}) {
        SCOPED_TRACE(c.time);
        dispatchtab t(std::vector<dispatchtab::noderecord>{{ipaddr::from_numeric("10.0.0.1"), 0}});
        t.hfscreatetime = c.time;
        const std::string xml = t.toxml().c_str();
        EXPECT_NE(xml.find(std::string("hfscreatetime=") + c.attr), std::string::npos) << xml;
        dispatchtab back(file_of(xml), true);
        EXPECT_EQ(back.hfscreatetime, c.time);
        EXPECT_TRUE(back.equals(t));
    }
}

TEST(DispatchTab, XmlServerAddressAndNodes) {
    struct tcase {
        const char* attr;
        const char* want;
    };
    for (const tcase& c : {tcase{"10.1.2.3:8443", "10.1.2.3:8443"}, tcase{"10.1.2.3", "10.1.2.3"},
                           tcase{"[::1]:27000", "[::1]:27000"}, tcase{"(none)", "(none)"},
                           tcase{"10.1.2.3:70000", "(none)"}}) {
        SCOPED_TRACE(c.attr);
        const std::string xml = std::string("<dispatchtab hfscreatetime=\"7\" hfsdnsaddress=\"") + c.attr +
                                "\"><dc0><n0 addr=\"10.0.0.1\" port=\"27000\"/></dc0></dispatchtab>";
        dispatchtab t(file_of(xml), true);
        EXPECT_EQ(text(t.hfsdnsaddress), c.want);
        EXPECT_EQ(t.hfscreatetime, 7);
    }

    // Nodes without address and port, or with a port outside 0..65535, are skipped; a
    // datacenter keeps its place when all its nodes are.
    const std::string xml =
        "<dispatchtab><dc0><n0/><n1 addr=\"10.0.0.1\" port=\"70000\"/><n2 addr=\"10.0.0.2\" port=\"-1\"/>"
        "<n3 addr=\"10.0.0.3\" port=\"27000\"/><n4 addr=\"10.0.0.4\"/></dc0><dc1><n0 port=\"65536\"/></dc1>"
        "<dc2><n0 port=\"27005\"/></dc2></dispatchtab>";
    dispatchtab t(file_of(xml), true);
    EXPECT_EQ(t.datacentercount(), 3);
    EXPECT_EQ(t.totalnodes(), 3u);
    EXPECT_EQ(t.nodecount(0), 2);
    EXPECT_EQ(t.nodecount(1), 0);
    EXPECT_EQ(text(t.address(0, 0, false)), "10.0.0.3:27000");
    EXPECT_EQ(text(t.address(0, 1, false)), "10.0.0.4");
    EXPECT_FALSE(t.address(2, 0, false).is_specified());
    EXPECT_EQ(t.address(2, 0, false).port(), 27005);
    EXPECT_EQ(t.hfscreatetime, 0);

    dispatchtab broken(file_of(std::string("<dispatchtab><dc0></dispatchtab>")), true);
    EXPECT_EQ(broken.datacentercount(), 0);
}

TEST(DispatchTab, TableFileIsReplacedWholeOrNotAtAll) {
    temp_dir dir;
    winpath::set_drive_c(dir.path());
    std::filesystem::create_directory(dir.file("var"));
    dispatchtab t(file_of(unhex(golden.at("bin_four"))), false);
    t.hfscreatetime = 99;
    std::ofstream(dir.file("var/tab.xml")) << "old";
    ASSERT_TRUE(t.writefile("C:\\var\\tab.xml"));
    EXPECT_EQ(dir.read("var/tab.xml"), std::string(t.toxml().c_str()));
    dispatchtab back(file_of(dir.read("var/tab.xml")), true);
    EXPECT_TRUE(back.equals(t));

    // A write that cannot finish (a folder in the way of the rename) leaves no file behind.
    std::filesystem::create_directory(dir.file("var/busy.xml"));
    EXPECT_FALSE(t.writefile("C:\\var\\busy.xml"));
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.file("var"))) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);
    winpath::set_drive_c("");
}

TEST(DispatchTab, EqualityFollowsNodeOrder) {
    const ipaddr a = ipaddr(ipaddr::from_numeric("10.0.0.1"), 1), b = ipaddr(ipaddr::from_numeric("10.0.0.2"), 1);
    dispatchtab t1(std::vector<dispatchtab::noderecord>{{a, 0}, {b, 0}});
    dispatchtab t2(std::vector<dispatchtab::noderecord>{{b, 0}, {a, 0}});
    dispatchtab t3(std::vector<dispatchtab::noderecord>{{a, 0}, {b, 0}});
    EXPECT_FALSE(t1.equals(t2));
    EXPECT_TRUE(t1.equals(t3));
    t3.hfscreatetime = 1;
    EXPECT_FALSE(t1.equals(t3));
    t3.hfscreatetime = 0;
    t3.hfsdnsaddress = a;  // not compared
    EXPECT_TRUE(t1.equals(t3));
}

}  // namespace
