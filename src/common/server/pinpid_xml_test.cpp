#include "server/pinpid_xml.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "files/filemem.h"
#include "host/winpath.h"
#include "testing/golden_file.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace {

using A = pinpid_xml::attr;
using E = pinpid_xml::elem;

// Compares text with golden/<name> beside this file; QV_UPDATE_GOLDEN=1 rewrites the file.
void expect_golden(const char* name, const std::string& text) {
    ::expect_golden(__FILE__, std::string("golden/") + name, text);
}

pinpid_xml parsed(const char* text) {
    fileref f;
    f.attach(new filemem(text));
    return pinpid_xml(f);
}

TEST(PluginDescription, NameTablesBothWays) {
    log_capture log;
    EXPECT_STREQ(A::image(34).c_str(), "end_of_attr_enum");
    EXPECT_STREQ(A::image(A::pid_ordinal).c_str(), "pid-ordinal");
    EXPECT_STREQ(A::image(35).c_str(), "unassigned");
    EXPECT_EQ(log.count("\"pinpid_xml::attr::image() value out of range\" == 0"), 1);
    EXPECT_STREQ(E::image(5).c_str(), "unassigned");
    EXPECT_STREQ(E::image(E::plugin_description).c_str(), "plugin-description");
    EXPECT_EQ(A::value("error"), 1);
    EXPECT_EQ(A::value("none"), 0);
    EXPECT_EQ(A::value("pid-ordinal"), 12);
    EXPECT_EQ(A::value("fail-if-nowrapup"), 33);
    EXPECT_EQ(A::value("no-such-attribute"), 1);
    EXPECT_EQ(E::value("plugin"), 3);
    EXPECT_EQ(E::value("x"), 1);
    for (int32_t v = 0; v <= A::end_of_attr_enum; ++v) EXPECT_EQ(A::value(A::image(v)), v);
}

TEST(PluginDescription, AccessorsReadTheRootOrItsFirstChild) {
    pinpid_xml d = parsed("<plugin-description exe=\"qvhypervvss.exe\" pid-ordinal=\"3\" dtlt=\"maybe\"/>");
    EXPECT_TRUE(d.iselem(E::plugin_description));
    EXPECT_FALSE(d.iselem(E::plugin));
    EXPECT_TRUE(d.iselem(E::none));
    EXPECT_EQ(d.getid(), -1);
    EXPECT_TRUE(d.getpluginname().empty());
    EXPECT_STREQ(d.getexe().c_str(), "qvhypervvss.exe");
    EXPECT_EQ(d.getpidordinal(), 3);
    EXPECT_TRUE(d.getdtlt(true));
    EXPECT_FALSE(d.getdtlt(false));

    pinpid_xml root = parsed("<plugin id=\"7\" pluginname=\"a&amp;b\"/>");
    EXPECT_EQ(root.getid(), 7);
    EXPECT_STREQ(root.getpluginname().c_str(), "a&b");
    EXPECT_STREQ(root.getraw(A::pluginname).c_str(), "a&amp;b");

    pinpid_xml child = parsed("<plugin-description><plugin id=\"9\" pluginname=\"Hyper-V\"/><plugin id=\"4\"/></plugin-description>");
    EXPECT_EQ(child.getid(), 9);
    EXPECT_STREQ(child.getpluginname().c_str(), "Hyper-V");

    log_capture log;
    pinpid_xml broken = parsed("<plugin id=");
    EXPECT_FALSE(broken.iselem(E::none));
    pinpid_xml none{fileref()};
    EXPECT_FALSE(none.iselem(E::none));
    EXPECT_EQ(none.getid(), -1);
    EXPECT_TRUE(none.getexe().empty());
    EXPECT_GE(log.count("xml_.get() != nullptr"), 1);
}

