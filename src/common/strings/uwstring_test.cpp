#include "strings/uwstring.h"

#include <gtest/gtest.h>

#include <string>

#include "diag/xflag.h"
#include "platform/wincodepage.h"
#include "strings/codepage.h"
#include "testing/log_capture.h"

namespace {

std::u16string w(const uwstring& s) { return std::u16string(s.c_str(), static_cast<size_t>(s.length())); }
std::string b(const ustring& s) { return std::string(s.c_str(), static_cast<size_t>(s.bytelength())); }

class WideStringTest : public testing::Test {
protected:
    void TearDown() override {
        xflag[22] = 0;
        xflag[29] = 0;
        fspaths_codepage = codepage_utf8;
        names_codepage = codepage_utf8;
        wincodepage::reset_host_codepages();
    }
    log_capture log;
};

TEST_F(WideStringTest, ConvertsBetweenUtf8AndUtf16) {
    EXPECT_EQ(b(ustring(-3, u"\u00C4")), "\xC3\x84");
    EXPECT_TRUE(ustring(65001, static_cast<const char16_t*>(nullptr)).empty());
    EXPECT_TRUE(ustring(65001, u"").empty());
    EXPECT_EQ(b(ustring(65001, u"K\u00F6ln \U0001F600", 2)), "K\xC3\xB6ln \xF0\x9F\x98\x80");  // hint ignored

    EXPECT_EQ(w(ustring("K\xC3\xB6ln \xF0\x9F\x98\x80").to_wide()), u"K\u00F6ln \U0001F600");
    EXPECT_TRUE(ustring().to_wide().empty());
    EXPECT_EQ(ustring().to_wide().c_str()[0], u'\0');
    EXPECT_TRUE(log.lines().empty());
}

// Invalid UTF-8 becomes U+FFFD and is reported; it never turns into '/', '\' or '.'.
TEST_F(WideStringTest, MalformedUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"a\xC0\xAF" "b", u"a\uFFFD\uFFFDb"},
        {"..\xC1\x9C" "x", u"..\uFFFD\uFFFDx"},
        {"\xE0\x80\xAE", u"\uFFFD\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xC3\x28", u"\uFFFD("},
        {"end\xE2\x82", u"end\uFFFD"},
    };
    for (const auto& c : cases) {
        bool bad = false;
        uwstring u(65001, ustring(c.in), bad);
        EXPECT_EQ(w(u), c.out) << testing::PrintToString(c.in);
        EXPECT_TRUE(bad);
    }
    EXPECT_EQ(log.count("uwstring::uwstring switching to built-in converter"), 6);

    bool bad = false;
    uwstring ok(65001, ustring("fine \xC3\xA9"), bad);
    EXPECT_FALSE(bad);
    // An unpaired surrogate of a Windows name keeps its value both ways (a name never merges with
    // another), while the platform's UTF-8 code page (built-in converter forbidden) replaces it.
    bool bad16 = false;
    ustring lone = utf16_to_ustring(65001, u"a\xDC00" "b", &bad16);
    EXPECT_EQ(b(lone), "a\xED\xB0\x80" "b");
    EXPECT_FALSE(bad16);
    bool back_bad = false;
    EXPECT_EQ(w(uwstring(65001, lone, back_bad)), u"a\xDC00" "b");
    EXPECT_FALSE(back_bad);
    xflag[29] = 0x40000;
    EXPECT_EQ(b(utf16_to_ustring(65001, u"a\xDC00" "b", &bad16)), "a\xEF\xBF\xBD" "b");
    EXPECT_TRUE(bad16);
    xflag[29] = 0;
}

TEST_F(WideStringTest, ConverterChoiceFollowsDebugSwitches) {
    EXPECT_TRUE(UseQuendelConverter(65001, "t"));
    EXPECT_FALSE(UseQuendelConverter(1252, "t"));
    xflag[29] = 0x40000;
    EXPECT_FALSE(UseQuendelConverter(65001, "t"));
    // With the built-in converter forbidden, the platform converter gives the same units.
    const ustring text("K\xC3\xB6ln \xF0\x9F\x98\x80 \xE2\x82\xAC");
    std::u16string system = w(text.to_wide());
    EXPECT_EQ(b(ustring(65001, system.c_str())), b(text));
    xflag[29] = 0;
    EXPECT_EQ(w(text.to_wide()), system);

    xflag[22] = 0x2000000;
    xflag[29] = 0x40000;
    EXPECT_FALSE(UseQuendelConverter(1252, "t"));
    EXPECT_TRUE(UseQuendelConverter(65001, "t"));
    EXPECT_EQ(log.count("UseQuendelConverter() - conflicting flags. Using 'Enabled'"), 1);
}

