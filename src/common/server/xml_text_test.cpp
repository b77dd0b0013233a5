#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "diag/xflag.h"
#include "server/xml_message.h"
#include "server/xml_text.h"
#include "testing/log_capture.h"

namespace {

xml_messagep parsed(const char* text) {
    xml_messagep e(new xml_message());
    e->parse(text, true);
    return e;
}

std::vector<std::string> attribute_keys(xml_message& e) {
    std::vector<std::string> out;
    for (const ustring& k : e.keys()) out.push_back(k.c_str());
    return out;
}

TEST(xml_text, reads_names_raw_attributes_and_the_first_text_run) {
    xml_messagep e = parsed("<a x='1' y=\"2\">text</a>");
    EXPECT_TRUE(e->valid);
    EXPECT_EQ(e->getname(), "a");
    EXPECT_EQ(e->get("x"), "1");
    EXPECT_EQ(e->get("Y"), "2");
    EXPECT_EQ(e->value, "text");

    e = parsed("<a>  hello <b/> tail</a>");
    EXPECT_EQ(e->value, "  hello ");
    ASSERT_EQ(e->children.size(), 1u);
    EXPECT_EQ(e->children[0]->getname(), "b");
    EXPECT_TRUE(e->children[0]->valid);

    e = parsed("\xef\xbb\xbf<?xml version=\"1.0\"?><!DOCTYPE a><!-- c --><a><![CDATA[lost]]></a>");
    EXPECT_TRUE(e->valid);
    EXPECT_EQ(e->getname(), "a");
    EXPECT_EQ(e->value, "");

    e = parsed("<a>x</b>");  // end-tag names are not compared
    EXPECT_TRUE(e->valid);

    log_capture log;
    e = parsed("<a v='&lt;&bogus;'/>");  // entities are kept as written
    EXPECT_EQ(e->get("v"), "&lt;&bogus;");
    EXPECT_EQ(e->getattr("v"), "<?");
    EXPECT_EQ(log.count("invalid predefined entity"), 1);
}

TEST(xml_text, parse_does_not_clear_and_non_recursive_reads_only_the_root) {
    xml_messagep e = parsed("<a x='1'><b/></a>");
    e->parse("<c y='2'>v<d/></c>", false);
    EXPECT_EQ(e->getname(), "c");
    EXPECT_EQ(e->get("x"), "1");
    EXPECT_EQ(e->get("y"), "2");
    EXPECT_EQ(e->value, "v");
    EXPECT_EQ(e->children.size(), 1u);  // b kept, d not read
}

TEST(xml_text, a_repeated_attribute_name_replaces_the_value_in_place) {
    // Names compare without regard to case: the later value wins, the first spelling and place
    // stay, and the size counts the attribute once, with names pooled or not.
    for (bool pool : {true, false}) {
        SCOPED_TRACE(pool);
        xml_messagep e(new xml_message());
        e->pool_names = pool;
        ASSERT_TRUE(e->parse("<a x='1' y='2' X='333'><b y='4' Y='5'/></a>", true));
        EXPECT_EQ(e->count, 2u);
        EXPECT_EQ(e->get("X"), "333");
        EXPECT_EQ(e->total, (1 + 6) + (1 + 3 + 4) + (1 + 1 + 4));
        ASSERT_EQ(e->children.size(), 1u);
        EXPECT_EQ(e->children[0]->get("y"), "5");
        xml_messagep built(new xml_message(ustring("a")));
        built->setattr("x", "333");
        built->setattr("y", "2");
        xml_messagep child(new xml_message(ustring("b")));
        child->setattr("y", "5");
        built->children.push_back(child);
        EXPECT_EQ(e->flatten("", false), built->flatten("", false));
    }
}

// The elements and texts of a parsed document live in one arena: whatever a caller keeps outlives
// the root, changes after the parse go to the memory manager, and releases on other threads free
// the arena with the last one.
TEST(xml_text, parts_of_a_document_outlive_it_and_change_freely) {
    xml_messagep root(new xml_message());
    ASSERT_TRUE(root->parse("<a x='1'><b y='2' z='3'>text</b><c/></a>", true));
    xml_messagep b = root->children[0];
    xml_messagep c = root->children[1];
    ustring y = b->get("y");
    ustring value = b->value;
    b->setattr("w", "4");  // after the parse: from the memory manager
    b->setattr("y", "5");
    root = xml_messagep();
    EXPECT_EQ(y, "2");
    EXPECT_EQ(value, "text");
    EXPECT_EQ(b->get("y"), "5");
    EXPECT_EQ(b->get("z"), "3");
    EXPECT_EQ(b->get("w"), "4");
    EXPECT_EQ(b->count, 3u);
    EXPECT_EQ(b->value, "text");
    std::thread other([keep = std::move(c)]() mutable { keep = xml_messagep(); });
    other.join();
    b = xml_messagep();
    EXPECT_EQ(y + value, "2text");
}

TEST(xml_text, many_distinct_names_are_read_with_names_pooled_or_not) {
    std::string text = "<root";
    for (int i = 0; i < 300; ++i) text += " n" + std::to_string(i) + "='v" + std::to_string(i) + "'";
    text += ">";
    for (int i = 0; i < 100; ++i) text += "<e" + std::to_string(i % 40) + " n" + std::to_string(i) + "='c'/>";
    text += "</root>";
    for (bool pool : {true, false}) {
        SCOPED_TRACE(pool);
        xml_messagep e(new xml_message());
        e->pool_names = pool;
        ASSERT_TRUE(e->parse(text.c_str(), true));
        EXPECT_EQ(e->count, 300u);
        EXPECT_EQ(e->get("n0"), "v0");
        EXPECT_EQ(e->get("N299"), "v299");
        ASSERT_EQ(e->children.size(), 100u);
        EXPECT_EQ(e->children[99]->getname(), "e19");
        EXPECT_EQ(e->children[99]->get("n99"), "c");
        EXPECT_EQ(e->children[59]->getname(), e->children[19]->getname());
    }
}

TEST(xml_text, a_pooled_name_is_counted_once_per_holder) {
    // Equal names of one document share one body: its count is exactly its holders', during the
    // document's life and after it.
    xml_messagep doc(new xml_message());
    ASSERT_TRUE(doc->parse("<r><e a='1'/><e a='2' b='x'/><e A='3'/></r>", true));
    ASSERT_EQ(doc->children.size(), 3u);
    ustring name = doc->children[0]->getname();
    EXPECT_EQ(name.body(), doc->children[2]->getname().body());
    EXPECT_EQ(name.body()->refcount(), 4);  // three elements and this copy
    std::vector<ustring> keys = doc->children[0]->keys();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].body(), doc->children[1]->keys()[0].body() == keys[0].body()
                                  ? keys[0].body()
                                  : doc->children[1]->keys()[1].body());
    EXPECT_EQ(keys[0].body()->refcount(), 3);  // two attributes and this copy ("A" is its own)
    doc = xml_messagep();
    EXPECT_EQ(name.body()->refcount(), 1);
    EXPECT_EQ(keys[0].body()->refcount(), 1);
    EXPECT_EQ(name, "e");
    EXPECT_EQ(keys[0], "a");
}

