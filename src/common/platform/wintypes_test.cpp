#include "platform/wintypes.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace {

TEST(WinTypes, WidthsFollowWindows) {
    static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(HRESULT) == 4);
    static_assert(sizeof(WCHAR) == 2 && sizeof(ULONGLONG) == 8 && sizeof(LARGE_INTEGER) == 8);
    LARGE_INTEGER li;
    li.QuadPart = 0x123456789LL;
    EXPECT_EQ(li.LowPart, 0x23456789u);
    EXPECT_EQ(li.HighPart, 1);
}

TEST(WinTypes, HresultFromWin32) {
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), E_INVALIDARG);
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

TEST(WinTypes, LastErrorIsPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    DWORD other = 1;
    std::thread([&] {
        other = GetLastError();
        SetLastError(ERROR_DISK_FULL);
    }).join();
    EXPECT_EQ(other, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(WinTypes, ErrnoTable) {
    const struct {
        int err;
        DWORD code;
    } cases[] = {
        {0, ERROR_SUCCESS},
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {ENOTDIR, ERROR_PATH_NOT_FOUND},
        {EACCES, ERROR_ACCESS_DENIED},
        {EEXIST, ERROR_ALREADY_EXISTS},
        {ENOSPC, ERROR_DISK_FULL},
        {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
        {EINVAL, ERROR_INVALID_PARAMETER},
        {EBADF, ERROR_INVALID_HANDLE},
        {EPIPE, ERROR_BROKEN_PIPE},
        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
        {9999, ERROR_GEN_FAILURE},
    };
    for (const auto& c : cases) EXPECT_EQ(win_error_from_errno(c.err), c.code) << c.err;
    EXPECT_EQ(set_last_error_from_errno(ENOENT), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_STREQ(win_error_text(ERROR_FILE_NOT_FOUND), "The system cannot find the file specified.");
    EXPECT_STREQ(win_error_text(0xDEAD), "Unknown error");
}

}  // namespace

TEST(WinsockCodes, SocketErrorsComeFromTheOneErrnoTable) {
    struct {
        int err;
        DWORD wsa;
    } cases[] = {{ECONNREFUSED, 10061}, {ECONNRESET, 10054}, {ETIMEDOUT, 10060}, {EAGAIN, 10035},
                 {EINPROGRESS, 10036}, {EADDRINUSE, 10048}, {ENOENT, ERROR_FILE_NOT_FOUND}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(wsa_error_from_errno(c.err), c.wsa);
    }
    // Errnos that only sockets report keep their Windows code out of the Win32 side.
    EXPECT_EQ(win_error_from_errno(EINPROGRESS), ERROR_GEN_FAILURE);
    EXPECT_EQ(win_error_from_errno(ECONNREFUSED), ERROR_CONNECTION_REFUSED);
    EXPECT_EQ(wsa_error_from_gai(EAI_NONAME, 0), 11001u);
    EXPECT_EQ(wsa_error_from_gai(EAI_SYSTEM, ECONNREFUSED), 10061u);
    EXPECT_STREQ(win_error_text(WSAECONNREFUSED),
                 "No connection could be made because the target machine actively refused it.");
}
