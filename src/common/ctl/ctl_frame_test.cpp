#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "ctl/ctl_frame.h"
#include "ctl/ctl_message.h"
#include "testing/golden_hex.h"
#include "testing/golden_script.h"

namespace {

using hdr = ctl_message_header;

std::vector<unsigned char> unhex(const std::string& h) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

std::string hex(const fileref& f) { return hex_of(f.getconstbuf(), f.size()); }

fileref mem(const std::vector<unsigned char>& b) {
    fileref f;
    f.newmem_copy(b.data(), static_cast<uint32_t>(b.size()));
    return f;
}

fileref text_file(const std::string& s) {
    fileref f;
    f.newmem_copy(s.data(), static_cast<uint32_t>(s.size()));
    return f;
}

std::string text_of(const fileref& f) {
    return f.size() == 0 ? std::string() : std::string(reinterpret_cast<const char*>(f.getconstbuf()), f.size());
}

// The frame bytes after the length word.
fileref body_of(const std::vector<unsigned char>& whole) {
    return mem(std::vector<unsigned char>(whole.begin() + 4, whole.end()));
}

// A frame (without its length word) of any payload bytes with a correct header.
std::vector<unsigned char> raw_frame(int version, const std::vector<unsigned char>& payload) {
    std::vector<unsigned char> f(6);
    f[0] = 0xA5;
    f[1] = static_cast<unsigned char>(version);
    const uint32_t crc = hdr::header_crc(0xA5, static_cast<uint8_t>(version), static_cast<uint32_t>(payload.size()));
    for (int i = 0; i < 4; ++i) f[2 + i] = static_cast<unsigned char>(crc >> (8 * i));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

std::vector<unsigned char> zlib_of(const std::string& s, int level = 6) {
    uLongf n = compressBound(s.size());
    std::vector<unsigned char> out(n);
    compress2(out.data(), &n, reinterpret_cast<const Bytef*>(s.data()), s.size(), level);
    out.resize(n);
    return out;
}

TEST(CtlFrame, GoldenFramesOfEveryVersion) {
    bool ok = false;
    const std::string script = run_golden_script(__FILE__, "golden/ctl_frames.py", ok);
    ASSERT_TRUE(ok) << "python3 golden/ctl_frames.py failed";
    const auto golden = golden_hex_file(__FILE__, "golden/ctl_frames.txt");
    ASSERT_EQ(golden.size(), 9u);
    std::string lines;
    for (const auto& [name, h] : golden) lines += name + " " + h + "\n";
    // The checked-in file is what the script writes today (same lines, any order).
    for (const auto& [name, h] : golden) EXPECT_NE(script.find(name + " " + h + "\n"), std::string::npos) << name;

    for (const auto& [name, h] : golden) {
        const int version = name.back() - '0';
        const std::vector<unsigned char> whole = unhex(h);
        fileref payload;
        ASSERT_EQ(hdr::checkheader(body_of(whole), payload), version) << name;
        const std::string text = text_of(payload);
        ASSERT_EQ(text.front(), '<') << name;
        // The text is one message, and our framer gives the same bytes for it.
        ctl_message m{ustring(text.c_str())};
        ASSERT_TRUE(m.element->valid) << name;
        EXPECT_EQ(std::string(ctl_message::type::image(m.gettype())), name.substr(0, name.rfind('_'))) << name;
        EXPECT_EQ(hex(hdr::encode_frame(text_file(text), version)), h) << name;
        fileref head, body;
        ASSERT_TRUE(hdr::writeheader(text_file(text), head, body, version));
        EXPECT_EQ(hex(head) + hex(body), h.substr(8)) << name;
    }
}

TEST(CtlFrame, VersionOutsideOneToThreeIsSentAsThree) {
    for (int v : {0, -1, 4, 7}) {
        fileref f = hdr::encode_frame(text_file("<status_get />"), v);
        ASSERT_GT(f.size(), 10u);
        EXPECT_EQ(f.getconstbuf()[5], 3) << v;
        fileref head, body;
        ASSERT_TRUE(hdr::writeheader(text_file("<status_get />"), head, body, v));
        EXPECT_EQ(head.getconstbuf()[1], 3) << v;
    }
}

TEST(CtlFrame, RefusedFrames) {
    const std::string text = "<status_get mid=\"1/2/33\" />";
    const std::vector<unsigned char> good1 = raw_frame(1, std::vector<unsigned char>(text.begin(), text.end()));
    const std::vector<unsigned char> z = zlib_of(text);

    std::vector<unsigned char> bad_marker = good1;
    bad_marker[0] = 0x5A;
    std::vector<unsigned char> bad_version0 = raw_frame(0, {'<'});
    std::vector<unsigned char> bad_version4 = raw_frame(4, {'<'});
    // The check computed over the payload bytes instead of the payload's length.
    std::vector<unsigned char> crc_over_bytes = good1;
    const uint32_t wrong = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
    for (int i = 0; i < 4; ++i) crc_over_bytes[2 + i] = static_cast<unsigned char>(wrong >> (8 * i));
    std::vector<unsigned char> trailing = z;
    trailing.push_back(0);
    std::vector<unsigned char> cut(z.begin(), z.end() - 3);
    std::vector<unsigned char> bad_adler = z;
    bad_adler.back() ^= 1;
    std::vector<unsigned char> not_zlib(text.begin(), text.end());
    // 1 MiB of blanks inflates far past a 64 KiB maximum from about a kilobyte.
    const std::vector<unsigned char> bomb = zlib_of(std::string(1 << 20, ' '), 9);

    struct row {
        const char* name;
        std::vector<unsigned char> frame;
        uint32_t limit;
    } rows[] = {
        {"empty", {}, hdr::max_v3},
        {"one byte 0xA5", {0xA5}, hdr::max_v3},
        {"five bytes", {0xA5, 1, 0, 0, 0}, hdr::max_v3},
        {"bad marker", bad_marker, hdr::max_v3},
        {"version 0", bad_version0, hdr::max_v3},
        {"version 4", bad_version4, hdr::max_v3},
        {"check over payload bytes", crc_over_bytes, hdr::max_v3},
        {"v2 payload not zlib", raw_frame(2, not_zlib), hdr::max_v3},
        {"v3 bytes after the stream", raw_frame(3, trailing), hdr::max_v3},
        {"v3 stream cut short", raw_frame(3, cut), hdr::max_v3},
        {"v3 wrong adler-32", raw_frame(3, bad_adler), hdr::max_v3},
        {"v2 empty payload", raw_frame(2, {}), hdr::max_v3},
        {"v3 text beyond the maximum", raw_frame(3, bomb), 0x10000},
        {"v3 text one byte beyond the maximum", raw_frame(3, z), static_cast<uint32_t>(text.size() - 1)},
    };
    for (const row& r : rows) {
        fileref payload;
        payload.newmem_cstr("stale");
        EXPECT_EQ(hdr::checkheader(mem(r.frame), payload, r.limit), hdr::version_nul) << r.name;
        EXPECT_TRUE(payload.isnull() || payload.size() == 0) << r.name;
    }
    // At exactly the maximum the text is taken.
    fileref payload;
    EXPECT_EQ(hdr::checkheader(mem(raw_frame(3, z)), payload, static_cast<uint32_t>(text.size())), 3);
    EXPECT_EQ(text_of(payload), text);
    // Any compression level decodes; the header check does not cover version 1 payload bytes.
    EXPECT_EQ(hdr::checkheader(mem(raw_frame(2, zlib_of(text, 1))), payload), 2);
    EXPECT_EQ(text_of(payload), text);
    std::vector<unsigned char> changed = good1;
    changed[6 + 5] = 'X';
    EXPECT_EQ(hdr::checkheader(mem(changed), payload), 1);
}

TEST(CtlFrame, LargeTextRoundTrips) {
    std::string text = "<browse_contents mid=\"1/2/34\">";
    while (text.size() < (5u << 20)) text += "<item name=\"file" + std::to_string(text.size()) + "\" />";
    text += "</browse_contents>";
    for (int v : {1, 2, 3}) {
        fileref f = hdr::encode_frame(text_file(text), v);
        const uint32_t len = f.getconstbuf()[0] | f.getconstbuf()[1] << 8 | f.getconstbuf()[2] << 16 |
                             static_cast<uint32_t>(f.getconstbuf()[3]) << 24;
        EXPECT_EQ(len + 4u, f.size());
        fileref payload;
        ASSERT_EQ(hdr::checkheader(f.getslice_ref(4, f.size() - 4), payload), v);
        EXPECT_EQ(payload.size(), text.size());
        EXPECT_EQ(std::memcmp(payload.getconstbuf(), text.data(), text.size()), 0);
    }
}

}  // namespace
