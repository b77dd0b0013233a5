// The bytes and texts of the backup-data vocabulary against golden/vocab_forms.py, which writes
// them from their layouts with Python's struct module and % formatting.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "net/macaddr.h"
#include "testing/script_forms.h"
#include "util/locid.h"
#include "util/nodeid.h"
#include "util/versionnum.h"

namespace {

std::string hex(const uint8_t* p, size_t n) {
    std::string out;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        out += b;
    }
    return out;
}

// The buffer of an identifier made from bytes or text: its bytes and the terminator.
std::string with_terminator(const location_types::GenericId& id) { return hex(id.data(), id.length() + 1); }

TEST(VocabularyForms, AgreeWithTheScriptWrittenFromTheLayouts) {
    std::map<std::string, std::string> ours;
    ours["id-text"] = with_terminator(location_types::GenericId(ustring("abc")));
    ours["id-number"] = with_terminator(location_types::GenericId(uint64_t{1234}));
    ours["id-max"] = with_terminator(location_types::GenericId(uint64_t{18446744073709551615u}));
    hashcode h(ustring("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    location_types::MetadataId m(h);
    ours["id-hash"] = hex(m.data(), m.length());
    const uint8_t macbytes[6] = {0x00, 0x15, 0x5D, 0x01, 0x02, 0xFF};
    tmacaddr mac(macbytes);
    uint8_t stored[8];
    mac.to_bytes(stored);
    ours["mac-stored"] = hex(stored, 8);
    ours["mac-text"] = mac.tostring().to_std_string();
    ours["node-1.A"] = tnodeid(0x0001000A).image().to_std_string();
    ours["node-none"] = tnodeid::none().image().to_std_string();
    ours["node-max-dc"] = tnodeid::make(0xFFFF, 0).image().to_std_string();
    ours["kmoid"] = tkmoid(4294967295u, mac).image().to_std_string();
    versionnum v(7, 2, 1, 33);
    v.build = 12;
    v.hotfix = 4294967295u;
    ASSERT_TRUE(v.parse("7.2.1-33_B12_HF4294967295_beta2"));
    ours["version"] = v.image().to_std_string();

    // The goldens, pinned here as well so a change to both sides still shows.
    EXPECT_EQ(ours["id-number"], "3132333400");
    EXPECT_EQ(ours["mac-stored"], "00155d0102ff0000");
    EXPECT_EQ(ours["kmoid"], "4294967295@00:15:5D:01:02:FF");

    std::map<std::string, std::string> script = script_forms(__FILE__, "golden/vocab_forms.py");
    ASSERT_EQ(script.size(), ours.size());
    for (const auto& [name, form] : ours) EXPECT_EQ(form, script[name]) << name;
}

}  // namespace