TEST(xml_text, names_that_differ_in_a_single_byte_stay_apart) {
    // Names of 1 to 24 bytes, each also with one byte changed at every position: names of one
    // length that share their first and last bytes must not be taken for one another.
    std::vector<std::string> names;
    for (size_t len = 1; len <= 24; ++len) {
        std::string base(len, 'a');
        names.push_back(base);
        for (size_t at = 0; at < len; ++at) {
            std::string n = base;
            n[at] = 'b';
            names.push_back(n);
        }
    }
    std::string text = "<root>";
    for (size_t i = 0; i < names.size(); ++i)
        text += "<" + names[i] + " " + names[i] + "='" + std::to_string(i) + "'/>";
    text += "</root>";
    xml_messagep e(new xml_message());
    ASSERT_TRUE(e->parse(text.c_str(), true));
    ASSERT_EQ(e->children.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(e->children[i]->getname(), names[i].c_str());
        std::string written = e->children[i]->flatten("", false).c_str();
        EXPECT_EQ(written, "<" + names[i] + " " + names[i] + "=\"" + std::to_string(i) + "\" />");
    }
}

// Attributes whose names share a bucket of the table: a written element read back writes the same
// text again (they used to come back in the reverse order of their chain).
TEST(xml_text, written_attributes_read_back_in_the_same_order) {
    const char* docs[] = {"<order i#d='W 1' path=\"C:\\vm\\disk.vhdx\" n=\"3\"/>",
                          "<a a1='1' a2='2' a3='3' a4='4' a5='5' a6='6' a7='7' a8='8' a9='9' b1='x' b2='y' b3='z'"
                          " c1='' c2='' c3='' c4='' c5='' c6='' c7='' c8='' c9='' d1='' d2='' d3='' d4='' d5=''"
                          " d6='' d7='' d8='' d9='' e1='' e2='' e3='' e4='' e5='' e6='' e7='' e8='' e9=''/>"};
    for (const char* doc : docs) {
        for (bool lines : {false, true}) {
            ustring written = parsed(doc)->flatten("\n", true);
            xml_messagep back(new xml_message(written, true, true, lines));
            ASSERT_TRUE(back->valid);
            EXPECT_EQ(back->flatten("\n", true), written) << lines;
        }
    }
    // A repeated name still keeps the later value with the first spelling and place.
    xml_messagep e = parsed("<a q='1' r='2' Q='3'/>");
    EXPECT_EQ(attribute_keys(*e).size(), 2u);
    EXPECT_EQ(e->get("q"), "3");
    for (const std::string& k : attribute_keys(*e)) EXPECT_NE(k, "Q");
}