TEST(PluginDescription, WrittenDescriptionIsByteExactAndReadByOutsideTools) {
    pinpid_xml d(E::plugin_description);
    d.setstr(A::exe, "C:\\Program Files\\Quendel\\qvtar.exe");
    d.setint(A::pid_ordinal, 2);
    d.setbool(A::dtlt, true);
    d.setbool(A::localonly, false);
    d.setstr(A::desc, "Hyper-V <image> & \"GLR\"");
    EXPECT_TRUE(d.getbool(A::dtlt, false));
    EXPECT_FALSE(d.getbool(A::localonly, true));
    EXPECT_TRUE(d.hasattr(A::desc));
    EXPECT_FALSE(d.hasattr(A::flags));
    pinpid_xml shared(d.getxml());
    shared.setstr(A::version, "7.2");
    EXPECT_STREQ(d.getversion().c_str(), "7.2");  // one tree, shared
    std::string text = d.flatten("\n", false).to_std_string();
    expect_golden("plugin_description.xml", text);

    temp_dir dir;
    std::ofstream(dir.file("d.xml"), std::ios::binary) << text;
    std::string cmd = "/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as ET\n"
                      "e = ET.parse(sys.argv[1]).getroot()\n"
                      "print(e.tag, e.get(\"exe\"), e.get(\"pid-ordinal\"), e.get(\"dtlt\"), e.get(\"desc\"))' " +
                      dir.file("d.xml");
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[512];
    size_t n = fread(buf, 1, sizeof buf, p);
    pclose(p);
    EXPECT_EQ(std::string(buf, n), "plugin-description C:\\Program Files\\Quendel\\qvtar.exe 2 1 Hyper-V <image> & \"GLR\"\n");
    EXPECT_EQ(std::system(("xmllint --noout " + dir.file("d.xml")).c_str()), 0);

    // Read back from the file through the host's paths.
    winpath::set_drive_c(dir.path());
    winpath::install_name_mapper();
    pinpid_xml again(ustring("C:\\d.xml"), ustring("plugin description"));
    EXPECT_STREQ(again.getstr(A::desc).c_str(), "Hyper-V <image> & \"GLR\"");
    log_capture log;
    pinpid_xml missing(ustring("C:\\none.xml"), ustring("plugin description"));
    EXPECT_EQ(log.count("Unable to open plugin description file 'C:\\none.xml'"), 1);
    winpath::set_drive_c("");
}

// The subfolder comes from a work order: only a folder below the base is ever answered.
TEST(PluginDescription, VarDirStaysBelowItsBase) {
    temp_dir dir;
    for (const char* d : {"base/var/sub", "outside", "base/NUL"})
        std::filesystem::create_directories(dir.file(d));
    winpath::set_drive_c(dir.path());
    winpath::install_name_mapper();
    struct row { const char* sub; const char* answer; };
    const row rows[] = {
        {"", "C:\\base"},
        {"var", "C:\\base\\var"},
        {"var/sub", "C:\\base\\var\\sub"},
        {"missing", "C:\\base"},
        {"..\\outside", "C:\\base"},
        {"../outside", "C:\\base"},
        {"var\\..\\..\\outside", "C:\\base"},
        {"C:\\outside", "C:\\base"},
        {"C:outside", "C:\\base"},
        {"\\outside", "C:\\base"},
        {"/outside", "C:\\base"},
        {"\\\\?\\C:\\outside", "C:\\base"},
        {"\\\\.\\pipe\\x", "C:\\base"},
        {"\\\\server\\share", "C:\\base"},
        {"NUL", "C:\\base"},
        {"var\\com1.txt", "C:\\base"},
        {"...", "C:\\base"},
        {".. ", "C:\\base"},
    };
    log_capture log;
    for (const row& r : rows) {
        pinpid_xml d(E::plugin_description);
        d.setstr(A::varsubdir, r.sub);
        EXPECT_STREQ(d.getvardir("C:/base").c_str(), r.answer) << r.sub;
    }
    EXPECT_GE(log.count("pinpid_xml::getvardir: subfolder '..\\outside' leaves 'C:\\base', not used"), 1);
    winpath::set_drive_c("");
}

}  // namespace
