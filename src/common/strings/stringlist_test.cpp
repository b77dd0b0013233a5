#include "strings/stringlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/log_capture.h"

namespace {

stringlist of(std::initializer_list<const char*> items) {
    stringlist l;
    for (const char* s : items) l.append(s);
    return l;
}

std::vector<std::string> items(const stringlist& l) {
    std::vector<std::string> v;
    for (const ustring& s : l) v.push_back(s.to_std_string());
    return v;
}

TEST(Stringlist, NewListIsEmptyAndHandsOutTheSharedEmptyString) {
    log_capture log;
    stringlist l;
    EXPECT_EQ(l.size(), 0);
    EXPECT_EQ(&l.front(), &ustring::empty_string());
    EXPECT_EQ(&l.back(), &ustring::empty_string());
    EXPECT_EQ(&static_cast<const stringlist&>(l)[0], &ustring::empty_string());
    EXPECT_EQ(l.begin(), l.end());
    EXPECT_TRUE(log.lines().empty());
}

TEST(Stringlist, ElementsShareBodiesAndTheListOwnsThem) {
    ustring s("shared");
    stringlist a;
    a.append(s);
    EXPECT_EQ(a[0].body(), s.body());
    stringlist b(a);
    EXPECT_EQ(b[0].body(), s.body());
    EXPECT_EQ(s.body()->refcount(), 3);
    a.clear();
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(s.body()->refcount(), 2);
    { stringlist gone = b; }
    EXPECT_EQ(s.body()->refcount(), 2);
    stringlist moved(std::move(b));
    EXPECT_EQ(moved.size(), 1);
    EXPECT_EQ(b.size(), 0);
}

TEST(Stringlist, EditingOperations) {
    stringlist l = of({"b", "d"});
    l.insert(0, "a");
    l.insert(2, "c");
    l.insert(4, "e");
    EXPECT_EQ(items(l), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    l.pop_back();
    EXPECT_EQ(l.back().to_std_string(), "d");
    l.append_list(of({"x", "y"}));
    l.append_list(stringlist());
    EXPECT_EQ(items(l), (std::vector<std::string>{"a", "b", "c", "d", "x", "y"}));
    l.append_list(l);
    EXPECT_EQ(l.size(), 12);
    l.insert(0, l[11]);  // an element of the list itself
    EXPECT_EQ(l.front().to_std_string(), "y");
    stringlist v(std::vector<ustring>{"p", "q"});
    EXPECT_EQ(items(v), (std::vector<std::string>{"p", "q"}));
}

TEST(Stringlist, PopOfTheLastElementLeavesNoStaleBack) {
    stringlist l = of({"only"});
    l.pop_back();
    EXPECT_EQ(&l.back(), &ustring::empty_string());
    l.pop_back();  // nothing left: no effect
    EXPECT_EQ(l.size(), 0);
}

TEST(Stringlist, AssigningAListWithoutStorageGivesEmptyStorage) {
    stringlist target = of({"old"});
    stringlist none;
    target = none;
    EXPECT_EQ(target.size(), 0);
    EXPECT_NE(target.begin(), nullptr);  // storage made
    target = target;
    EXPECT_EQ(target.size(), 0);
}

TEST(Stringlist, ContainsIgnoresCase) {
    stringlist l = of({"Temp", "caf\xC3\xA9"});
    EXPECT_TRUE(l.contains("TEMP"));
    EXPECT_TRUE(l.contains("CAF\xC3\x89"));
    EXPECT_FALSE(l.contains("tmp"));
    EXPECT_FALSE(stringlist().contains(""));
}

TEST(Stringlist, Join) {
    stringlist abc = of({"a", "b", "c"});
    struct {
        unsigned max;
        const char* want;
    } cases[] = {{static_cast<unsigned>(-1), "a,b,c"}, {3, "a,b,c"}, {4, "a,b,c"}, {2, "a,b ..."}, {1, "a ..."}};
    for (const auto& c : cases) EXPECT_EQ(abc.join(',', c.max).to_std_string(), c.want) << c.max;
    EXPECT_TRUE(stringlist().join(',').empty());
    EXPECT_EQ(of({"", "x", ""}).join('/').to_std_string(), "/x/");
}

TEST(Stringlist, IndexPastTheEndIsReportedAndGivesAnEmptyString) {
    log_capture log;
    stringlist l = of({"a", "b"});
    EXPECT_TRUE(static_cast<const stringlist&>(l)[2].empty());
    EXPECT_EQ(log.count("stringlist::[] index 2 >= this->size() 2"), 1);
    EXPECT_EQ(log.count("assert error (index < mysize)"), 1);
    l[5] = "stray";  // lands in a scratch string, not in the list
    EXPECT_EQ(items(l), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(l[7].empty());
    EXPECT_EQ(log.count("assert error (index < mysize)"), 3);
}

TEST(Stringlist, DumpWritesTraceLines) {
    log_capture log;
    of({"one", "two"}).dump("mine");
    EXPECT_EQ(log.count("-- dumping mine stringlist --"), 1);
    EXPECT_EQ(log.count("   'one'"), 1);
    EXPECT_EQ(log.count("   'two'"), 1);
}

}  // namespace
