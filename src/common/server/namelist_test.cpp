#include "server/namelist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "testing/golden_file.h"
#include "testing/golden_hex.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace {

const auto golden = golden_hex_file(__FILE__, "golden/namelist.txt");

std::vector<unsigned char> bytes_of(const std::string& hex) {
    std::vector<unsigned char> b(hex.size() / 2);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return b;
}

namelist golden_names() {
    const auto img = bytes_of(golden.at("names"));
    return namelist(img.data(), img.size());
}

std::vector<std::string> used_names(const namelist& l) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < l.recmax(); ++i)
        if (l.rec(i).flags & 1) out.push_back(l.rec(i).nametext().c_str());
    return out;
}

listrange range(const char* start, const char* stop, uint32_t flags) {
    listrange r;
    std::strcpy(reinterpret_cast<char*>(r.start), start);
    std::strcpy(reinterpret_cast<char*>(r.stop), stop);
    r.flags = flags;
    return r;
}

bool xmllint_ok(const std::string& text) {
    temp_dir dir;
    std::ofstream(dir.file("l.xml"), std::ios::binary) << text;
    return std::system(("xmllint --noout " + dir.file("l.xml") + " 2>/dev/null").c_str()) == 0;
}

TEST(NameList, GoldenImageRecordsAndLookups) {
    expect_script_output(__FILE__, "golden/namelist.py", "golden/namelist.txt");
    namelist l = golden_names();
    ASSERT_TRUE(l.readable());
    EXPECT_EQ(l.count(), 4u);
    EXPECT_EQ(l.search("b"), 4);
    EXPECT_EQ(l.search("shown-free"), -1);
    EXPECT_EQ(l.searchHash("c", hashcode::from_bytes(std::vector<unsigned char>(20, 0x77).data())), 0);
    EXPECT_EQ(l.searchHash("b", hashcode::from_bytes(std::vector<unsigned char>(20, 0x77).data())), -1);
    {
        log_capture log;
        EXPECT_EQ(l.search(std::string(64, 'x').c_str()), -1);
        EXPECT_EQ(log.count("namelist::search  invalid parameter or undefined list"), 1);
    }
    EXPECT_EQ(l.search(std::string(63, 'x').c_str()), -1);

    ustring name, hash;
    int kind = -1;
    hashcode loc;
    ASSERT_EQ(l.getNth(1, name, hash, kind, &loc), 0);
    EXPECT_STREQ(name.c_str(), "a<&\">");
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(std::string(hash.c_str()), std::string(40, '0'));
    EXPECT_EQ(l.getNth(4, name, hash, kind), -1);
    EXPECT_EQ(l.getNth(-1, name, hash, kind), -1);
    EXPECT_STREQ(l.first().nametext().c_str(), "c");

    // A name that fills its whole field is read only inside it.
    const auto full = bytes_of(golden.at("names_full"));
    namelist f(full.data(), full.size());
    EXPECT_EQ(f.rec(0).nametext().bytelength(), 63);
    // Slots smaller than a name record show nothing and are never read as names.
    const auto small = bytes_of(golden.at("names_small"));
    namelist s(small.data(), small.size());
    EXPECT_TRUE(s.defined());
    EXPECT_FALSE(s.readable());
    EXPECT_EQ(s.getNth(0, name, hash, kind), -1);
    log_capture log;
    s.sort();  // ordered without reading names past the small slots
    EXPECT_FALSE(s.select(range("a", "", 0)));
    std::ostringstream os;
    s.dump(os, 0);
    EXPECT_EQ(os.str(), "");
}

