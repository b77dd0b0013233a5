// The frame layout and the body transform, pinned by the golden frames that golden_frames.py
// builds from the layout with python's struct and zlib.
#include "ctl_frame.h"
#include "ctl_xml.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <string>

using namespace agentpeer;

namespace {

struct golden {
    int version;
    std::string text;
    bytes frame;
};

std::vector<golden> load_golden() {
    std::vector<golden> out;
    std::ifstream in(AGENTPEER_GOLDEN);
    std::string line;
    while (std::getline(in, line)) {
        const size_t a = line.find('|'), b = line.rfind('|');
        if (a == std::string::npos || a == b) continue;
        auto f = unhex(line.substr(b + 1));
        if (!f) continue;
        out.push_back({std::stoi(line.substr(0, a)), line.substr(a + 1, b - a - 1), *f});
    }
    return out;
}

bytes body_of(const bytes& frame) { return bytes(frame.begin() + 4, frame.end()); }

}  // namespace

TEST(CtlFrame, GoldenFramesEncodeAndDecodeByteForByte) {
    const auto table = load_golden();
    ASSERT_EQ(table.size(), 7u);
    for (const auto& g : table) {
        SCOPED_TRACE(g.text);
        EXPECT_EQ(hex(encode_frame(g.text, g.version)), hex(g.frame));
        const bytes b = body_of(g.frame);
        ASSERT_EQ(get32(g.frame.data()), b.size());
        const decoded_frame d = decode_frame(b.data(), b.size(), max_below_v3);
        EXPECT_EQ(d.status, frame_status::ok);
        EXPECT_EQ(d.version, g.version);
        EXPECT_EQ(d.text, g.text);
    }
}

TEST(CtlFrame, HeaderWriterClampsVersionAndChecksLengthNotPayload) {
    // A version of 0 or 7 frames at 3.
    for (int v : {0, 7, -1}) EXPECT_EQ(encode_frame("<a />", v)[5], 3);
    // The check covers the header with the payload length, not the payload bytes: changing a
    // payload byte of a version-1 frame goes unnoticed by the header check.
    bytes f = body_of(encode_frame("<status_get />", 1));
    f[8] = 'X';
    EXPECT_EQ(decode_frame(f.data(), f.size(), max_below_v3).status, frame_status::ok);
    // A check computed over the real payload bytes is refused.
    bytes g = body_of(encode_frame("<status_get />", 1));
    put32(g.data() + 2, uint32_t(crc32(0L, g.data(), uInt(g.size()))));
    EXPECT_EQ(decode_frame(g.data(), g.size(), max_below_v3).status, frame_status::bad_crc);
}

TEST(CtlFrame, RejectedFrames) {
    const bytes good = body_of(encode_frame("<status_get />", 3));
    struct tcase {
        const char* what;
        bytes body;
        frame_status want;
    };
    bytes marker = good, version = good, check = good, trailing = good, cut = good;
    marker[0] = 0x5A;
    version[1] = 9;
    check[3] ^= 1;
    // Trailing byte after the zlib stream: the header is rebuilt to match the longer payload.
    trailing.push_back(0);
    put32(trailing.data() + 2, header_check(3, uint32_t(trailing.size() - 6)));
    cut.pop_back();
    put32(cut.data() + 2, header_check(3, uint32_t(cut.size() - 6)));
    bytes damaged = good;
    damaged[8] ^= 0xFF;
    put32(damaged.data() + 2, header_check(3, uint32_t(damaged.size() - 6)));
    const tcase cases[] = {
        {"empty", {}, frame_status::too_short},
        {"single marker byte", {0xA5}, frame_status::too_short},
        {"five header bytes", bytes(good.begin(), good.begin() + 5), frame_status::too_short},
        {"marker", marker, frame_status::bad_marker},
        {"version 9", version, frame_status::bad_version},
        {"check", check, frame_status::bad_crc},
        {"bytes after the stream", trailing, frame_status::bad_payload},
        {"stream cut short", cut, frame_status::bad_payload},
        {"damaged stream", damaged, frame_status::bad_payload},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode_frame(c.body.data(), c.body.size(), max_below_v3).status, c.want);
    }
}

TEST(CtlFrame, InflatingIsBoundedByTheMaximum) {
    // 1 MiB of blanks inside an element compresses to about a kilobyte; a maximum below the
    // text's size refuses it without keeping more than the maximum.
    const std::string text = "<a b=\"" + std::string(1 << 20, ' ') + "\" />";
    const bytes f = body_of(encode_frame(text, 3));
    EXPECT_LT(f.size(), 4096u);
    EXPECT_EQ(decode_frame(f.data(), f.size(), text.size() - 1).status, frame_status::bad_payload);
    const decoded_frame d = decode_frame(f.data(), f.size(), text.size());
    EXPECT_EQ(d.status, frame_status::ok);
    EXPECT_EQ(d.text, text);
    // Version 1 is bounded the same way.
    const bytes v1 = body_of(encode_frame("<status_get />", 1));
    EXPECT_EQ(decode_frame(v1.data(), v1.size(), 5).status, frame_status::bad_payload);
}

TEST(CtlFrame, MaximumByVersion) {
    EXPECT_EQ(max_for(1, 0), 0xA00000u);
    EXPECT_EQ(max_for(2, 0x10000000), 0xA00000u);
    EXPECT_EQ(max_for(3, 0), 0x10000000u);
    EXPECT_EQ(max_for(3, -5), 0x10000000u);
    EXPECT_EQ(max_for(3, 1000), 1000u);
}

TEST(CtlXml, ParsesAndPrintsTheOneLineForm) {
    const std::string text =
        "<browse_contents mid=\"1/2/32\" path=\"a &amp; &lt;b&gt; &quot;c&quot;\">"
        "<item name=\"x\" /><item name=\"y\"><sub /></item></browse_contents>";
    auto e = parse_xml(text);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, "browse_contents");
    EXPECT_EQ(e->get("path"), "a & <b> \"c\"");
    ASSERT_EQ(e->children.size(), 2u);
    EXPECT_EQ(e->children[1].children.at(0).name, "sub");
    EXPECT_EQ(print_xml(*e), text);

    element m("cancel");
    m.set("targetwid", "W1").set("ack", "true").set("targetwid", "W2");
    EXPECT_EQ(print_xml(m), "<cancel targetwid=\"W2\" ack=\"true\" />");
}

TEST(CtlXml, RefusesWhatIsNotOneDocument) {
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "<a>";
    const std::string cases[] = {"", "plain", "<a", "<a></b>", "<a /><b />",
                                 std::string("<a b=\"\0\" />", 11), "<a b=\"&#0;\" />", deep};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.substr(0, 20));
        std::string err;
        EXPECT_FALSE(parse_xml(c, &err));
        EXPECT_FALSE(err.empty());
    }
}
