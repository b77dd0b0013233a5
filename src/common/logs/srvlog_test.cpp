#include "logs/srvlog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace {

void make_file(const std::string& path, size_t bytes, char fill) {
    std::ofstream f(path, std::ios::binary);
    std::string line(bytes - 1, fill);
    f << line << '\n';
}

TEST(ServerLog, LinesGetTheirNewlineAndLongLinesStayWhole) {
    temp_dir dir;
    servlogfile f(dir.file("s.log").c_str(), false);
    f.write("abc");
    f.write("def\n");
    EXPECT_EQ(f.position(), 8u);
    std::string big(5000, 'z');
    f.write("%s", big.c_str());
    EXPECT_EQ(f.position(), 8u + 5001u);
    EXPECT_EQ(dir.read("s.log"), "abc\ndef\n" + big + "\n");
}

TEST(ServerLog, PositionsSpanTheNumberedFiles) {
    temp_dir dir;
    std::string p = dir.file("s.log");
    make_file(p + ".001", 100, 'a');
    make_file(p + ".002", 50, 'b');
    make_file(p, 30, 'c');
    servlogfile f(p.c_str(), true);
    EXPECT_EQ(f.position(), 180u);
    struct row {
        uint64_t a;
        const char* suffix;
        uint64_t offset;
    };
    for (const row& r : {row{20, ".002", 20}, row{60, ".001", 10}, row{160, "", 10}}) {
        ustring suffix;
        uint64_t off = 0, size = 0;
        f.finderror(r.a, suffix, off, size);
        EXPECT_EQ(suffix, ustring(r.suffix)) << r.a;
        EXPECT_EQ(off, r.offset) << r.a;
    }
    uint64_t next = 0;
    ustring text;
    f.locate(50, next, text);  // the start of name.001
    EXPECT_EQ(text, ustring(std::string(99, 'a')));
    EXPECT_EQ(next, 150u);
}

TEST(ServerLog, RotationRenumbersWithinTheFileLimitAndKeepsPositions) {
    log_capture logs;
    temp_dir dir;
    std::string p = dir.file("s.log");
    make_file(p + ".001", 10, '1');
    make_file(p + ".002", 10, '2');
    make_file(p + ".003", 10, '3');
    make_file(p + ".old", 10, 'x');
    make_file(p + ".001x", 10, 'x');
    servlogfile f(p.c_str(), true);
    f.set_size_limit(40);
    f.set_file_limit(3);
    uint64_t first = f.position();
    f.write("%s", std::string(29, 'A').c_str());  // fits: 30 bytes
    f.write("%s", std::string(29, 'B').c_str());  // rotates first
    EXPECT_EQ(dir.read("s.log"), std::string(29, 'B') + "\n");
    EXPECT_EQ(dir.read("s.log.001"), std::string(29, 'A') + "\n");
    EXPECT_EQ(dir.read("s.log.002"), std::string(9, '1') + "\n");
    EXPECT_EQ(dir.read("s.log.003"), std::string(9, '2') + "\n");
    EXPECT_FALSE(dir.exists("s.log.004"));
    EXPECT_TRUE(dir.exists("s.log.old"));
    EXPECT_TRUE(dir.exists("s.log.001x"));
    uint64_t next = 0;
    ustring text;
    f.locate(first, next, text);
    EXPECT_EQ(text, ustring(std::string(29, 'A')));
    f.locate(next, next, text);
    EXPECT_EQ(text, ustring(std::string(29, 'B')));
}

TEST(ServerLog, AttachedAsTheDebugContextsServerSink) {
    temp_dir dir;
    debug d("prog", false, false, true);
    d.no_console_echo = true;
    EXPECT_FALSE(debug::set_servlogfile(&d, "../s.log"));
    ASSERT_TRUE(debug::set_servlogfile(&d, dir.file("s.log").c_str()));
    debug::error(&d, "<0042>to the server log");
    debug::log(&d, "trace lines stay out");
    std::string text = dir.read("s.log");
    EXPECT_NE(text.find("ERROR: <0042> to the server log"), std::string::npos);
    EXPECT_EQ(text.find("trace lines"), std::string::npos);
}

}  // namespace
