#include "strings/ustring.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "diag/safemalloc.h"
#include "testing/log_capture.h"

namespace {

int32_t refs(const ustring& s) { return s.body() != nullptr ? s.body()->refcount() : 0; }

TEST(UstringConstruction, EmptyFormsHaveNoBodyAndAZeroByte) {
    const ustring forms[] = {ustring(), ustring(static_cast<const char*>(nullptr)), ustring(""),
                             ustring("", 5), ustring('x', 0), ustring(std::string())};
    for (const ustring& s : forms) {
        EXPECT_EQ(s.body(), nullptr);
        EXPECT_EQ(s.bytelength(), 0);
        ASSERT_NE(s.c_str(), nullptr);
        EXPECT_EQ(s.c_str()[0], 0);
        EXPECT_EQ(s.first_char(), 0u);
        EXPECT_EQ(s.last_char(), 0u);
    }
}

TEST(UstringConstruction, CountedFormPadsWithZerosAndKeepsTheCount) {
    ustring s("ab", 5);
    ASSERT_EQ(s.bytelength(), 5);
    EXPECT_EQ(std::string(s.c_str(), 6), std::string("ab\0\0\0\0", 6));
    EXPECT_EQ(ustring("abcdef", 3).to_std_string(), "abc");
    EXPECT_EQ(ustring('z', 3).to_std_string(), "zzz");
    EXPECT_EQ(ustring(std::string("a\0b", 3)).to_std_string(), "a");
}

TEST(UstringSharing, CopiesShareOneBodyAndTheLastReleaseFreesIt) {
    ustring* a = new ustring("shared text");
    const stringbase* body = a->body();
    ustring b(*a);
    EXPECT_EQ(b.body(), body);
    EXPECT_EQ(refs(b), 2);
    delete a;
    EXPECT_EQ(refs(b), 1);
    EXPECT_EQ(b.to_std_string(), "shared text");

    ustring c("other");
    c = b;
    EXPECT_EQ(refs(b), 2);
    c = c;  // self-assignment
    c = b;  // same body
    EXPECT_EQ(refs(b), 2);
    ustring moved(std::move(c));
    EXPECT_EQ(refs(b), 2);
    EXPECT_EQ(c.body(), nullptr);
    moved.clear();
    EXPECT_EQ(refs(b), 1);
}

TEST(UstringSharing, AssignFromOwnTextIsSafe) {
    ustring s("hello world");
    s = s.c_str() + 6;
    EXPECT_EQ(s.to_std_string(), "world");
    s = "";
    EXPECT_EQ(s.body(), nullptr);
}

TEST(UstringSharing, CopiesOnManyThreadsKeepTheCountExact) {
    ustring s("counted across threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&s] {
            for (int i = 0; i < 20000; ++i) {
                ustring c(s);
                ustring d;
                d = c;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(refs(s), 1);
}

TEST(UstringBytes, AtChecksItsIndex) {
    log_capture log;
    ustring s("\xC3\xA9x");
    EXPECT_EQ(s.at(0), 0xC3u);
    EXPECT_EQ(s.at(2), unsigned('x'));
    EXPECT_EQ(s.first_char(), 0xC3u);
    EXPECT_EQ(s.last_char(), unsigned('x'));
    EXPECT_EQ(log.count("assert error"), 0);
    EXPECT_EQ(s.at(3), 0u);
    EXPECT_EQ(s.at(-1), 0u);
    EXPECT_EQ(log.count("assert error (i < bytelength())"), 2);
}

TEST(UstringBytes, GetbufferGivesAFreshBodyAndLeavesSharersAlone) {
    ustring a("keep");
    ustring b(a);
    char* p = b.getbuffer(3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[3], 0);
    p[0] = 'n'; p[1] = 'e'; p[2] = 'w';
    EXPECT_EQ(b.to_std_string(), "new");
    EXPECT_EQ(a.to_std_string(), "keep");
    EXPECT_EQ(refs(a), 1);
    EXPECT_EQ(b.getbuffer(-1), nullptr);
    EXPECT_TRUE(b.empty());
}

TEST(UstringBytes, WipeStarsTheSharedBodyAndEmptiesThisHandle) {
    ustring secret("hunter2");
    ustring other(secret);
    secret.wipe();
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(other.to_std_string(), "*******");
    EXPECT_EQ(secret.serialsize(), 4);
    EXPECT_EQ(other.serialsize(), 11);
}

TEST(UstringConcat, SeparatorRules) {
    struct {
        const char* a;
        const char* b;
        char sep;
        const char* want;
    } cases[] = {
        {"dir/", "/file", '/', "dir//file"},  // both sides have it: kept twice
        {"dir", "file", '/', "dir/file"},
        {"dir/", "file", '/', "dir/file"},
        {"dir", "/file", '/', "dir/file"},
        {"", "/file", '/', "/file"},
        {"dir", "", '/', "dir"},
        {"ab", "cd", 0, "abcd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ustring::concat_sep(c.a, c.b, c.sep).to_std_string(), c.want) << c.a << " + " << c.b;
}

TEST(UstringConcat, OperandsStayAndEmptySidesShare) {
    ustring a("left");
    ustring b("right");
    ustring c = a + b;
    EXPECT_EQ(c.to_std_string(), "leftright");
    EXPECT_EQ(a.to_std_string(), "left");
    EXPECT_EQ((ustring() + b).body(), b.body());
    EXPECT_EQ(("x" + a).to_std_string(), "xleft");
    EXPECT_EQ(a.plus_char(0).body(), a.body());
    EXPECT_EQ(a.plus_char('!').to_std_string(), "left!");
    ustring d = a;
    d += b;
    d += "-";
    d += 'z';
    d += '\0';
    EXPECT_EQ(d.to_std_string(), "leftright-z");
    EXPECT_EQ(d.bytelength(), 11);
    EXPECT_EQ(a.to_std_string(), "left");
}

// Repeated appends reuse a body its handle holds alone, and never change text another handle
// shares: a copy taken between appends keeps the text it saw, and the UTF-8 check is redone.
TEST(UstringConcat, AppendsInPlaceOnlyWhileUnshared) {
    ustring s("ab");
    s += "cd";  // a new body with room to spare
    const stringbase* grown = s.body();
    for (int i = 0; i < 5; ++i) s += 'x';
    EXPECT_EQ(s.body(), grown) << "appends within the room stay in the same body";
    EXPECT_EQ(s.to_std_string(), "abcdxxxxx");
    ustring kept = s;  // now shared
    s += "yz";
    EXPECT_NE(s.body(), grown);
    EXPECT_EQ(kept.to_std_string(), "abcdxxxxx");
    EXPECT_EQ(kept.bytelength(), 9);
    EXPECT_EQ(s.to_std_string(), "abcdxxxxxyz");
    s += s;  // appending to itself
    EXPECT_EQ(s.to_std_string(), "abcdxxxxxyzabcdxxxxxyz");
    ustring t("abc");
    EXPECT_TRUE(t.is_utf8());
    t += "\xff";
    EXPECT_FALSE(t.is_utf8()) << "the cached UTF-8 check must not survive an append";
}

// A text of a million one-byte appends: quadratic copying would move ~5e11 bytes.
TEST(UstringConcat, ManyAppendsTakeLinearTime) {
    ustring s;
    for (int i = 0; i < 1000000; ++i) s += 'a';
    EXPECT_EQ(s.bytelength(), 1000000);
}

TEST(UstringSubstr, PositionsAndCounts) {
    ustring s("abcdef");
    struct {
        unsigned pos, n;
        const char* want;
    } cases[] = {{2, 0, "cdef"}, {4, 10, "ef"}, {6, 1, ""}, {0, 3, "abc"}, {1, 1, "b"},
                 {5, 0xFFFFFFFFu, "f"}, {100, 0, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(s.substr(c.pos, c.n).to_std_string(), c.want) << c.pos << "," << c.n;
    EXPECT_EQ(s.substr(6, 1).body(), nullptr);
}

TEST(UstringMemoryDeathTest, BodiesUnderTheCheckingMemoryManager) {
    // A memory mode is chosen once per process: run it in a child.
    EXPECT_EXIT(
        {
            memman::init(memman::mode_check, "ustring");
            ustring a("checked text");
            ustring b = a + "/" + ustring('x', 3000);
            b.wipe();
            ustring c = a.substr(2, 4);
            bool ok = c.to_std_string() == "ecke" && b.empty() && a.bytelength() == 12;
            std::_Exit(ok ? 0 : 1);  // no exit handlers: static strings predate the mode
        },
        testing::ExitedWithCode(0), "");
}

TEST(UstringEmptyConstant, IsOneSharedEmptyString) {
    EXPECT_EQ(&ustring::empty_string(), &ustring::empty_string());
    EXPECT_TRUE(ustring::empty_string().empty());
}

}  // namespace