TEST(NameList, SelectFilterHideAndSort) {
    struct {
        const char* start;
        const char* stop;
        uint32_t flags;
        std::vector<std::string> kept;
    } cases[] = {{"b", "", 0, {"c", "b"}},
                 {"b", "", 1, {"c", "B", "b"}},
                 {"b", "", 2, {"a<&\">", "B", "b"}},
                 {"a", "b", 0, {"a<&\">", "b"}},
                 {"", "", 0, {"c", "a<&\">", "B", "b"}}};
    for (const auto& c : cases) {
        namelist l = golden_names();
        ASSERT_TRUE(l.select(range(c.start, c.stop, c.flags)));
        EXPECT_EQ(used_names(l), c.kept) << c.start << "/" << c.stop << "/" << c.flags;
        EXPECT_EQ(l.count(), c.kept.size());
    }
    namelist l = golden_names();
    l.filter(1);
    EXPECT_EQ(l.count(), 3u);
    EXPECT_EQ(used_names(l), (std::vector<std::string>{"c", "B", "b"}));
    l.filter(2);
    EXPECT_EQ(l.count(), 0u);

    l = golden_names();
    ASSERT_TRUE(l.hide());
    for (uint32_t i = 0; i < l.recmax(); ++i) EXPECT_TRUE(l.rec(i).pswd.is_null());
    l.sort();
    EXPECT_EQ(used_names(l), (std::vector<std::string>{"a<&\">", "B", "b", "c"}));
    namerec r;
    r.flags = 0x101;
    ASSERT_TRUE(r.setname("aa"));
    EXPECT_FALSE(r.setname(std::string(64, 'q').c_str()));
    namelist grow(3);
    ASSERT_TRUE(grow.addSorted(r));
    ASSERT_TRUE(r.setname("A"));
    ASSERT_TRUE(grow.addSorted(r));
    EXPECT_EQ(used_names(grow), (std::vector<std::string>{"A", "aa"}));
}

TEST(NameList, DumpFormatsAndXmlThatParses) {
    namelist l = golden_names();
    std::ostringstream f0, f2, f3, f6;
    l.dump(f0, 0);
    EXPECT_EQ(f0.str(),
              "1  c\tlocation: 0102030405060708090a0b0c0d0e0f1011121314\n"
              "2  a<&\">\n"
              "0  shown-free\n"
              "1  B\tlocation: NO LOCATION - RECORD MAY BE CORRUPT\n"
              "1  b\n");
    l.dump(f2, 2);
    EXPECT_NE(f2.str().find("<directory  flags=\"0x201\" name=\"a&lt;&amp;&quot;&gt;\" location=\""), std::string::npos) << f2.str();
    EXPECT_NE(f2.str().find("<invalidrecord  flags=\"0x80\" name=\"shown-free\""), std::string::npos);
    EXPECT_EQ(f2.str().find("7777"), std::string::npos) << "pswd is never written";
    EXPECT_TRUE(xmllint_ok(f2.str())) << f2.str();
    l.dump(f3, 3);
    EXPECT_EQ(f3.str().rfind("<?xml version=\"1.0\" ?>\n\n<namelist  version=\"2.0\">\n", 0), 0u);
    EXPECT_TRUE(xmllint_ok(f3.str()));
    l.dump(f6, 6);
    EXPECT_NE(f6.str().find("Unsupported Format (6)\n"), std::string::npos);
}

TEST(DomainList, LookupsAndDumps) {
    const auto img = bytes_of(golden.at("domains"));
    domainlist d(img.data(), img.size());
    ASSERT_TRUE(d.readable());
    EXPECT_EQ(d.search(9u), 2);
    EXPECT_EQ(d.search("corp"), 0);
    EXPECT_EQ(d.search(std::string(31, 'd').c_str()), 2);
    {
        log_capture log;
        EXPECT_EQ(d.search(std::string(32, 'e').c_str()), -1);
        EXPECT_EQ(log.count("BN_SEC_T::set  Invalid parameters"), 1);
    }
    EXPECT_STREQ(d.nameOf(7).c_str(), "corp");
    EXPECT_STREQ(d.nameOf(11).c_str(), std::string(31, 'e').c_str());  // read inside its 32 bytes
    EXPECT_STREQ(d.nameOf(99).c_str(), "unknown");
    bool found = true;
    EXPECT_EQ(d.record(99u, found).domainid, 0u);
    EXPECT_FALSE(found);

    struct {
        int format;
        const char* first;
    } forms[] = {{0, "domainname: corp,  domainid: 7\n"},
                 {6, "--domainname=\"corp\" --domainid=\"7\"\n"},
                 {7, "corp 7\n"},
                 {1, "<PRE>\n"},
                 {9, "Unsupported Format (9)\n"}};
    for (const auto& f : forms) {
        std::ostringstream os;
        d.dumpAll(os, f.format);
        EXPECT_EQ(os.str().rfind(f.first, 0), 0u) << f.format << ": " << os.str();
    }
    std::ostringstream x;
    d.dumpAll(x, 3);
    EXPECT_NE(x.str().find("<domainlistrec  flags=\"0x1\" domainname=\"corp\" domainid=\"7\" />\n"), std::string::npos);
    EXPECT_TRUE(xmllint_ok(x.str()));
    domainlist none;
    log_capture log;
    EXPECT_EQ(none.search(1u), -1);
    EXPECT_EQ(log.count("domainlist::search   List not defined"), 1);
}

}  // namespace