TEST_F(WideStringTest, SelectorsPickTheSettingsCodePages) {
    fspaths_codepage = 1252;
    names_codepage = 866;
    EXPECT_EQ(resolve_codepage(-1), 1252);
    EXPECT_EQ(resolve_codepage(-2), 866);
    EXPECT_EQ(resolve_codepage(-7), 65001);
    EXPECT_EQ(resolve_codepage(0), 0);
    EXPECT_EQ(w(uwstring(-1, ustring("\xE9"))), u"\u00E9");
    EXPECT_EQ(w(uwstring(-2, ustring("\x8F"))), u"\u041F");
    EXPECT_EQ(w(uwstring(-7, ustring("\xC3\xA9"))), u"\u00E9");
    EXPECT_EQ(b(ustring(-1, u"\u20AC\u65E5")), "\x80?");
    EXPECT_EQ(b(uwstring(u"\u041F").to_ustring(-2)), "\x8F");
    // A name never gains a separator from a "best fit": U+00A5 is '?' in 932, not '\\'.
    names_codepage = 932;
    bool bad = false;
    EXPECT_EQ(b(utf16_to_ustring(-2, u"..\u00A5etc", &bad)), "..?etc");
    EXPECT_TRUE(bad);
    // EUC-JP with a character it lacks: the text is converted, not lost to a size that fell short.
    EXPECT_EQ(b(utf16_to_ustring(51932, u"a\u20AC")), "a?");
    names_codepage = 866;

    ustring name("unchanged");
    ASSERT_TRUE(codepage_name(1252u, name));
    EXPECT_EQ(b(name), "1252 (ANSI - Latin I)");
    ASSERT_TRUE(codepage_name(-2, name));
    EXPECT_EQ(b(name), "866 (OEM - Russian)");
    name = "unchanged";
    EXPECT_FALSE(codepage_name(12345u, name));
    EXPECT_EQ(b(name), "unchanged");
}

TEST_F(WideStringTest, FailedConversionIsLoggedAndEmpty) {
    EXPECT_TRUE(uwstring(12345, ustring("abc")).empty());
    EXPECT_EQ(log.count("Unable to allocate wide string of length 0."), 1);
    EXPECT_TRUE(ustring(12345, u"abc").empty());
    EXPECT_EQ(log.count("Failure to construct encoded (12345) ustring - "), 1);
}

TEST_F(WideStringTest, BodiesHandlesAndCaseMapping) {
    uwstring e(u"");
    EXPECT_EQ(e.body(), nullptr);
    uwstring three;
    char16_t* p = three.allocate(3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(three.body()->len, 3);
    EXPECT_EQ(p[3], u'\0');
    p[0] = u'a', p[1] = u'\u00E9', p[2] = u'\u03C3';

    uwstring copy = three;
    EXPECT_EQ(copy.body(), three.body());
    EXPECT_EQ(three.body()->refcount(), 2);
    EXPECT_EQ(w(three.toupper()), u"A\u00C9\u03A3");
    EXPECT_EQ(w(three.toupper().tolower()), w(three));
    copy = uwstring();
    EXPECT_EQ(three.body()->refcount(), 1);
}

TEST_F(WideStringTest, SplitAtChar) {
    struct Case {
        const char16_t* text;
        bool last;
        const char16_t* before;
        const char16_t* after;
    } cases[] = {
        {u"a/b/c", false, u"a", u"b/c"},
        {u"a/b/c", true, u"a/b", u"c"},
        {u"abc", false, u"abc", u""},
        {u"/x", false, u"", u"x"},
        {u"x/", true, u"x", u""},
    };
    for (const auto& c : cases) {
        uwstring before, after;
        uwstring(c.text).split_at_char(c.last, u'/', before, after);
        EXPECT_EQ(w(before), c.before);
        EXPECT_EQ(w(after), c.after);
    }
    uwstring s(u"left/right");
    uwstring after;
    s.split_at_char(false, u'/', s, after);  // the output may be the input
    EXPECT_EQ(w(s), u"left");
    EXPECT_EQ(w(after), u"right");
}

TEST_F(WideStringTest, ListJoinsAsUtf8) {
    wstringlist l;
    EXPECT_TRUE(l.join(',').empty());
    l.append(uwstring(u"x"));
    l.append(uwstring(u"\u00FF"));
    l.append(uwstring(u"z"));
    wstringlist copy(l);
    l.clear();
    EXPECT_EQ(l.size(), 0);
    EXPECT_EQ(b(copy.join(',')), "x,\xC3\xBF,z");
    l = copy;
    l = l;
    EXPECT_EQ(l.size(), 3);
    EXPECT_EQ(w(l[1]), u"\u00FF");
}

}  // namespace
