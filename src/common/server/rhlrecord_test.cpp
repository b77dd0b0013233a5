#include "server/rhlrecord.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "testing/golden_file.h"
#include "testing/golden_hex.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace {

const auto golden = golden_hex_file(__FILE__, "golden/rhlrecord.txt");

std::vector<unsigned char> bytes_of(const std::string& hex) {
    std::vector<unsigned char> b(hex.size() / 2);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return b;
}

rhlrecord rec(const char* name) {
    const auto b = bytes_of(golden.at(name));
    EXPECT_EQ(b.size(), rhlrecord::size);
    return rhlrecord::read(b.data());
}

TEST(RootHashRecord, LabelsMatchThePythonLayout) {
    expect_script_output(__FILE__, "golden/rhlrecord.py", "golden/rhlrecord.txt");
    const rhlLabel l(std::string(60, 'L').c_str(), "weekly-tag", 3, 4);
    EXPECT_EQ(hex_of(l.b, rhlLabel::size), golden.at("label_long"));
    EXPECT_EQ(l.text().bytelength(), 48);
    EXPECT_EQ(l.b[48], 0);
    const auto tag = bytes_of(golden.at("zero_tag"));
    const rhlLabel z("x", ustring(std::string(tag.begin(), tag.end())));
    EXPECT_EQ(z.taghash(), 1);
    EXPECT_EQ(hex_of(z.b, rhlLabel::size), golden.at("label_zero_tag"));
    log_capture log;
    const rhlLabel none(nullptr, "");
    EXPECT_EQ(log.count("rhlLabel::rhlLabel  Invalid (NULL) pointer."), 1);
    EXPECT_TRUE(none.text().empty());

    // A label of 48 characters has no NUL in its field and is read only to the field's end.
    rhlrecord r = rec("new_form");
    std::memset(r.label.b, 'Q', 52);
    EXPECT_EQ(r.label.text().bytelength(), 48);
}

TEST(RootHashRecord, RecordsDecodeBothAttributeForms) {
    for (const char* name : {"new_form", "old_form", "metadata"}) {
        unsigned char out[rhlrecord::size];
        rec(name).write(out);
        EXPECT_EQ(hex_of(out, sizeof out), golden.at(name)) << name;
    }
    const rhlinfo n = rec("new_form").info();
    EXPECT_TRUE(n.newformat);
    EXPECT_EQ(n.pidnum, 7u);
    EXPECT_EQ(n.percentnew, 42);
    EXPECT_EQ(n.isencrypted, 1);
    EXPECT_EQ(n.nibble, 5);
    EXPECT_EQ(n.nodirect, 1);
    EXPECT_STREQ(n.retentiontext.c_str(), "daily,weekly");
    EXPECT_EQ(n.type.type(), 1);
    EXPECT_EQ(n.vltindex, 9);

    const rhlinfo u = rec("new_untyped").info();
    EXPECT_EQ(u.type.type(), 0);
    EXPECT_EQ(u.vltindex, 0);
    EXPECT_STREQ(u.retentiontext.c_str(), "none");

    const rhlinfo o = rec("old_form").info();
    EXPECT_FALSE(o.newformat);
    EXPECT_EQ(o.ispresentbytes, 50.0f);
    EXPECT_EQ(o.percentnew, 75);
    // More bytes present than the total: the share is clamped, not converted out of range.
    EXPECT_EQ(rec("old_form_bad").info().percentnew, 0);
    rhlrecord odd = rec("old_form");
    odd.attributes = 0x7FC00000;  // a NaN ispresentbytes
    EXPECT_EQ(odd.info().percentnew, 0);
    odd.attributes = 0x7F800000;  // an infinite ispresentbytes
    EXPECT_EQ(odd.info().percentnew, 0);
    odd.attributes = 0;
    EXPECT_EQ(odd.info().percentnew, 100);
}

TEST(RootHashRecord, KeysTextAndFormats) {
    const rhlrecord r = rec("new_form");
    EXPECT_STREQ(r.keyText(1, 0).c_str(), "01da1747c66d0000");
    EXPECT_STREQ(r.keyText(3, 0).c_str(), "0000042");
    EXPECT_STREQ(r.keyText(2, 0).c_str(), "<a&\"b>");
    EXPECT_STREQ(r.keyText(4, 0).c_str(), "2023-11-14 22:13:20 UTC");
    EXPECT_TRUE(r.keyText(6, 0).empty());
    EXPECT_EQ(std::string(r.text().c_str()),
              "flags: 0x1340011  labelnum:  42  label:           <a&\"b>  created: 1700000000  root: a0a1a2a3a4...  totalbytes: 123456792  "
              "ispresentbytes: 0  pidnum: 7  percentnew: 42  expires: 0  partial: 1  retentiontype: daily,weekly  vltindex: 9  locked: 1  "
              "direct_restore: 0");

    std::ostringstream f5, f6, f3, meta0, meta_all, f9;
    r.print(f5, 5, 0, false);
    EXPECT_EQ(f5.str(), "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3 1700000000\n");
    r.print(f6, 6, 0, false);
    EXPECT_EQ(f6.str(),
              "--root=\"a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3\" --time=\"1700000000\" --size=\"123456792\" --percentnew=\"42\" "
              "--retentiontype=\"daily,weekly\" --vltindex=\"9\"\n");
    f3 << "<backuplist>\n";
    r.print(f3, 3, 0, false);
    f3 << "</backuplist>\n";
    EXPECT_NE(f3.str().find("label=\"&lt;a&amp;&quot;b&gt;\""), std::string::npos) << f3.str();
    temp_dir dir;
    std::ofstream(dir.file("b.xml"), std::ios::binary) << f3.str();
    EXPECT_EQ(std::system(("xmllint --noout " + dir.file("b.xml")).c_str()), 0);

    const rhlrecord m = rec("metadata");
    m.print(meta0, 0, 3, false);
    EXPECT_EQ(meta0.str(), "");
    m.print(meta_all, 0, 3, true);
    EXPECT_EQ(meta_all.str().rfind("[3]  labelnum:   2  label:                m  created: 133444736000000000", 0), 0u) << meta_all.str();
    m.print(f9, 9, 0, false);
    EXPECT_EQ(f9.str(), "Unsupported Format (9)\n");
    rhlrecord free = m;
    free.flags = 0;
    std::ostringstream none;
    free.print(none, 5, 0, true);
    EXPECT_EQ(none.str(), "");
}

}  // namespace
