#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "strings/stringlist.h"
#include "strings/ustring.h"

namespace {

using V = std::vector<std::string>;

V items(const stringlist& l) {
    V v;
    for (int32_t i = 0; i < l.size(); ++i) v.emplace_back(l[i].c_str(), l[i].bytelength());
    return v;
}

TEST(UstringSplit, SplitTable) {
    struct Case {
        const char* text;
        char sep;
        bool collapse, lead, quotes;
        V want;
    };
    const Case cases[] = {
        {"a,,b", ',', false, false, false, {"a", "", "b"}},
        {"a,,b", ',', true, false, false, {"a", "b"}},
        {",a", ',', false, false, false, {"a"}},
        {",a", ',', false, true, false, {",", "a"}},
        {"a,b,", ',', false, false, false, {"a", "b"}},
        {"x,'a,b',y", ',', false, false, true, {"x", "'a,b'", "y"}},
        {"x,'a,b',y", ',', false, false, false, {"x", "'a", "b'", "y"}},
        {"x,\"a,'b\",y", ',', false, false, true, {"x", "\"a,'b\"", "y"}},
        {"\\\\server\\share\\dir", '\\', false, false, false, {"\\\\server", "share", "dir"}},
        {"\\\\server\\\\share", '\\', false, false, false, {"\\\\server", "share"}},
        {"\\\\?\\C:\\x", '\\', false, false, false, {"?", "C:", "x"}},
        {"\\\\server", '\\', false, false, false, {"\\\\server"}},
        {"", ',', false, false, false, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(items(ustring(c.text).split_ex(c.sep, c.collapse, c.lead, c.quotes)), c.want)
            << c.text;
    }
    EXPECT_EQ(items(ustring("x,'a,b',y").split_path(',')), (V{"x", "'a,b'", "y"}));
    EXPECT_EQ(items(ustring("a,,b").split(',', true)), (V{"a", "b"}));
}

TEST(UstringSplit, SplitStrHeadAndTwoParts) {
    EXPECT_EQ(items(ustring("a;b,").split_str(ustring(",;"))), (V{"a", "b", ""}));
    EXPECT_EQ(items(ustring(";a;;b").split_str(ustring(";"))), (V{"", "a", "", "b"}));
    EXPECT_EQ(items(ustring("/a/b/c").split_head('/')), (V{"/a", "/b/c"}));
    EXPECT_EQ(items(ustring("/a/b/c").split_head('/', true)), (V{"/a/", "b/c"}));
    EXPECT_EQ(items(ustring("abc").split_head('/')), (V{"abc", ""}));

    ustring l, r;
    ustring("a=b=c").split_at_char('=', false, l, r);
    EXPECT_EQ(l.to_std_string(), "a");
    EXPECT_EQ(r.to_std_string(), "b=c");
    ustring("a=b=c").split_at_char('=', true, l, r);
    EXPECT_EQ(l.to_std_string(), "a=b");
    EXPECT_EQ(r.to_std_string(), "c");
    ustring self("abc");
    self.split_at_char('=', false, self, r);  // output aliasing the input
    EXPECT_EQ(self.to_std_string(), "abc");
    EXPECT_EQ(r.bytelength(), 0);

    ustring("a\\:b:c").split_at_unescaped(':', l, r);
    EXPECT_EQ(l.to_std_string(), "a\\:b");
    EXPECT_EQ(r.to_std_string(), "c");
    ustring(":x").split_at_unescaped(':', l, r);
    EXPECT_EQ(l.bytelength(), 0);
    EXPECT_EQ(r.to_std_string(), "x");
    ustring("a\\:b").split_at_unescaped(':', l, r);
    EXPECT_EQ(l.to_std_string(), "a\\:b");
    EXPECT_EQ(r.bytelength(), 0);
}

}  // namespace
