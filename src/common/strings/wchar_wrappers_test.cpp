#include "strings/wchar_wrappers.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "strings/ustring.h"
#include "strings/utfhelp.h"
#include "strings/uwstring.h"

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

TEST(WideCase, MapsLettersBeyondAsciiWhateverTheLocale) {
    struct Case {
        char16_t upper, lower;
    } cases[] = {{u'A', u'a'}, {u'\u00C4', u'\u00E4'}, {u'\u03A3', u'\u03C3'}, {u'\u041F', u'\u043F'},
                 {u'\uFF21', u'\uFF41'}};
    for (const auto& c : cases) {
        EXPECT_EQ(wchar16::to_lower(c.upper), c.lower);
        EXPECT_EQ(wchar16::to_upper(c.lower), c.upper);
    }
    EXPECT_EQ(wchar16::to_lower(u'/'), u'/');
    EXPECT_EQ(wchar16::to_lower(char16_t(0xD801)), char16_t(0xD801));  // a surrogate maps to itself
    EXPECT_TRUE(wchar16::is_class(wchar16::wclass::alpha, 0xE9));
    EXPECT_TRUE(wchar16::is_class(wchar16::wclass::upper, 0x41F));
    EXPECT_TRUE(wchar16::is_class(wchar16::wclass::space, 0x3000));
    EXPECT_FALSE(wchar16::is_class(wchar16::wclass::alpha, '/'));
    EXPECT_TRUE(wchar16::is_class(wchar16::wclass::digit, '7'));
}

TEST(WideCompare, OrdersByUnitsAndFoldsCase) {
    struct Case {
        std::u16string a, b;
        int exact, nocase;
    } cases[] = {
        {u"", u"", 0, 0},
        {u"abc", u"abd", -1, -1},
        {u"ab", u"abc", -1, -1},
        {u"K\u00F6ln", u"K\u00D6LN", 1, 0},
        {u"\u00C4rger", u"\u00E4RGER", -1, 0},
        {u"\uFF5E", u"\U0001F600", 1, 1},  // UTF-16 order: surrogates sort below U+E000
        {u"\U00010400", u"\U00010428", -1, -1},  // supplementary letters do not fold per unit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(wchar16::compare(c.a.c_str(), c.b.c_str())), c.exact);
        EXPECT_EQ(sign(wchar16::compare_nocase(c.a.c_str(), c.b.c_str())), c.nocase);
        EXPECT_EQ(sign(wchar16::compare_nocase(c.b.data(), c.b.size(), c.a.data(), c.a.size())), -c.nocase);
    }
    EXPECT_EQ(wchar16::compare(nullptr, u""), 0);
}

// The UTF-8 comparisons give the same answers as converting to UTF-16 and comparing that.
TEST(WideCompare, Utf8FormAgreesWithUtf16Form) {
    const std::vector<std::string> pieces = {"a", "A", "z", "/", "\xC3\xA4", "\xC3\x84", "\xEF\xBD\x9E",
                                             "\xF0\x9F\x98\x80", "\xD0\x9F", "\xD0\xBF", "\xC3", "\x80"};
    std::mt19937 rng(7);
    auto make = [&] {
        std::string s;
        int n = static_cast<int>(rng() % 5);
        for (int i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
        return s;
    };
    auto to16 = [](const std::string& s) {
        std::vector<char16_t> buf(s.size() * 2 + 1);
        bool bad = false;
        size_t n = utfhelp::utf8_to_utf16(s.data(), s.size(), buf.data(), buf.size(), bad);
        return std::u16string(buf.data(), n);
    };
    for (int i = 0; i < 2000; ++i) {
        std::string a = make(), b = make();
        std::u16string wa = to16(a), wb = to16(b);
        ASSERT_EQ(sign(wchar16::utf8_compare(a.data(), a.size(), b.data(), b.size())),
                  sign(wchar16::compare(wa.data(), wa.size(), wb.data(), wb.size())))
            << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
        ASSERT_EQ(sign(wchar16::utf8_compare_nocase(a.data(), a.size(), b.data(), b.size())),
                  sign(wchar16::compare_nocase(wa.data(), wa.size(), wb.data(), wb.size())))
            << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
    }
}

// A fresh directory for the file wrappers, removed with its contents afterwards.
class FileWrapperTest : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/wchar_wrappers_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        wchar16::set_name_mapper(nullptr);
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    ustring path(const std::string& name) const { return ustring(dir_ + "/" + name); }
    std::set<std::string> entries() const {
        std::set<std::string> names;
        DIR* d = opendir(dir_.c_str());
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
        closedir(d);
        return names;
    }
    std::string dir_;
};

