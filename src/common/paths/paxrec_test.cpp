// Pax records: the record lengths, the block a table packs to, blocks Python's tarfile wrote and
// reads, and damaged records.
#include "paths/paxrec.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "testing/golden_hex.h"
#include "testing/log_capture.h"
#include "testing/script_forms.h"
#include "testing/temp_dir.h"

namespace {

fileref block_of(const std::string& s) {
    fileref f;
    f.newmem_copy(s.data(), static_cast<uint32_t>(s.size()));
    return f;
}

std::string value_of(paxtable& t, const char* key) {
    ustring v;
    paxrec::get(t, key, v);
    return std::string(v.c_str(), static_cast<size_t>(v.bytelength()));
}

TEST(Paxrec, RecordLengthsCountTheirOwnDigits) {
    struct Case {
        uint64_t k, v, len;
    } cases[] = {{1, 3, 8}, {4, 3, 12}, {5, 90, 101}, {0, 0, 4}, {2, 3, 9}, {5, 991, 1003}, {5, 992, 1004}};
    for (const Case& c : cases) EXPECT_EQ(paxrec::record_length(c.k, c.v), c.len) << c.k << "+" << c.v;
    EXPECT_EQ(paxrec::digit_count(0), 1u);
    EXPECT_EQ(paxrec::digit_count(9), 1u);
    EXPECT_EQ(paxrec::digit_count(10), 2u);
    EXPECT_EQ(paxrec::digit_count(18446744073709551615ull), 20u);
}

TEST(Paxrec, PackedBlockIsTheGoldenOneAndTarfileReadsIt) {
    paxtable t;
    paxrec::set(t, "path", "a/b");
    paxrec::set_number(t, "size", 12345);
    paxrec::set(t, "QUENDEL.headflags", "2049");
    paxrec::set(t, "", "ignored");
    fileref block;
    ASSERT_TRUE(paxrec::pack(t, block));
    // The table's own order decides the order of records: compare as a set of records.
    paxtable back;
    ASSERT_TRUE(paxrec::parse(back, block));
    EXPECT_EQ(back.count, 3u);
    const std::string golden = script_forms(__FILE__, "golden/pax_forms.py", "golden")["block"];
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(golden.size(), hex_of(block).size());
    for (const char* rec : {"313220706174683d612f620a", "31342073697a653d31323334350a",
                            "3236205155454e44454c2e68656164666c6167733d323034390a"}) {
        EXPECT_NE(hex_of(block).find(rec), std::string::npos) << rec;
        EXPECT_NE(golden.find(rec), std::string::npos) << rec;
    }

    std::map<std::string, std::string> read = script_forms(__FILE__, "golden/pax_forms.py", "read " + hex_of(block));
    EXPECT_EQ(read["rec:path"], "612f62");
    EXPECT_EQ(read["rec:size"], "3132333435");
    EXPECT_EQ(read["rec:QUENDEL.headflags"], "32303439");
    EXPECT_EQ(read["name"], "a/b") << "tarfile took our path record as the member's name";
    EXPECT_EQ(read["size"], "12345");
}

TEST(Paxrec, GnuTarListsAnArchiveWithOurHeader) {
    paxtable t;
    paxrec::set(t, "path", "long/pax/name/with a space/file.txt");
    paxrec::set_number(t, "size", 5);
    paxrec::set(t, "QUENDEL.headflags", "1");
    fileref block;
    ASSERT_TRUE(paxrec::pack(t, block));
    temp_dir dir;
    const std::string archive = dir.file("a.tar");
    ASSERT_EQ(script_forms(__FILE__, "golden/pax_forms.py", "archive " + hex_of(block) + " " + archive)["written"],
              archive);
    FILE* p = popen(("tar --warning=no-unknown-keyword -tvf " + archive + " 2>&1; echo rc=$?").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    int c;
    while ((c = fgetc(p)) != EOF) out += static_cast<char>(c);
    pclose(p);
    EXPECT_NE(out.find(" 5 "), std::string::npos) << out;
    EXPECT_NE(out.find("long/pax/name/with a space/file.txt\n"), std::string::npos) << out;
    EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
}

TEST(Paxrec, TarfilesOwnHeaderParses) {
    std::map<std::string, std::string> theirs = script_forms(__FILE__, "golden/pax_forms.py", "theirs");
    ASSERT_FALSE(theirs["block"].empty());
    fileref block = file_of_hex(theirs["block"]);
    paxtable t;
    ASSERT_TRUE(paxrec::parse(t, block));
    ustring key;
    fileref value;
    uint32_t off = 0;
    for (int expected : {8, 12, 101}) {
        const int32_t len = paxrec::parse_record(block, off, key, value);
        EXPECT_EQ(len, expected);
        off += static_cast<uint32_t>(len);
    }
    EXPECT_EQ(off, block.size());
    for (const char* k : {"a", "path", "QQQQQ"}) {
        fileref v;
        paxrec::get_file(t, k, v);
        EXPECT_EQ(hex_of(v), theirs[std::string("rec:") + k]) << k;
    }
    // Values are views on the block.
    fileref v;
    paxrec::get_file(t, "path", v);
    EXPECT_GE(v.getconstbuf(), block.getconstbuf());
    EXPECT_LT(v.getconstbuf(), block.getconstbuf() + block.size());
}

TEST(Paxrec, BadRecordsEndTheParse) {
    struct Case {
        const char* what;
        std::string block;
        size_t entered;
    } cases[] = {
        {"a truncated record after a good one", "12 path=a/b\n13 size=", 1},
        {"length past the block", "30 path=a/b\n", 0},
        {"last byte not a newline", "12 path=a/bX", 0},
        {"'=' only after the record", "12 pathXa/b\n9 k=v\n", 0},
        {"'=' in the next record only", "6 abc\n6 k=v\n", 0},
        {"length digits that overflow", "18446744073709551628 path=a/b\n", 0},
        {"length 2^32 + 12", "4294967308 path=a/b\n", 0},
        {"length 0", "0 k=v\n", 0},
        {"no space", "12path=a/b\n", 0},
        {"length shorter than its digits", "1 k=v\n", 0},
    };
    for (const Case& c : cases) {
        paxtable t;
        EXPECT_FALSE(paxrec::parse(t, block_of(c.block))) << c.what;
        EXPECT_EQ(t.count, c.entered) << c.what;
    }
    paxtable t;
    ASSERT_FALSE(paxrec::parse(t, block_of("12 path=a/b\n13 size=")));
    EXPECT_EQ(value_of(t, "path"), "a/b");
    EXPECT_TRUE(paxrec::parse(t, fileref()));
}

TEST(Paxrec, KeysIgnoreCaseAndValuesMayHoldAnyBytes) {
    paxtable t;
    paxrec::set(t, "path", "one");
    paxrec::set(t, "Path", "two");
    EXPECT_EQ(t.count, 1u);
    EXPECT_EQ(value_of(t, "PATH"), "two");
    fileref block;
    paxrec::pack(t, block);
    EXPECT_EQ(ustring(block), ustring("12 path=two\n")) << "the key as the table holds it";

    const std::string binary("a\0b\nc=", 6);
    paxrec::set_file(t, "bin", block_of(binary));
    paxrec::pack(t, block);
    paxtable back;
    ASSERT_TRUE(paxrec::parse(back, block));
    EXPECT_EQ(value_of(back, "bin"), binary);

    uint64_t n = 7;
    EXPECT_FALSE(paxrec::get_number(back, "missing", n));
    EXPECT_EQ(n, 7u);
    paxrec::set(back, "letters", "abc");
    EXPECT_TRUE(paxrec::get_number(back, "letters", n));
    EXPECT_EQ(n, 0u);
    paxrec::set_number(back, "big", 18446744073709551615ull);
    EXPECT_TRUE(paxrec::get_number(back, "big", n));
    EXPECT_EQ(n, 18446744073709551615ull);
    paxrec::set(back, "empty", "");
    EXPECT_FALSE(paxrec::get_number(back, "empty", n));
    EXPECT_TRUE(paxrec::has(back, "EMPTY"));
    paxrec::remove(back, "empty");
    EXPECT_FALSE(paxrec::has(back, "empty"));

    log_capture log;
    paxrec::log(back, "obj");
    EXPECT_EQ(log.count("paxrec::log pax records for 'obj'"), 1);
    EXPECT_EQ(log.count("pax record 'bin' with binary value"), 1);
    EXPECT_EQ(log.count("pax record 'letters'='abc'"), 1);
}

}  // namespace
