#include "platform/platerror.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

std::string text_of(const platerror& e) { return e.text().to_std_string(); }

TEST(Platerror, TakesTheLastErrorAndKeepsItsCode) {
    SetLastError(ERROR_ACCESS_DENIED);
    const platerror err;
    SetLastError(0);  // a later call does not change what the value says
    EXPECT_EQ(err.code(), static_cast<int32_t>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(err.kind(), platerror::PLATERR_WIN32);
    EXPECT_EQ(text_of(err), "code 5: Access is denied");
    EXPECT_EQ(text_of(err), "code 5: Access is denied");  // asked again, same text

    SetLastError(0);
    EXPECT_EQ(text_of(platerror(platerror::PLATERR_WIN32)), "code 0: success");
    SetLastError(ERROR_FILE_NOT_FOUND);
    const platerror sock(platerror::PLATERR_SOCKET);
    EXPECT_EQ(sock.code(), 2);
    EXPECT_EQ(text_of(sock), "code 2: The system cannot find the file specified");
    SetLastError(0);
}

TEST(Platerror, TextsByCodeAndKind) {
    struct {
        int32_t code;
        const char* text;
    } cases[] = {
        {0x20000007, "code 536870919: miscellaneous error"},
        {0, "code 0: success"},
        {0x20000025, "code 536870949: other exit (536870949)"},
        {static_cast<int32_t>(0x80004005u), "code 0x80004005: Unspecified error"},
        {static_cast<int32_t>(0x80041234u), "code 0x80041234: No error description string"},
        {123456, "code 123456: No error description string"},
        {10054, "code 10054: An existing connection was forcibly closed by the remote host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const platerror e(c.code);
        EXPECT_EQ(e.kind(), platerror::PLATERR_CODE);
        EXPECT_EQ(text_of(e), c.text);
    }
    const platerror none(platerror::PLATERR_CODE);
    EXPECT_EQ(none.code(), -1);
    EXPECT_EQ(text_of(none), "code 0xffffffff: No error description string");
}

// The C library's texts, each equal to python's os.strerror without the trailing period.
TEST(Platerror, ErrnoTextsMatchPython) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    FILE* p = popen("/usr/bin/python3 -c 'import os\nfor n in range(1, 134): print(n, os.strerror(n).rstrip(\".\\r\\n\"))'", "r");
    ASSERT_NE(p, nullptr);
    char line[512];
    int checked = 0;
    while (fgets(line, sizeof line, p) != nullptr) {
        std::string l(line);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        const size_t blank = l.find(' ');
        const int n = std::stoi(l.substr(0, blank));
        errno = n;
        const platerror e(platerror::PLATERR_ERRNO);
        EXPECT_EQ(e.code(), n);
        EXPECT_EQ(text_of(e), "code " + std::to_string(n) + ": " + l.substr(blank + 1)) << n;
        ++checked;
    }
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(checked, 133);
    errno = 0;
}

}  // namespace
