// The macOS stream filter and the directory statistics record.
#include "paths/macosx_filter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "diag/xflag.h"
#include "paths/dirstats.h"
#include "testing/log_capture.h"

namespace {

// A stream chunk of n bytes starting with the header (magic, data-fork size, four section sizes).
fileref header_chunk(uint32_t n, uint64_t data_sz, bool magic = true) {
    std::vector<unsigned char> b(n, 0xEE);
    if (n >= 96) {
        std::fill(b.begin(), b.begin() + 96, 0);
        if (magic) std::memcpy(b.data(), "MBS00\0", 6);
        for (int i = 0; i < 8; ++i) b[8 + i] = static_cast<unsigned char>(data_sz >> (56 - 8 * i));
        b[19] = 7;  // resource fork size 7
    }
    fileref f;
    f.newmem_copy(b.data(), n);
    return f;
}

fileref plain_chunk(uint32_t n) {
    fileref f;
    f.newmem(n);
    f->clear();
    return f;
}

TEST(MacosxFilter, PassesOnlyTheDataFork) {
    struct Step {
        uint64_t offset;
        uint32_t size;
        bool pass;
        uint32_t skip, end;
    };
    struct Case {
        const char* what;
        uint64_t data_sz;
        std::vector<Step> steps;
    } cases[] = {
        {"fork inside the first chunk", 50, {{0, 200, true, 96, 146}, {200, 100, false, 0, 100}}},
        {"empty fork", 0, {{0, 200, false, 0, 200}, {200, 10, false, 0, 10}}},
        {"fork over three chunks", 300, {{0, 100, true, 96, 100}, {100, 100, true, 0, 100}, {200, 300, true, 0, 196}}},
        {"chunk ending where the fork starts", 10, {{0, 96, false, 0, 96}, {96, 4, true, 0, 4}, {100, 50, true, 0, 6}}},
    };
    for (const Case& c : cases) {
        macosx_filter f;
        for (const Step& s : c.steps) {
            fileref chunk = s.offset == 0 ? header_chunk(s.size, c.data_sz) : plain_chunk(s.size);
            uint32_t skip = 99, end = 99;
            EXPECT_EQ(f.filter(chunk, s.offset, skip, end), s.pass) << c.what << " @" << s.offset;
            if (s.pass) {
                EXPECT_EQ(skip, s.skip) << c.what << " @" << s.offset;
                EXPECT_EQ(end, s.end) << c.what << " @" << s.offset;
            }
        }
        EXPECT_TRUE(f.filtering) << c.what;
        EXPECT_EQ(f.end - f.start, c.data_sz) << c.what;
    }
}

TEST(MacosxFilter, UnreadableFirstChunksLeaveTheStreamUnfiltered) {
    struct Case {
        const char* what;
        fileref chunk;
        uint64_t offset;
    } cases[] = {
        {"no magic", header_chunk(200, 50, false), 0},
        {"first chunk shorter than the header", header_chunk(95, 50), 0},
        {"first chunk not at offset 0", header_chunk(200, 50), 4096},
        {"data-fork size that overflows", header_chunk(200, 0xFFFFFFFFFFFFFFF0ull), 0},
        {"data-fork size past a signed offset", header_chunk(200, 0x7FFFFFFFFFFFFFFFull), 0},
        {"no chunk", fileref(), 0},
    };
    for (const Case& c : cases) {
        macosx_filter f;
        uint32_t skip = 5, end = 5;
        EXPECT_TRUE(f.filter(c.chunk, c.offset, skip, end)) << c.what;
        EXPECT_EQ(skip, 0u) << c.what;
        EXPECT_EQ(end, c.chunk.size()) << c.what;
        EXPECT_FALSE(f.filtering) << c.what;
        EXPECT_TRUE(f.filter(plain_chunk(30), c.offset + 200, skip, end)) << c.what;
        EXPECT_EQ(end, 30u);
    }
}

TEST(MacosxFilter, TracesOnlyUnderItsDebugBit) {
    log_capture log;
    const uint32_t old = xflag[2];
    macosx_filter quiet;
    uint32_t s, e;
    quiet.filter(header_chunk(200, 50), 0, s, e);
    EXPECT_EQ(log.count("MACOSX"), 0);
    xflag[2] |= 0x40000;
    macosx_filter loud;
    loud.filter(header_chunk(200, 50), 0, s, e);
    xflag[2] = old;
    EXPECT_EQ(log.count("MACOSX filter init(data_sz=50, rfork_sz=7, xattr_sz=0, secinfo_sz=0, stat_sz=0): start=96, end=146"), 1);
    EXPECT_EQ(log.count("MACOSX filter: slice(96..146)"), 1);
}

TEST(Dirstats, XmlAndStreamForms) {
    dirstats d;
    d.numdirs = 3;
    d.numfiles = 10;
    d.numbytes = 1048576;
    xml_messagep x = d.toxml();
    ASSERT_TRUE(x);
    EXPECT_EQ(x->getname(), ustring("dirstats"));
    EXPECT_EQ(x->getattr("numdirs"), ustring("3"));
    EXPECT_EQ(x->getattr("numfiles"), ustring("10"));
    EXPECT_EQ(x->getattr("numbytes"), ustring("1048576"));

    d.numbytes = 123456789012345.0;
    std::stringstream ss;
    ss << d;
    EXPECT_EQ(ss.str(), "3\n10\n123456789012345\n");
    dirstats back;
    ss >> back;
    EXPECT_EQ(back.numdirs, 3);
    EXPECT_EQ(back.numfiles, 10);
    EXPECT_EQ(back.numbytes, 123456789012345.0);
    std::stringstream bad("4\nx\n");
    bad >> back;
    EXPECT_TRUE(bad.fail());
    EXPECT_EQ(back.numdirs, 3) << "a failed read leaves the value";
}

}  // namespace