TEST(xml_text, malformed_and_deep_input_is_an_error_never_a_crash) {
    log_capture log;
    const char* bad[] = {"junk<a/>", "<a", "<a x=1/>", "<a x='1>", "<", "<a></a", "<a><b></a>",
                         "<a x='1' x>", "<a>text", "</a>"};
    for (const char* t : bad) {
        xml_messagep e(new xml_message());
        e->valid = true;
        EXPECT_FALSE(e->parse(t, true)) << t;
        EXPECT_FALSE(e->valid) << t;
    }
    EXPECT_GE(log.count("xml_message::parse parse error: expected <"), 1);

    auto nested = [](int levels, const char* inner) {
        std::string s;
        for (int i = 0; i < levels; ++i) s += "<e a='<x>'>";
        s += inner;
        for (int i = 0; i < levels; ++i) s += "</e>";
        return s;
    };
    xml_messagep ok(new xml_message());
    EXPECT_TRUE(ok->parse(nested(xml_message::max_depth, "").c_str(), true));
    xml_messagep deep(new xml_message());
    EXPECT_FALSE(deep->parse(nested(xml_message::max_depth + 1, "").c_str(), true));
    // An empty element is a level of the tree as well.
    EXPECT_TRUE(ok->parse(nested(xml_message::max_depth - 1, "<x/>").c_str(), true));
    EXPECT_FALSE(deep->parse(nested(xml_message::max_depth, "<x/>").c_str(), true));
    EXPECT_FALSE(deep->parse(nested(200000, "").c_str(), true));
    // Unclosed start tags nest as deep as closed ones.
    EXPECT_FALSE(deep->parse(std::string(100000, '<').insert(0, "<a>").c_str(), true));
    std::string open;
    for (int i = 0; i < 100000; ++i) open += "<b>";
    EXPECT_FALSE(deep->parse(open.c_str(), true));
    // Comments, CDATA and empty tags do not count as levels.
    std::string flat;
    for (int i = 0; i < 1000; ++i) flat += "<!-- <x> --><![CDATA[<y>]]><z/>";
    ok.assign_ptr(new xml_message());
    EXPECT_TRUE(ok->parse(("<r>" + flat + "</r>").c_str(), true));
    EXPECT_EQ(ok->children.size(), 1000u);
}