TEST_F(FileWrapperTest, CreateStatRenameRemove) {
    const std::string name = "K\xC3\xB6ln";
    int fd = uopen(path(name), O_CREAT | O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "abc", 3), 3);
    close(fd);
    struct stat st;
    ASSERT_EQ(ustat(path(name), &st), 0);
    EXPECT_EQ(st.st_size, 3);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0660u & ~mask);  // the two-argument form passes 0660
    EXPECT_EQ(ustat(path("missing")), -1);
    EXPECT_EQ(errno, ENOENT);

    // A rename never replaces an existing file.
    ASSERT_GE(fd = ucreat(path("other"), 0644), 0);
    close(fd);
    EXPECT_EQ(urename(path(name), path("other")), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(urename(path(name), path("renamed")), 0);
    EXPECT_EQ(entries(), (std::set<std::string>{"other", "renamed"}));

    ASSERT_EQ(umkdir(path("sub")), 0);
    EXPECT_EQ(umkdir(path("sub")), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(urmdir(path("sub")), 0);
    EXPECT_EQ(uunlink(path("other")), 0);
    EXPECT_EQ(uunlink(path("renamed")), 0);
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(umkdir(ustring()), -1);  // an empty name reaches the call as an empty name
    EXPECT_EQ(errno, ENOENT);
}

// Malformed UTF-8 in a name becomes U+FFFD: the overlong '/' does not make "x" a directory part.
TEST_F(FileWrapperTest, MalformedNamesNeverGainPathSeparators) {
    ASSERT_EQ(umkdir(path("x\xC0\xAFy")), 0);
    EXPECT_EQ(entries(), (std::set<std::string>{"x\xEF\xBF\xBD\xEF\xBF\xBDy"}));
    ASSERT_EQ(umkdir(path("\xC0\xAE\xC0\xAE")), 0);  // overlong ".." is a plain name
    EXPECT_EQ(entries().count("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"), 1u);
}

TEST_F(FileWrapperTest, ModesTimesAndAccess) {
    int fd = ucreat(path("f"), 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(uchmod(path("f"), 0x100), 0);  // no write bit: read-only
    struct stat st;
    ASSERT_EQ(ustat(path("f"), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_EQ(uchmod(path("f"), 0x180), 0);
    ASSERT_EQ(ustat(path("f"), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);

    EXPECT_EQ(uaccess(path("f"), 0), 0);
    EXPECT_EQ(uaccess(path("f"), 6), 0);
    EXPECT_EQ(uaccess(path("f"), 1), -1);  // execute is no Windows access mode
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(uaccess(path("none"), 0), -1);

    utimbuf t{1000000000, 1200000000};
    EXPECT_EQ(uutime(path("f"), &t), 0);
    ASSERT_EQ(ustat(path("f"), &st), 0);
    EXPECT_EQ(st.st_mtime, 1200000000);
    EXPECT_EQ(st.st_atime, 1000000000);
}

TEST_F(FileWrapperTest, NamesGoThroughTheInstalledMapping) {
    static std::string root;
    root = dir_;
    // A mapping like the platform's: "C:\\a\\b" lands below the test directory.
    wchar16::set_name_mapper([](const uwstring& w) {
        std::string s = w.to_ustring(65001).to_std_string();
        if (s.rfind("C:", 0) == 0) s = root + s.substr(2);
        for (char& c : s)
            if (c == '\\') c = '/';
        return s;
    });
    ASSERT_EQ(umkdir("C:\\dir"), 0);
    int fd = uopen("C:\\dir\\file", O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    wchar16::set_name_mapper(nullptr);
    EXPECT_EQ(ustat(path("dir/file")), 0);

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(uchdir(path("dir")), 0);
    EXPECT_EQ(ustat("file"), 0);
    ASSERT_EQ(chdir(cwd), 0);
}

int print(std::FILE* f, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = uvfprintf(f, fmt, ap);
    va_end(ap);
    return r;
}

TEST(TextWrappers, WriteUtf8AndTheSystemsFormatDialect) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_GE(ufputs("ok \xC3\xA9 bad \xC0\xAF", f), 0);
    std::rewind(f);
    char buf[64] = {};
    ASSERT_NE(std::fgets(buf, sizeof buf, f), nullptr);
    EXPECT_EQ(std::string(buf), "ok \xC3\xA9 bad \xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(print(f, "%d", 1), -1);  // only the standard streams
    std::fclose(f);
    EXPECT_EQ(print(stdout, "%I64d|%ws\n", static_cast<int64_t>(1) << 40, u"w"), 16);
}

}  // namespace
