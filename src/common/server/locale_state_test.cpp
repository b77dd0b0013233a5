#include "server/locale_state.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "files/filemem.h"
#include "platform/winlocale.h"
#include "testing/golden_file.h"
#include "testing/temp_dir.h"

namespace {

// Compares text with golden/<name> beside this file; QV_UPDATE_GOLDEN=1 rewrites the file.
void expect_golden(const char* name, const std::string& text) {
    ::expect_golden(__FILE__, std::string("golden/") + name, text);
}

fileref text_file(const char* s) {
    fileref f;
    f.attach(new filemem(s));
    return f;
}

std::string run(const std::string& cmd) {
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (p) pclose(p);
    return out;
}

TEST(LocaleFile, WrittenForTheHostLocaleAndReadBackByEveryReader) {
    winlocale::set_host_locale(0x40c);
    fileref f;
    EXPECT_EQ(&locale::state_xml(f), &f);
    winlocale::set_host_locale(0);
    std::string text = ustring(f).to_std_string();
    EXPECT_EQ(text.rfind("<locale ", 0), 0u) << text;
    expect_golden("locale.xml", text);

    strassoc back;
    locale::read(f, back);
    EXPECT_EQ(back.keys().size(), 9u);
    EXPECT_STREQ(back.get(ustring("platform")).c_str(), "windows");
    EXPECT_STREQ(back.get(ustring("system_default_locale")).c_str(), "0x40c");
    EXPECT_STREQ(back.get(ustring("user_snativelanguage")).c_str(), "fran\xc3\xa7" "ais");

    // python3's ElementTree and xmllint read the same document.
    temp_dir dir;
    std::ofstream(dir.file("locale.xml"), std::ios::binary) << text;
    EXPECT_EQ(run("/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as ET\n"
                  "e = ET.parse(sys.argv[1]).getroot()\n"
                  "print(e.tag, len(e.attrib), e.get(\"platform\"), e.get(\"user_ilanguage\"), e.get(\"system_slanguage\"))' " +
                  dir.file("locale.xml")),
              "locale 9 windows 040c French\n");
    EXPECT_EQ(std::system(("xmllint --noout " + dir.file("locale.xml")).c_str()), 0);
}

TEST(LocaleFile, ReadingTakesTextLinesThenAttributesOfALocaleElementOnly) {
    strassoc a;
    locale::read(text_file("<Locale codepage=\"1252\" dup=\"attr\">a=b=c\r\n=ignored\n\nx=1\rdup=line</Locale>"), a);
    EXPECT_EQ(a.keys().size(), 4u);
    EXPECT_STREQ(a.get(ustring("a")).c_str(), "b=c");
    EXPECT_STREQ(a.get(ustring("x")).c_str(), "1");
    EXPECT_STREQ(a.get(ustring("dup")).c_str(), "attr");  // the attribute overrides the line
    EXPECT_STREQ(a.get(ustring("codepage")).c_str(), "1252");

    for (const char* other : {"<other platform=\"windows\"/>", "", "<locale platform=\"x\""}) {
        strassoc none;
        locale::read(text_file(other), none);
        EXPECT_EQ(none.keys().size(), 0u) << other;
    }
    strassoc empty;
    locale::read(fileref(), empty);
    EXPECT_EQ(empty.keys().size(), 0u);
}

}  // namespace
