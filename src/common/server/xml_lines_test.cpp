#include <gtest/gtest.h>

#include <string>

#include "diag/xflag.h"
#include "server/xml_message.h"
#include "testing/log_capture.h"

namespace {

xml_messagep lines_of(const char* text) {
    xml_messagep e(new xml_message());
    e->parse(ustring(text));
    return e;
}

xml_messagep sample_tree() {
    xml_messagep a(new xml_message(ustring("order")));
    a->set("id", "W 1 <x> \"q\"");
    a->set("path", "C:\\vm\\disk.vhdx");
    xml_messagep b(new xml_message(ustring("target")));
    b->setint("n", 3);
    b->value = xml_message::convert_toentity("text & more", false);
    xml_messagep c(new xml_message(ustring("empty")));
    xml_messagep d(new xml_message(ustring("inner")));
    d->children.push_back(xml_messagep(new xml_message(ustring("leaf"))));
    a->children.push_back(b);
    a->children.push_back(c);
    a->children.push_back(d);
    return a;
}

TEST(xml_lines, reads_back_what_the_writer_writes) {
    xml_messagep a = sample_tree();
    ustring text = a->flatten("\n", true);
    for (bool fallback : {false, true}) {
        if (fallback) xflag[27] |= 0x40;
        xml_messagep back(new xml_message(text, true, true, true));
        xflag[27] &= ~0x40u;
        EXPECT_TRUE(back->valid) << fallback;
        EXPECT_EQ(back->flatten("\n", true), text) << fallback;
        EXPECT_EQ(back->getattr("id"), "W 1 <x> \"q\"");
        EXPECT_EQ(back->total, a->total);
    }
    // The process-wide switch picks the line format for every element.
    xflag[29] |= 0x10000;
    xml_messagep back(new xml_message(text, true, true, false));
    xflag[29] &= ~0x10000u;
    EXPECT_EQ(back->flatten("\n", true), text);
}

TEST(xml_lines, start_line_forms) {
    log_capture log;
    xml_messagep e = lines_of("<a x=5>\n</a>");  // unquoted last value: read as a flag
    EXPECT_TRUE(e->valid);
    EXPECT_EQ(e->get("x"), "1");

    e = lines_of("<a flag s='t' k=\"\" q=\"v w\">\n<b/>\n</a>");
    EXPECT_TRUE(e->valid);
    EXPECT_EQ(e->get("flag"), "1");
    EXPECT_EQ(e->get("k"), "");
    EXPECT_EQ(e->get("q"), "v w");
    EXPECT_EQ(e->get("s"), "'t'");
    ASSERT_EQ(e->children.size(), 1u);
    EXPECT_EQ(e->children[0]->getname(), "b/");  // an element with content that never ends
    EXPECT_FALSE(e->children[0]->valid);

    e = lines_of("<a k= z=\"1\">\n</a>");
    EXPECT_FALSE(e->valid);  // k= is one piece
    EXPECT_EQ(e->get("z"), "1");
    EXPECT_EQ(log.count("bad argument in expand [1]=k= (size=4)"), 1);

    e = lines_of("<a>\n</ab>");  // an end line for ab ends a
    EXPECT_TRUE(e->valid);

    // A run of text reaches the next end tag: a start tag inside it stays in it.
    e = lines_of("<a>\n  one\n<b />two\n</a>");
    EXPECT_TRUE(e->valid);
    EXPECT_EQ(std::string(e->value.c_str()), "one\n<b />two");
    EXPECT_TRUE(e->children.empty());
    stringlist lines(std::vector<ustring>{"<a>", "one", "two", "<b />", "three", "</a>"});
    int32_t index = 0;
    e.assign_ptr(new xml_message());
    EXPECT_TRUE(e->parse(lines, index));
    EXPECT_EQ(index, 6);
    EXPECT_EQ(std::string(e->value.c_str()), "onetwothree");  // text lines join without separators
    EXPECT_EQ(e->children.size(), 1u);

    e = lines_of("</a>");
    EXPECT_FALSE(e->valid);
    EXPECT_EQ(log.count("unexpected xml syntax: </a>"), 2);  // also the child of b/ above

    // A start line without a name, or with a quote in its name or an attribute's, is refused, at
    // the top and inside: kept, the element would be written in a form no reader takes back.
    for (const char* text : {"<>\n</a>", "<a>\n<>\n</a>", "<a>\n  <b>\n    <>\n  </b>\n</a>",
                             "<a'\n<b x=\"1\"/>\n</a>", "<r>\n<a\"b/>\n</r>", "<a k\"=\"1\" x=\"2\"/>",
                             "<a k' x=\"2\"/>"}) {
        e = lines_of(text);
        EXPECT_FALSE(e->valid) << text;
    }
    EXPECT_GE(log.count("unexpected xml syntax: <>"), 3);
}

// An attribute name the writer could not give back as one (a quote, '=' or a blank in it) is a bad
// argument: the element is not read whole, and nothing half-read is written out as markup.
TEST(xml_lines, attribute_names_that_could_not_be_written_back_are_refused) {
    log_capture log;
    for (const char* text : {"<a k\"x=\"1\" b=\"2\">\n</a>", "<a fl'ag b=\"2\">\n</a>",
                             "<a k\x9e&\x85\"'''' s='t' a fla&>\n</a>"}) {
        xml_messagep e = lines_of(text);
        EXPECT_FALSE(e->valid) << text;
        ustring written = e->flatten("\n", true);
        xml_messagep back(new xml_message(written, true, true, true));
        EXPECT_TRUE(back->valid) << written.c_str();  // what was kept reads back
    }
    EXPECT_EQ(log.count("bad argument in expand"), 3);
    // The same for an element name (a quote groups the rest of the line into it).
    for (const char* text : {"<a>\n<b\"c d=\"1\"/>\n</a>", "<a>\n<b'c>\n</b'c>\n</a>"}) {
        xml_messagep e = lines_of(text);
        ASSERT_EQ(e->children.size(), 1u) << text;
        EXPECT_FALSE(e->children[0]->valid) << text;
    }
}

TEST(xml_lines, short_texts_tickets_and_depth) {
    log_capture log;
    xml_messagep e(new xml_message());
    EXPECT_TRUE(e->parse(ustring("")));
    EXPECT_FALSE(e->parse(ustring("a=")));
    EXPECT_FALSE(e->valid);

    e = lines_of("<m>\n</m>\n<secure_st_connection>x</secure_st_connection>");
    EXPECT_TRUE(e->valid);
    EXPECT_EQ(e->ticket, "<secure_st_connection>x</secure_st_connection>");
    EXPECT_EQ(log.count("xml_message::parse - 2 != 5"), 1);

    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<e>\n";
    e = lines_of(deep.c_str());
    EXPECT_FALSE(e->valid);
    std::string ok;
    for (int i = 0; i < xml_message::max_depth; ++i) ok += "<e>\n";
    for (int i = 0; i < xml_message::max_depth; ++i) ok += "</e>\n";
    e = lines_of(ok.c_str());
    EXPECT_TRUE(e->valid);
    // One level more, closed properly: refused, not read with the deepest element hung higher up.
    std::string over = "<e>\n" + ok + "</e>\n";
    e = lines_of(over.c_str());
    EXPECT_FALSE(e->valid);
    EXPECT_GE(log.count("nesting too deep"), 2);
}

TEST(xml_lines, split_lines) {
    struct {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"<?xml version='1.0'?>\n<!-- c -->\n<!DOCTYPE a>\n<a x=\"1\">\n  t <b> u  \n</a>  ",
         {"<a x=\"1\">", "t <b> u", "</a>"}},
        {"<a>\n<b", {"<a>"}},  // a tag without '>' ends the list
        {"  text only \n", {"text only"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const ustring& l : xml_message::split_lines(c.text)) got.push_back(l.c_str());
        EXPECT_EQ(got, c.lines) << c.text;
    }
    log_capture log;
    stringlist fb = xml_message::split_lines_fallback("<?xml?>\r\n<a>\r\n</a>\r\n");
    ASSERT_EQ(fb.size(), 2);
    EXPECT_EQ(fb[0], "<a>");
    EXPECT_EQ(log.count("xml_message::parse possible header found"), 1);
}

// Texts stored into an element through expand get the element's name check and entity form.
TEST(xml_lines, expand_into_an_element_checks_names_and_escapes) {
    log_capture log;
    xml_messagep e(new xml_message(ustring("e")));
    e->expand("bad key=v\nk=<x> & \"y\"\n", '\n');
    EXPECT_FALSE(e->contains("bad key"));
    EXPECT_EQ(log.count("invalid xml name"), 1);
    EXPECT_EQ(e->get("k"), "&lt;x&gt; &amp; &quot;y&quot;");
    EXPECT_EQ(e->getattr("k"), "<x> & \"y\"");
    EXPECT_EQ(e->flatten("", false), "<e k=\"&lt;x&gt; &amp; &quot;y&quot;\" />");
}

}  // namespace
