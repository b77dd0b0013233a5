#include "strings/uregex.h"

#include <gtest/gtest.h>
#include <regex.h>  // glibc's POSIX engine, only to show that RegExpr is not built on it

#include <string>
#include <vector>

namespace {

std::vector<std::string> subs(const RegExpr& r) {
    std::vector<std::string> v;
    for (const ustring& s : r.submatches()) v.emplace_back(s.c_str());
    return v;
}

// Sub-matches as python3's re reports them (None as ""), for patterns PCRE and re read alike.
TEST(RegExpr, SubmatchesAgreeWithPythonRe) {
    struct {
        const char* pattern;
        const char* text;
        std::vector<std::string> expect;
    } cases[] = {
        {R"((\d+?)(\d*))", "abc123", {"123", "1", "23"}},
        {"(a)|(b)", "b", {"b", "", "b"}},
        {R"((?i)HELLO (\w+))", "say hello World", {"hello World", "World"}},
        {R"(foo(?=bar)(\w*))", "foobarbaz", {"foobarbaz", "barbaz"}},
        {R"((\w)(\w+)$)", "xx \xc3\x84rger", {"\xc3\x84rger", "\xc3\x84", "rger"}},  // Unicode \w
        {R"(^(\S+)\s+(\S+)$)", "a  b", {"a  b", "a", "b"}},
        {"(x)?(y)", "y", {"y", "", "y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        RegExpr r{ustring(c.pattern), 0};
        ASSERT_TRUE(r.valid()) << r.errmsg().c_str();
        ASSERT_TRUE(r.match(ustring(c.text)));
        EXPECT_EQ(subs(r), c.expect);
        EXPECT_EQ(r.submatch_count(), static_cast<int32_t>(c.expect.size()));
        EXPECT_STREQ(r.matched_text().c_str(), c.expect[0].c_str());
        EXPECT_EQ(r.count(), 1);
    }
}

// The engine is PCRE (pcreposix_regcomp / pcreposix_regexec), not the C library's regcomp:
// glibc rejects "(?i)" and reads \d as a plain 'd', PCRE takes both.
TEST(RegExpr, EngineIsPcreNotGlibc) {
    regex_t g;
    EXPECT_NE(regcomp(&g, "(?i)abc", REG_EXTENDED), 0);
    ASSERT_EQ(regcomp(&g, "^\\d$", REG_EXTENDED), 0);
    EXPECT_NE(regexec(&g, "7", 0, nullptr, 0), 0);
    regfree(&g);

    RegExpr r{ustring("(?i)abc"), 0};
    ASSERT_TRUE(r.valid());
    EXPECT_TRUE(r.match(ustring("xABCx")));
    RegExpr d{ustring("^\\d$"), 0};
    EXPECT_TRUE(d.match(ustring("7")));
    EXPECT_FALSE(d.match(ustring("d")));
}

TEST(RegExpr, BadPatternAndBadSubject) {
    RegExpr r{ustring("(unbalanced"), 0};
    EXPECT_FALSE(r.valid());
    EXPECT_FALSE(r.errmsg().empty());
    EXPECT_FALSE(r.match(ustring("unbalanced")));
    EXPECT_EQ(r.submatch_count(), 0);
    EXPECT_EQ(r.count(), 0);
    // Recompiling mends it; compiling a bad pattern again invalidates it.
    EXPECT_TRUE(r.compile(ustring("(b)"), 0));
    EXPECT_TRUE(r.errmsg().empty());
    EXPECT_TRUE(r.match(ustring("abc")));
    EXPECT_FALSE(r.compile(ustring("[z-a]"), 0));
    EXPECT_FALSE(r.match(ustring("abc")));
    // Text that is not UTF-8 never matches, and a failed match clears the sub-matches.
    RegExpr any{ustring("(.)"), 0};
    ASSERT_TRUE(any.match(ustring("a")));
    EXPECT_FALSE(any.match(ustring("\xff\xfe")));
    EXPECT_EQ(any.submatch_count(), 0);
    EXPECT_EQ(any.count(), 1);
    RegExpr empty;
    EXPECT_FALSE(empty.valid());
    EXPECT_FALSE(empty.match(ustring("")));
}

TEST(RegExpr, FlagsCopiesAndDump) {
    RegExpr r{ustring("(A)(b)"), RegExpr::reg_icase | RegExpr::reg_nosub, ustring("note")};
    ASSERT_TRUE(r.match(ustring("xab")));
    EXPECT_EQ(r.submatch_count(), 0);
    EXPECT_EQ(r.flags(), 0x21);  // the caller's flags, without the ones the wrapper adds
    EXPECT_TRUE(r.match(ustring("AB")));

    RegExpr copy(r);
    EXPECT_EQ(copy.count(), 0);
    EXPECT_TRUE(copy.valid());
    EXPECT_STREQ(copy.comment().c_str(), "note");
    RegExpr assigned;
    assigned = r;
    EXPECT_EQ(assigned.count(), 2);
    EXPECT_TRUE(assigned.match(ustring("ab")));
    assigned = assigned;
    EXPECT_TRUE(assigned.valid());

    RegExpr x{ustring("x"), 1};
    ustring text;
    x.dump(text);
    EXPECT_STREQ(text.c_str(), "[pattern=[x] valid=1 flags=1 errmsg=\"\" count=0 comment=\"\"]");

    RegExpr* heap = new RegExpr(ustring("a.c"), RegExpr::reg_dotall);
    EXPECT_TRUE(heap->match(ustring("a\nc")));
    delete heap;
}

}  // namespace
