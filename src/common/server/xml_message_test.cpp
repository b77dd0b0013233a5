#include "server/xml_message.h"

#include <gtest/gtest.h>

#include "diag/xflag.h"
#include "testing/log_capture.h"

namespace {

xml_messagep element(const char* name) { return xml_messagep(new xml_message(ustring(name))); }

xml_messagep add_child(const xml_messagep& parent, const char* name) {
    xml_messagep c = element(name);
    parent->children.push_back(c);
    return c;
}

TEST(xml_message, validname_rule) {
    log_capture log;
    struct {
        const char* name;
        bool ok;
    } cases[] = {{"a1", true},  {"_x", true},    {"ns:tag", true}, {"<x>", true}, {"a-b.c", true},
                 {"", false},   {"1abc", false}, {"a b", false},   {"a=b", false}, {"a'b", false},
                 {"a\"b", false}, {"caf\xc3\xa9", false}, {"a\tb", false}, {"a\x7f", false}};
    int bad = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(xml_message::validname(c.name), c.ok) << c.name;
        bad += c.ok ? 0 : 1;
    }
    EXPECT_EQ(log.count("invalid xml name"), bad);
}

TEST(xml_message, set_stores_entity_form_and_getattr_decodes) {
    log_capture log;
    xml_messagep e = element("e");
    e->set("key", "a<b & c");
    EXPECT_EQ(e->get("key"), "a&lt;b &amp; c");
    EXPECT_EQ(e->getattr("KEY"), "a<b & c");
    e->set("q", "say \"hi\" 'x' >");
    EXPECT_EQ(e->get("q"), "say &quot;hi&quot; &apos;x&apos; &gt;");

    e->set("bad key", "v");  // invalid names store nothing
    e->setint("bad key", 5);
    EXPECT_FALSE(e->contains("bad key"));
    EXPECT_EQ(log.count("xml_message::validname('bad key') invalid xml name"), 2);
    e->putint("bad key", 5);  // the put forms bypass the element's rules
    EXPECT_EQ(e->getint("bad key"), 5);

    e->setint64("n", -9000000000);
    EXPECT_EQ(e->getattr("n"), "-9000000000");
}

TEST(xml_message, texts_round_trip_through_stored_form) {
    log_capture log;
    xml_messagep e = element("e");
    const char* texts[] = {"plain", "line\nfeed\ttab\x01", "caf\xc3\xa9 \xe2\x82\xac",
                           "emoji \xf0\x9f\x98\x80", "not utf8 \xff\xfe <&>", "a/b\\c", ""};
    for (const char* t : texts) {
        e->set("k", t);
        EXPECT_EQ(e->getattr("k"), t) << t;
    }
    EXPECT_EQ(log.count("ERROR"), 0);
}

TEST(xml_message, char_toentity_cases) {
    struct {
        uint32_t cp;
        bool slashes;
        const char* stored;
    } cases[] = {{0x0A, false, "&#x0a;"}, {0x7F, false, "&#x7f;"}, {0x85, false, "&#x85;"},
                 {0xE9, false, "\xc3\xa9"}, {0xFDD5, false, "&#xfdd5;"}, {0x1F600, false, "&#x1f600;"},
                 {0x20AC, false, "\xe2\x82\xac"}, {'/', true, "&#x2f;"}, {'\\', true, "&#x5c;"},
                 {'/', false, "/"}, {'&', false, "&amp;"}, {'A', false, "A"}};
    for (const auto& c : cases) EXPECT_EQ(xml_message::char_toentity(c.cp, c.slashes), c.stored) << c.cp;
    xflag[10] |= 0x400;
    EXPECT_EQ(xml_message::char_toentity(0xE9, false), "&#xe9;");
    EXPECT_EQ(xml_message::convert_toentity("caf\xc3\xa9", false), "caf&#xe9;");
    xflag[10] &= ~0x400u;
    // Text that is not UTF-8 goes byte by byte: only the reserved characters change.
    EXPECT_EQ(xml_message::convert_toentity("\xff<\x01/", true), "\xff&lt;\x01&#x2f;");
}

TEST(xml_message, unentify_text_cases) {
    log_capture log;
    struct {
        const char* stored;
        const char* text;
        int errors;
    } cases[] = {
        {"x &lt; y", "x < y", 0},
        {"&#65;&#x42;", "AB", 0},
        {"a & b", "a & b", 0},            // no ';' after the '&': copied
        {"a & b; c", "a ? c", 1},          // the whole run becomes one bad entity
        {"&aMP;", "&", 0},                 // the candidate compares without case
        {"&AMP;", "?", 1},                 // 'A' selects no candidate
        {"&#xe9;", "\xc3\xa9", 0},
        {"&#x10000;", "\xf0\x90\x80\x80", 0},  // beyond 16 bits: kept, as the writer writes it
        {"&#xD800;", "?", 1},
        {"&#x110000;", "?", 1},
        {"&#zz;", "?", 1},
        {"&;", "?", 1},                    // too short to be an entity
    };
    for (const auto& c : cases) {
        log.clear();
        EXPECT_EQ(unentify_text(c.stored), c.text) << c.stored;
        EXPECT_EQ(log.count("ERROR"), c.errors) << c.stored;
    }
    log.clear();
    xml_message::convert_fromentity("&bogus;");
    EXPECT_EQ(log.count("xml_message::convert_fromentity('&bogus;') invalid predefined entity"), 1);
}