TEST(xml_text, session_tickets_next_to_the_message) {
    log_capture log;
    xml_messagep e = parsed("<a/><session-ticket>T1</session-ticket>");
    EXPECT_EQ(e->ticket, "<session-ticket>T1");
    EXPECT_TRUE(e->find_child("session-ticket").get() == nullptr);

    e = parsed("<a/><session-ticket>T<x/></session-ticket>");
    EXPECT_EQ(e->ticket, "");
    EXPECT_EQ(log.count("xml_message::parse found x child element in session-ticket, ignoring."), 1);

    e.assign_ptr(new xml_message());
    e->check_ticket = false;
    e->parse("<a/><session-ticket>T1</session-ticket>", true);
    EXPECT_EQ(e->ticket, "");

    const char* secure = "<a/><secure_st_connection id='1'><s>x</s></secure_st_connection> ";
    const xml_message::secure_ticket_reader installed = xml_message::ticket_reader;
    xml_message::ticket_reader = nullptr;
    e = parsed(secure);
    EXPECT_EQ(e->ticket, "<secure_st_connection id='1'><s>x</s></secure_st_connection> ");
    // A reader that parses XML itself while the outer parse is still going on.
    xml_message::ticket_reader = [](const ustring& t) {
        xml_messagep inner(new xml_message(t, true, false, false));
        return inner->valid && inner->find_child("missing").get() != nullptr;
    };
    e = parsed(secure);
    xml_message::ticket_reader = installed;
    EXPECT_TRUE(e->valid);
    EXPECT_EQ(e->ticket, "");
    EXPECT_EQ(log.count("The secure session ticket has an invalid format."), 1);
    EXPECT_EQ(log.count("<s>x</s>"), 0);  // the ticket itself is never logged
}

