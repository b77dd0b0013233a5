#include "platform/winlocale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// LC_ALL and LANG for one test, put back afterwards.
class locale_env {
public:
    locale_env(const char* lc_all, const char* lang) {
        save("LC_ALL", all_);
        save("LANG", lang_);
        put("LC_ALL", lc_all);
        put("LANG", lang);
    }
    ~locale_env() {
        put("LC_ALL", all_.first ? all_.second.c_str() : nullptr);
        put("LANG", lang_.first ? lang_.second.c_str() : nullptr);
        winlocale::set_host_locale(0);
    }

private:
    static void save(const char* n, std::pair<bool, std::string>& out) {
        const char* v = std::getenv(n);
        out = {v != nullptr, v ? v : ""};
    }
    static void put(const char* n, const char* v) {
        if (v) setenv(n, v, 1); else unsetenv(n);
    }
    std::pair<bool, std::string> all_, lang_;
};

std::u16string info(LCID id, LCTYPE t) {
    char16_t buf[64];
    int n = GetLocaleInfoW(id, t, buf, 64);
    return n > 0 ? std::u16string(buf, static_cast<size_t>(n - 1)) : std::u16string(u"<fail>");
}

TEST(WinLocale, TheDefaultHostFollowsTheProcessLocale) {
    struct row { const char* lc_all; const char* lang; LCID id; const char16_t* ilang; const char16_t* native; };
    const row rows[] = {
        {nullptr, "en_US.UTF-8", 0x409, u"0409", u"English"},
        {nullptr, "de_DE.UTF-8", 0x407, u"0407", u"Deutsch"},
        {"fr_FR@euro", "de_DE.UTF-8", 0x40c, u"040c", u"fran\u00e7ais"},  // LC_ALL first
        {"", "ja_JP.eucJP", 0x411, u"0411", u"\u65e5\u672c\u8a9e"},       // an empty LC_ALL is unset
        {nullptr, "C", 0x409, u"0409", u"English"},
        {nullptr, "xx_YY.UTF-8", 0x409, u"0409", u"English"},
        {nullptr, nullptr, 0x409, u"0409", u"English"},
    };
    for (const row& r : rows) {
        locale_env env(r.lc_all, r.lang);
        SCOPED_TRACE(r.lang ? r.lang : "(unset)");
        EXPECT_EQ(GetSystemDefaultLCID(), r.id);
        EXPECT_EQ(GetUserDefaultLCID(), r.id);
        EXPECT_EQ(info(LOCALE_SYSTEM_DEFAULT, LOCALE_ILANGUAGE), r.ilang);
        EXPECT_EQ(info(LOCALE_USER_DEFAULT, LOCALE_SNATIVELANGNAME), r.native);
    }
    locale_env env(nullptr, "de_DE.UTF-8");
    EXPECT_EQ(info(LOCALE_USER_DEFAULT, LOCALE_SLANGUAGE), u"German");
    EXPECT_EQ(winlocale::env_codeset(), "UTF-8");
    winlocale::set_host_locale(0x0c0a);  // a host description's own locale wins
    EXPECT_EQ(GetSystemDefaultLCID(), 0x0c0au);
    EXPECT_EQ(info(LOCALE_SYSTEM_DEFAULT, LOCALE_SLANGUAGE), u"Spanish");
}

TEST(WinLocale, RoomAndErrorsAsTheWindowsCallReportsThem) {
    locale_env env(nullptr, "en_US.UTF-8");
    EXPECT_EQ(winlocale::env_codeset(), "UTF-8");
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SLANGUAGE, nullptr, 0), 8);
    char16_t small[7];
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SLANGUAGE, small, 7), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char16_t buf[16];
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, 0x9999, buf, 16), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
    EXPECT_EQ(GetLocaleInfoW(0x1234, LOCALE_SLANGUAGE, buf, 16), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetLocaleInfoW(0x407, LOCALE_SNATIVELANGNAME, buf, 16), 8);
    EXPECT_EQ(std::u16string(buf), u"Deutsch");
    locale_env none(nullptr, "POSIX");
    EXPECT_EQ(winlocale::env_codeset(), "");
}

}  // namespace