class xml_tree : public ::testing::Test {
protected:
    // r( a( b( c ) ), Name, a2 )
    void SetUp() override {
        root = element("r");
        a = add_child(root, "a");
        b = add_child(a, "b");
        c = add_child(b, "c");
        named = add_child(root, "Name");
        root->children.push_back(xml_messagep());  // empty entries are skipped everywhere
        a2 = add_child(root, "a");
    }
    xml_messagep root, a, b, c, named, a2;
};

TEST_F(xml_tree, lookups) {
    EXPECT_EQ(root->find_child("NAME").get(), named.get());
    EXPECT_EQ(root->find_child("a").get(), a.get());
    EXPECT_FALSE(root->find_child("zz"));
    EXPECT_EQ(root->find_children("a").size(), 2u);
    EXPECT_EQ(root->find_children("a", true).size(), 1u);

    struct {
        const char* path;
        xml_message* found;
    } paths[] = {{"a/b\\c", c.get()}, {"A/B", b.get()}, {"a/x/c", nullptr}, {"/a", nullptr},
                 {"a//b", nullptr}, {"a/", nullptr}, {"", root.get()}};
    for (const auto& p : paths) EXPECT_EQ(root->find_path(p.path).get(), p.found) << p.path;
    EXPECT_EQ(root->refcount(), 1);

    xml_message local(ustring("local"));  // not held: a walk must not take it into a holder
    local.children.push_back(a);
    EXPECT_EQ(local.find_path("a/b").get(), b.get());
    EXPECT_FALSE(local.find_path("x"));
    EXPECT_EQ(local.refcount(), 0);
}

TEST_F(xml_tree, flatten_elements_keeps_the_later_element) {
    log_capture log;
    tassoc<ustring, xml_messagep> all;
    root->flatten_elements(all, true);
    EXPECT_EQ(all.count.load(), 5u);
    EXPECT_EQ(all.get("a").get(), a2.get());
    EXPECT_EQ(log.count("xml_message::flatten_elements() Element a multiply defined"), 1);
}

TEST_F(xml_tree, copies) {
    a->set("x", "1");
    a->value = "text";
    xml_messagep target = element("t");
    target->set("x", "keep");
    a->copy_into(target, false);
    EXPECT_EQ(target->getattr("x"), "keep");
    EXPECT_EQ(target->value, "text");
    EXPECT_TRUE(target->children.empty());

    xml_messagep copy = root->clone(true);
    EXPECT_NE(copy.get(), root.get());
    EXPECT_EQ(copy->getname(), "r");
    EXPECT_EQ(copy->children.size(), 3u);  // the empty entry is not copied
    xml_messagep cc = copy->find_path("a/b/c");
    ASSERT_TRUE(cc);
    EXPECT_NE(cc.get(), c.get());
    EXPECT_EQ(copy->find_child("a")->getattr("x"), "1");
    EXPECT_EQ(copy->flatten("\n", true), root->flatten("\n", true));
}

TEST(xml_message, isxml) {
    EXPECT_TRUE(xml_message::isxml("<view x=1>", "VIEW"));
    EXPECT_TRUE(xml_message::isxml("<views>", "view"));
    EXPECT_FALSE(xml_message::isxml("<vie", "view"));
    EXPECT_FALSE(xml_message::isxml(" <view>", "view"));
}

TEST(xml_message, size_accounting) {
    xml_messagep e = element("ab");
    EXPECT_EQ(e->total, 8);
    e->setattr("k", "vvv");
    EXPECT_EQ(e->total, 8 + 1 + 3 + 4);
    e->setattr("k", "&lt;");  // replaced: new stored length minus the old decoded length
    EXPECT_EQ(e->total, 16 + 4 - 3);
    xml_messagep c = add_child(e, "c");
    c->value = "hi";
    // own size + name + 1 + child (its size) + 2*0+1
    EXPECT_EQ(e->bytesize(), 17 + 3 + (2 + 7) + 1);
    EXPECT_GE(e->bytesize() + 100, static_cast<int64_t>(e->flatten("\n", true).bytelength()));
}

}  // namespace