TEST(xml_text, extract_ticket_without_parsing) {
    struct {
        const char* text;
        const char* ticket;
    } cases[] = {
        {"<m/><secure_st_connection a='1'>x</secure_st_connection>y</secure_st_connection>\nz",
         "<secure_st_connection a='1'>x</secure_st_connection>y</secure_st_connection>"},
        {"<m/><secure_st_connection>\n</secure_st_connection>", ""},
        {"<m/><secure_st_connection>\n</secure_st_connection><Session-Ticket>T</session-ticket>",
         "<Session-Ticket>T"},
        {"<m/><session-ticket", ""},  // the piece must be longer than the name
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(xml_message::extract_ticket(c.text), c.ticket) << c.text;
}

class xml_writer : public ::testing::Test {
protected:
    void SetUp() override {
        a = new xml_message(ustring("a"));
        a->set("x", "1");
        b = new xml_message(ustring("b"));
        c = new xml_message(ustring("c"));
        c->value = "hi";
        a->children.push_back(b);
        a->children.push_back(c);
    }
    xml_messagep a, b, c;
};

TEST_F(xml_writer, golden_text) {
    EXPECT_EQ(a->flatten("\n", true), "<a x=\"1\">\n  <b />\n  <c>hi</c>\n</a>\n");
    EXPECT_EQ(a->flatten("\r\n", false), "<a x=\"1\">\r\n<b />\r\n<c>hi</c>\r\n</a>\r\n");
    EXPECT_EQ(a->flatten("", true), "<a x=\"1\">  <b />  <c>hi</c></a>");

    std::string out;
    xml_message::write_element(a.get(), out, false, "    ", "\n", true);
    EXPECT_EQ(out, "    <a x=\"1\" />\n");  // no recursion, no value: empty-element tag
    a->value = "v";
    out.clear();
    xml_message::write_element(a.get(), out, false, "", "\n", true);
    EXPECT_EQ(out, "<a x=\"1\">\n  <b />\n  <c>hi</c>v</a>\n");  // a value opens the children

    xml_messagep q(new xml_message(ustring("q")));
    q->setattr("k", "\"raw\"");
    q->setattr("e", "");
    q->set("t", "<&>");
    std::string expect = "<q";
    for (const std::string& k : attribute_keys(*q))  // attributes in the table's order
        expect += k == "k" ? " k=\"&quot;raw&quot;\"" : k == "e" ? " e=\"\"" : " t=\"&lt;&amp;&gt;\"";
    EXPECT_EQ(q->flatten("\n", true), expect + " />\n");
}

TEST_F(xml_writer, written_text_reads_back_the_same) {
    a->set("quote", "say \"x\" & <y>");
    a->set("ctl", "tab\there\nnl");
    c->set("u", "caf\xc3\xa9");
    ustring text = a->flatten("\n", true);
    xml_messagep back(new xml_message(text, true, true, false));
    EXPECT_TRUE(back->valid);
    EXPECT_EQ(back->flatten("\n", true), text);
    EXPECT_EQ(back->getattr("quote"), "say \"x\" & <y>");
    EXPECT_EQ(back->getattr("ctl"), "tab\there\nnl");
    EXPECT_EQ(back->find_child("c")->getattr("u"), "caf\xc3\xa9");
    EXPECT_EQ(back->total, a->total);
}

// A value read from a document between apostrophes may hold double quotes; written out again it
// must stay one value and never become attributes of its own.
TEST(xml_text, an_attribute_value_read_from_a_document_is_never_taken_as_quoted) {
    const char* doc = "<a b='\"x\" admin=\"1\"' c='\"'/>";
    xml_messagep e = parsed(doc);
    ASSERT_TRUE(e->valid);
    EXPECT_EQ(e->get("b"), "\"x\" admin=\"1\"");
    ustring text = e->flatten("\n", true);
    EXPECT_EQ(text.find("admin=\""), -1) << text.c_str();
    for (bool lines : {false, true}) {
        xml_messagep back(new xml_message(text, true, true, lines));
        EXPECT_TRUE(back->valid) << lines;
        EXPECT_EQ(attribute_keys(*back).size(), 2u) << lines;
        EXPECT_FALSE(back->contains("admin")) << lines;
        EXPECT_EQ(back->getattr("b"), "\"x\" admin=\"1\"") << lines;
        EXPECT_EQ(back->getattr("c"), "\"") << lines;
        EXPECT_EQ(back->flatten("\n", true), text) << lines;  // stable from the first write on
    }
}

// The value of an element with children comes back as it was set, from both readers.
TEST_F(xml_writer, the_value_of_an_element_with_children_reads_back) {
    a->value = "v & w";
    for (const char* end : {"\n", "\r\n", ""}) {
        for (bool indenting : {true, false}) {
            ustring text = a->flatten(end, indenting);
            for (bool lines : {false, true}) {
                if (lines && *end == 0) continue;  // the line format needs its line ends
                xml_messagep back(new xml_message(text, true, true, lines));
                ASSERT_TRUE(back->valid) << text.c_str();
                EXPECT_EQ(ustring(back->value), "v & w") << lines << " " << text.c_str();
                ASSERT_EQ(back->children.size(), 2u);
                EXPECT_EQ(ustring(back->children[1]->value), "hi");
                EXPECT_EQ(back->flatten(end, indenting), text);
            }
        }
    }
}

// Markup that rapidxml skips whole may hold an end tag; the nesting bound must count levels the
// way rapidxml descends, or such a document nests without bound and exhausts the stack.
TEST(xml_text, nesting_is_bounded_whatever_the_skipped_markup_holds) {
    log_capture log;
    const char* hidden_end_tags[] = {"<?></a>?>", "<?xml ></a>?>", "<!--></a>-->", "<!DOCTYPE d [></a>]>",
                                     "<![CDATA[></a>]]>"};
    for (const char* h : hidden_end_tags) {
        auto doc = [h](int levels) {
            std::string s;
            for (int i = 0; i < levels; ++i) s += std::string("<a>") + h;
            for (int i = 0; i < levels; ++i) s += "</a>";
            return s;
        };
        xml_messagep ok(new xml_message());
        EXPECT_TRUE(ok->parse(doc(xml_message::max_depth).c_str(), true)) << h;
        xml_messagep deep(new xml_message());
        deep->valid = true;
        EXPECT_FALSE(deep->parse(doc(xml_message::max_depth + 1).c_str(), true)) << h;
        EXPECT_FALSE(deep->valid);
    }
    // Quoted attribute values and unusual names are passed over as rapidxml passes them.
    std::string q;
    for (int i = 0; i < xml_message::max_depth + 1; ++i) q += "<a x='</a>' y = \"'\"\t>";
    for (int i = 0; i < xml_message::max_depth + 1; ++i) q += "</a >";
    xml_messagep e(new xml_message());
    EXPECT_FALSE(e->parse(q.c_str(), true));
    EXPECT_EQ(log.count("nesting too deep"), 6);
    // Other "<!" markup ends at its first '>', so an end tag after it counts.
    std::string other;
    for (int i = 0; i < 2 * xml_message::max_depth; ++i) other += "<a><!-></a>";
    EXPECT_TRUE(e->parse(other.c_str(), true));
}

// The measure taken before rapidxml runs equals the depth of the tree rapidxml builds, on random
// texts made of the pieces where the two could part (markup that is skipped whole, quotes, names).
TEST(xml_text, the_nesting_measure_agrees_with_rapidxml) {
    const char* pieces[] = {"<a>", "</a>", "<a/>", "<a x='1'>", "<a x=\"</a>\">", "<?", "?>", "<!--", "-->",
                            "<!-", ">", "<!DOCTYPE d [", "]", "[", "<![CDATA[", "]]>", "<?xml ", "text", " ",
                            "<", "/", "'", "\"", "=", "b", "<b\t>", "</ a>", "</a >", "<a  x = '>' >",
                            "\xef\xbb\xbf", "<!DOCTYPE\n", "<!x>"};
    std::mt19937 rng(7);
    int parsed_ok = 0;
    for (int i = 0; i < 150000; ++i) {
        std::string text;
        for (int n = 1 + static_cast<int>(rng() % 14); n > 0; --n) text += pieces[rng() % std::size(pieces)];
        std::string copy = text;
        rapidxml::xml_document<char> doc;
        try {
            doc.parse<rapidxml::parse_no_data_nodes | rapidxml::parse_non_destructive>(copy.data());
        } catch (const rapidxml::parse_error&) {
            continue;
        }
        std::function<int(const rapidxml::xml_node<char>*)> depth = [&](const rapidxml::xml_node<char>* n) {
            int d = 0;
            for (auto* c = n->first_node(); c != nullptr; c = c->next_sibling())
                if (c->type() == rapidxml::node_element) d = std::max(d, depth(c) + 1);
            return d;
        };
        ++parsed_ok;
        ASSERT_EQ(xml_nesting_depth(text.c_str(), 1000), depth(&doc)) << text;
    }
    EXPECT_GT(parsed_ok, 1000);
}

// Several MiB of adversarial nesting on a thread with a 1 MiB stack: refused, not a crash.
TEST(xml_text, a_large_adversarial_document_is_refused_on_a_small_stack) {
    struct job {
        std::string text;
        bool lines = false;
        bool result = true;
        bool valid = true;
    };
    const std::string units[] = {"<a><?></a>?>", "<a><!--></a>-->", "<a><!DOCTYPE d [></a>]>", "<b>", "<b>\n"};
    for (const std::string& unit : units) {
        job j;
        j.lines = unit.back() == '\n';  // the line-format reader
        while (j.text.size() < 5u << 20) j.text += unit;
        pthread_attr_t attr;
        ASSERT_EQ(pthread_attr_init(&attr), 0);
        ASSERT_EQ(pthread_attr_setstacksize(&attr, 1u << 20), 0);
        pthread_t t;
        auto run_parse = [](void* arg) -> void* {
            auto* jp = static_cast<job*>(arg);
            xml_messagep e(new xml_message());
            jp->result = jp->lines ? e->parse(ustring(jp->text.c_str())) : e->parse(jp->text.c_str(), true);
            jp->valid = e->valid;
            return nullptr;
        };
        ASSERT_EQ(pthread_create(&t, &attr, run_parse, &j), 0);
        pthread_join(t, nullptr);
        pthread_attr_destroy(&attr);
        EXPECT_FALSE(j.result) << unit;
        EXPECT_FALSE(j.valid) << unit;
    }
}

TEST(xml_text, deep_trees_are_not_written_past_the_bound) {
    log_capture log;
    xml_messagep root(new xml_message(ustring("e")));
    xml_messagep at = root;
    for (int i = 0; i < xml_message::max_depth + 5; ++i) {
        xml_messagep n(new xml_message(ustring("e")));
        at->children.push_back(n);
        at = n;
    }
    ustring text = root->flatten("", false);
    EXPECT_EQ(log.count("nesting deeper than"), 1);
    xml_messagep back(new xml_message(text, true, true, false));
    EXPECT_TRUE(back->valid);  // what was written is well-formed
}

TEST(xml_text, hex_values) {
    struct {
        const char* text;
        std::string bytes;
    } cases[] = {{"@0aFF@", std::string("\x0a\xff", 2)}, {"@0g@", "@0g@"},   {"@0z@", "@0z@"},
                 {"@@", "@@"}, {"@0a", "@0a"}, {"@00ff@", std::string("\0\xff", 2)}, {"x", "x"}};
    for (const auto& c : cases) {
        ustring d = xml_message::decode_hexvalue(c.text);
        EXPECT_EQ(std::string(d.c_str(), static_cast<size_t>(d.bytelength())), c.bytes) << c.text;
    }
    EXPECT_EQ(xml_message::encode_hexvalue(ustring("\x0a\xff")), "@0aff@");
    EXPECT_EQ(xml_message::encode_hexvalue(ustring()), "");
    EXPECT_EQ(xml_message::encode_hexvalue("\0\x01", 2, '#'), "#0001#");
}

TEST(xml_text, read_xmlfile) {
    log_capture log;
    char path[] = "/tmp/xml_text_testXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string doc = "<doc a='1'><item/></doc>";
    ASSERT_EQ(write(fd, doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
    close(fd);
    xml_messagep e = xml_message::read_xmlfile(path, "test");
    unlink(path);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->valid);
    EXPECT_EQ(e->children.size(), 1u);
    EXPECT_FALSE(xml_message::read_xmlfile(path, "flags"));
    EXPECT_EQ(log.count(std::string("Unable to open flags file '") + path + "'"), 1);
    EXPECT_FALSE(xml_message::read_xmlfile(path, ""));
    EXPECT_EQ(log.count("Unable to open"), 1);
}

TEST(xml_text, files) {
    const char doc[] = "<doc a='1'><item>x</item></doc>";
    fileref mem;
    mem.newmem_copy(doc, sizeof doc);  // with its zero byte: parsed in place
    xml_messagep e(new xml_message(mem, true));
    EXPECT_TRUE(e->valid);
    EXPECT_EQ(e->find_child("item")->value, "x");
    fileref list;
    list.newfilelist_sized(4);
    list.append_cstr("<doc b='2'/>");
    xml_messagep f(new xml_message(list, false));
    EXPECT_TRUE(f->valid);
    EXPECT_EQ(f->get("b"), "2");
    EXPECT_TRUE(f->parse_fileref(fileref(), true));  // no file: nothing to read

    fileref out;
    e->flatten_to_fileref_default(out, "\n", true);
    ustring text;
    out.gettext(text);
    EXPECT_EQ(text, e->flatten("\n", true));

    fileref raw;
    raw.newmem_string(std::string(1500, 'a') + "<&>");
    EXPECT_EQ(xml_message::fileref_toentity(raw), ustring(std::string(1500, 'a') + "&lt;&amp;&gt;"));

    log_capture log;
    fileref none;
    xml_message::write_element(e.get(), none, true, "", "\n", true);
    EXPECT_EQ(log.count("INTERNAL"), 1);
}

// ---- checked against XML readers and writers we did not write ----

std::string run(const std::string& cmd, int* status) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *status = pclose(p);
    return out;
}

std::string write_temp(const std::string& text) {
    char path[] = "/tmp/xml_interopXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "";
    (void)!write(fd, text.data(), text.size());
    close(fd);
    return path;
}

xml_messagep sample_document() {
    xml_messagep root(new xml_message(ustring("workorder")));
    root->set("id", "WO-1 <\"quoted\"> & 'apos'");
    root->set("path", "C:\\Data\\caf\xc3\xa9");
    root->set("ctl", "a\tb\nc");
    for (int i = 0; i < 3; ++i) {
        xml_messagep t(new xml_message(ustring("target")));
        t->setint("n", i);
        t->value = xml_message::convert_toentity(ustring::format("vm %d & <disk>", i), false);
        root->children.push_back(t);
    }
    root->children.push_back(xml_messagep(new xml_message(ustring("empty"))));
    return root;
}

TEST(xml_interop, xmllint_and_python_read_what_we_write) {
    if (access("/usr/bin/xmllint", X_OK) != 0 || access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "xmllint or /usr/bin/python3 missing";
    ustring text = sample_document()->flatten("\n", true);
    std::string path = write_temp(text.c_str());
    int status = -1;
    run("/usr/bin/xmllint --noout " + path + " 2>&1", &status);
    EXPECT_EQ(status, 0);
    std::string script =
        "import sys,xml.etree.ElementTree as E\n"
        "r=E.parse(sys.argv[1]).getroot()\n"
        "print(r.tag,repr(r.get('id')),repr(r.get('path')),repr(r.get('ctl')))\n"
        "for t in r: print(t.tag,t.get('n'),repr(t.text))\n";
    std::string out = run("/usr/bin/python3 -c \"$(cat <<'PY'\n" + script + "PY\n)\" " + path, &status);
    unlink(path.c_str());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out,
              "workorder 'WO-1 <\"quoted\"> & \\'apos\\'' 'C:\\\\Data\\\\café' 'a\\tb\\nc'\n"
              "target 0 'vm 0 & <disk>'\n"
              "target 1 'vm 1 & <disk>'\n"
              "target 2 'vm 2 & <disk>'\n"
              "empty None None\n");
}

// A value read between apostrophes with double quotes in it is written so that other readers also
// see one attribute holding it.
TEST(xml_interop, python_reads_a_quoted_value_we_read_and_wrote_as_one_attribute) {
    if (access("/usr/bin/xmllint", X_OK) != 0 || access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "xmllint or /usr/bin/python3 missing";
    ustring text = parsed("<a b='\"x\" admin=\"1\"'/>")->flatten("\n", true);
    std::string path = write_temp(text.c_str());
    int status = -1;
    run("/usr/bin/xmllint --noout " + path + " 2>&1", &status);
    EXPECT_EQ(status, 0);
    std::string out = run("/usr/bin/python3 -c \"import sys,xml.etree.ElementTree as E; "
                          "print(sorted(E.parse(sys.argv[1]).getroot().attrib.items()))\" " + path,
                          &status);
    unlink(path.c_str());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "[('b', '\"x\" admin=\"1\"')]\n");
}

TEST(xml_interop, we_read_what_python_and_xmllint_write) {
    if (access("/usr/bin/xmllint", X_OK) != 0 || access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "xmllint or /usr/bin/python3 missing";
    std::string script =
        "import xml.etree.ElementTree as E\n"
        "r=E.Element('flags',{'name':'a<b&\"c\"','v':'caf\\u00e9 \\u20ac'})\n"
        "c=E.SubElement(r,'flag',{'k':'1'}); c.text='x & y > z'\n"
        "E.SubElement(r,'flag',{'k':'2'})\n"
        "E.ElementTree(r).write('/dev/stdout',encoding='utf-8',xml_declaration=True)\n";
    int status = -1;
    std::string out = run("/usr/bin/python3 -c \"$(cat <<'PY'\n" + script + "PY\n)\"", &status);
    ASSERT_EQ(status, 0);
    // xmllint re-serialises it in its own way (declaration, its own escaping).
    std::string path = write_temp(out);
    std::string linted = run("/usr/bin/xmllint --format " + path, &status);
    unlink(path.c_str());
    ASSERT_EQ(status, 0);
    for (const std::string& doc : {out, linted}) {
        xml_messagep e(new xml_message(ustring(doc), true, true, false));
        ASSERT_TRUE(e->valid) << doc;
        EXPECT_EQ(e->getname(), "flags");
        EXPECT_EQ(e->getattr("name"), "a<b&\"c\"");
        EXPECT_EQ(e->getattr("v"), "caf\xc3\xa9 \xe2\x82\xac");
        std::vector<xml_messagep> flags = e->find_children("flag");
        ASSERT_EQ(flags.size(), 2u);
        EXPECT_EQ(flags[0]->getattr("k"), "1");
        EXPECT_EQ(unentify_text(flags[0]->value), "x & y > z");
    }
}

}  // namespace
