#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "files/fileref.h"
#include "flags/flagclasses.h"
#include "flags/uflags.h"
#include "server/xml_message.h"
#include "testing/flag_table.h"

namespace {

class FlagSources : public ::testing::Test {
protected:
    void SetUp() override {
        t.addflag(new stringflag(&server, "server", "", 2, ""));
        baseflag* v = new boolflag(&verbose, "verbose", "", 2, false);
        t.addflag(v);
        t.addalias(v, "v");
        t.addflag(new intflag(&port, "port", "", 2, 0, 0, 0));
        t.addflag(new hiddenstringflag(&password, "password", "", 2, ""));
        t.addflag(new stringflag(&comment, "comment", "", 2, ""));
    }
    static xml_messagep element(std::initializer_list<std::pair<const char*, const char*>> attrs) {
        xml_messagep e(new xml_message(ustring("flag")));
        for (const auto& [k, v] : attrs) e->set(k, v);
        return e;
    }

    test_flag_table t;
    ustring server, password, comment;
    bool verbose = false;
    int32_t port = 0;
};

TEST_F(FlagSources, XmlElementsAreArgumentsByAnotherName) {
    std::vector<xml_messagep> flags = {
        element({{"name", "server"}, {"value", "host1"}}),
        element({{"name", "--verbose"}}),
        element({{"value", "nameless"}}),
        element({{"name", "v"}}),
        element({{"name", "port"}, {"value", "a&b"}}),
        element({{"name", "comment"}, {"value", "x<y"}}),
    };
    EXPECT_TRUE(t.parse_xml(flags));
    EXPECT_EQ(server.to_std_string(), "host1");
    EXPECT_TRUE(verbose);
    ASSERT_EQ(t.arguments.size(), 1);
    EXPECT_EQ(t.arguments[0].to_std_string(), "v") << "a one-character name is a plain argument";
    EXPECT_EQ(comment.to_std_string(), "x<y");
    ASSERT_GE(t.lines.size(), 2u);
    EXPECT_EQ(t.lines[0].rfind("Error in flags <flag", 0), 0u) << t.lines[0];
    EXPECT_EQ(t.errors().size(), 1u) << "the refused port value";
    EXPECT_EQ(port, 0);
}

TEST_F(FlagSources, XmlRoundTripKeepsSecretsAndValues) {
    t.parse({"--server=a b", "--password=hunter2", "--port=9"});
    xml_messagep doc = t.flags_to_xml("flags", 3, true);
    ustring text = doc->flatten("\n", false);
    EXPECT_EQ(text.find("hunter2"), -1) << text.c_str();
    EXPECT_NE(text.find("pidnum=\"3\""), -1);
    ASSERT_EQ(doc->children.size(), 3u);

    test_flag_table u;
    ustring server2, password2;
    int32_t port2 = 0;
    u.addflag(new stringflag(&server2, "server", "", 2, ""));
    u.addflag(new hiddenstringflag(&password2, "password", "", 2, "kept"));
    u.addflag(new intflag(&port2, "port", "", 2, 0, 0, 0));
    EXPECT_TRUE(u.parse_xml(doc->children));
    EXPECT_EQ(server2.to_std_string(), "a b");
    EXPECT_EQ(port2, 9);
    EXPECT_EQ(password2.to_std_string(), "kept") << "the mask never replaces a secret";
    EXPECT_TRUE(u.errors().empty());

    fileref out;
    t.write_flags(out);
    ustring lines;
    out.gettext(lines);
    EXPECT_NE(lines.find("--server=a b\n"), -1);
    EXPECT_NE(lines.find("--password=****************\n"), -1);
    EXPECT_EQ(lines.find("--verbose"), -1) << "flags at their zero value are not written";
}

TEST_F(FlagSources, StringsAndFileHandles) {
    EXPECT_FALSE(t.parse_string("", ' '));
    EXPECT_TRUE(t.parse_string("--server=\"x y\" -v word", ' '));
    EXPECT_EQ(server.to_std_string(), "x y");
    EXPECT_TRUE(verbose);
    EXPECT_EQ(t.first_argument.to_std_string(), "word");

    fileref f;
    f.newmem_string("--comment=crlf\r\n#--port=5\n--port=6\n");
    EXPECT_TRUE(t.parse_fileref(f));
    EXPECT_EQ(comment.to_std_string(), "crlf\r");
    EXPECT_EQ(port, 6);
    EXPECT_FALSE(t.parse_fileref(fileref()));
}

TEST_F(FlagSources, XmlFiles) {
    char path[] = "/tmp/flagxmlXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string doc = "<flags><flag name=\"server\" value=\"fromfile\"/></flags>";
    ASSERT_EQ(write(fd, doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
    close(fd);
    EXPECT_TRUE(t.parse_xml_file(path));
    EXPECT_EQ(server.to_std_string(), "fromfile");
    unlink(path);
    EXPECT_FALSE(t.parse_xml_file("/nonexistent/flags.xml"));
}

}  // namespace
