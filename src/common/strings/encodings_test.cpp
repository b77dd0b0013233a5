#include "strings/encodings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "files/filemem.h"
#include "files/fileref.h"
#include "server/xml_message.h"
#include "strings/codepage.h"
#include "testing/log_capture.h"

namespace {

// Puts the process-wide code page settings back after each test.
class encodings_test : public ::testing::Test {
protected:
    void TearDown() override {
        fspaths_codepage = codepage_utf8;
        names_codepage = codepage_utf8;
    }
    static fileref memfile(const std::string& text) {
        fileref f;
        f.attach(new filelist(0));
        if (!text.empty()) f.append_string(ustring(text));
        return f;
    }
};

TEST_F(encodings_test, written_record_reads_back) {
    fspaths_codepage = 1252;
    names_codepage = 932;
    fileref f = memfile("");
    write_encodings(f);
    std::string text(ustring(f).c_str());
    // Attributes come out in the table's walk order, not in the order they were set.
    EXPECT_EQ(text.rfind("<encodings ", 0), 0u) << text;
    for (const char* attr : {"codepage-ansi=\"0\"", "codepage-mac=\"2\"", "codepage-oem=\"1\"",
                             "codepage-thread=\"3\"", "fs-paths=\"1252\"", "names=\"932\""})
        EXPECT_NE(text.find(attr), std::string::npos) << attr;

    EXPECT_EQ(read_encodings_codepage("fs-paths", f), 1252);
    EXPECT_EQ(read_encodings_codepage("names", f), 932);
    EXPECT_EQ(read_encodings_codepage("codepage-oem", f), 1);
}

TEST_F(encodings_test, load_inline_and_from_a_file) {
    xml_messagep e = load_encodings("  <encodings fs-paths=\"1251\" names=\"\"/>  ");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->getname(), "encodings");
    EXPECT_FALSE(load_encodings("<other fs-paths=\"1\"/>"));  // taken as a path that names no file
    EXPECT_FALSE(load_encodings(""));

    int32_t v = -5;
    EXPECT_TRUE(get_encodings_value("<encodings names=\"\"/>", "names", v));
    EXPECT_EQ(v, 0);
    EXPECT_FALSE(get_encodings_value("<encodings names=\"7\"/>", "fs-paths", v));

    char path[] = "/tmp/encodings_testXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string xml = "<encodings fs-paths=\"850\" names=\"437\" />\n";
    ASSERT_EQ(write(fd, xml.data(), xml.size()), static_cast<ssize_t>(xml.size()));
    close(fd);
    set_backup_encodings(path);
    EXPECT_EQ(fspaths_codepage.load(), 850);
    EXPECT_EQ(names_codepage.load(), 437);
    unlink(path);
    EXPECT_FALSE(load_encodings("/tmp"));  // a directory is no record
}

TEST_F(encodings_test, backup_and_restore_settings) {
    fspaths_codepage = 1;
    names_codepage = 1;
    set_backup_encodings("");
    EXPECT_EQ(fspaths_codepage.load(), 65001);
    EXPECT_EQ(names_codepage.load(), 65001);

    set_backup_encodings("<encodings names=\"1252\"/>");
    EXPECT_EQ(fspaths_codepage.load(), 65001);
    EXPECT_EQ(names_codepage.load(), 1252);

    // Only "codepage-ansi" in the record: both settings take it (0, the ANSI pseudo code page).
    set_restore_encodings("", memfile("<encodings codepage-ansi=\"0\"/>"));
    EXPECT_EQ(fspaths_codepage.load(), 0);
    EXPECT_EQ(names_codepage.load(), 0);

    set_restore_encodings("", memfile(""));
    EXPECT_EQ(fspaths_codepage.load(), 65001);
    EXPECT_EQ(names_codepage.load(), 65001);
    set_restore_encodings("", fileref());
    EXPECT_EQ(fspaths_codepage.load(), 65001);

    // The setting wins over the record, attribute by attribute.
    set_restore_encodings("<encodings fs-paths=\"936\"/>",
                          memfile("<encodings fs-paths=\"1\" names=\"949\"/>"));
    EXPECT_EQ(fspaths_codepage.load(), 936);
    EXPECT_EQ(names_codepage.load(), 949);
}

// A code page that decodes other bytes to '/', '\' or '.' (EBCDIC 0x61 is '/', UTF-7 spells any
// character) would let a stored name climb out of its folder: refused, UTF-8 instead.
TEST_F(encodings_test, code_pages_that_spell_separators_are_refused) {
    log_capture log;
    set_restore_encodings("", memfile("<encodings fs-paths=\"37\" names=\"65000\"/>"));
    EXPECT_EQ(fspaths_codepage.load(), 65001);
    EXPECT_EQ(names_codepage.load(), 65001);
    set_backup_encodings("<encodings fs-paths=\"500\" names=\"932\"/>");
    EXPECT_EQ(fspaths_codepage.load(), 65001);
    EXPECT_EQ(names_codepage.load(), 932);
    set_restore_encodings("<encodings names=\"-1\"/>", memfile("<encodings fs-paths=\"1252\"/>"));
    EXPECT_EQ(fspaths_codepage.load(), 1252);
    EXPECT_EQ(names_codepage.load(), 65001);
    EXPECT_EQ(log.count("does not keep path separators"), 4);
}

}  // namespace
