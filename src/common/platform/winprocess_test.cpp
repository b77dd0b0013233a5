// Processes, tokens and logons of the simulated host.
#include "platform/winprocess.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <string>

#include "platform/winsync.h"
#include "strings/utfhelp.h"
#include "testing/test_host.h"
#include "util/exitcodes.h"

namespace {

// Account names carry the test's process id: find_proc looks at every process of this user, and
// other test runs may start children under the same names at the same time.
std::string acct(const std::string& name) { return name + "-" + std::to_string(getpid()); }

std::string host_xml(const std::string& extra) {
    return R"(<host name="HV1">
  <volumes><volume guid="{11111111-1111-1111-1111-111111111111}" drive="C" dir="vols/c"/></volumes>
  <accounts process="NT AUTHORITY\SYSTEM">
    <account name=")" + acct("backup-operator") + R"(" domain="corp" password="s3cret pass"/>
    <account name=")" + acct("local-user") + R"(" password=""/>
    <account name=")" + acct("no-logon") + R"("/>
  </accounts>
)" + extra + "</host>\n";
}

std::u16string w(const std::string& s) { return utfhelp::utf16_of(s); }

// A python3 child that prints its account entry and waits for its standard input to close.
struct waiting_child {
    HANDLE process = nullptr;
    DWORD pid = 0;
    int in_w = -1;
    int out_r = -1;
    bool start(HANDLE token, const char* user = nullptr, const char* domain = nullptr, const char* password = nullptr) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
        STARTUPINFOW si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.std_fd[0] = in[0];
        si.std_fd[1] = out[1];
        command_args args = {u"python3", u"-c",
                             u"import os, sys; print(os.environ.get('QV_ACCOUNT', '-'), flush=True); sys.stdin.read()"};
        PROCESS_INFORMATION pi;
        BOOL ok;
        if (user != nullptr)
            ok = CreateProcessWithLogonW(w(user).c_str(), w(domain).c_str(), w(password).c_str(), LOGON_NETCREDENTIALS_ONLY,
                                         u"/usr/bin/python3", args, 0, nullptr, nullptr, &si, &pi);
        else if (token != nullptr)
            ok = CreateProcessAsUserW(token, u"/usr/bin/python3", args, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
        else
            ok = CreateProcessW(u"/usr/bin/python3", args, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
        close(in[0]);
        close(out[1]);
        in_w = in[1];
        out_r = out[0];
        if (!ok) return false;
        process = pi.hProcess;
        pid = pi.dwProcessId;
        return true;
    }
    std::string first_line() {
        std::string s;
        char c;
        while (read(out_r, &c, 1) == 1 && c != '\n') s.push_back(c);
        return s;
    }
    void finish() {
        if (in_w >= 0) close(in_w);
        in_w = -1;
    }
    ~waiting_child() {
        finish();
        if (out_r >= 0) close(out_r);
        if (process != nullptr) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, INFINITE);
            CloseHandle(process);
        }
    }
};

TEST(WinProcess, LogonsAreCheckedAgainstTheHostsAccounts) {
    test_host h(host_xml(""));
    ASSERT_TRUE(h.ok()) << h.error();
    struct row {
        const char* user;
        const char* domain;
        const char* password;
        const char* account;  // "" when the logon must fail
    };
    const row rows[] = {
        {"backup-operator", "CORP", "s3cret pass", "CORP\\backup-operator"},
        {"BACKUP-OPERATOR", "corp", "s3cret pass", "CORP\\backup-operator"},  // names without case
        {"backup-operator", ".", "s3cret pass", "CORP\\backup-operator"},
        {"backup-operator", "CORP", "S3cret pass", ""},  // the password with case
        {"backup-operator", "CORP", "s3cret", ""},
        {"backup-operator", "OTHER", "s3cret pass", ""},
        {"nobody", "CORP", "s3cret pass", ""},
        {"local-user", "HV1", "", "HV1\\local-user"},  // an empty password is a password
        {"no-logon", "HV1", "", ""},                   // an account without one cannot log on
    };
    for (const row& r : rows) {
        HANDLE token = nullptr;
        SetLastError(0);
        const BOOL ok = LogonUserW(w(acct(r.user)).c_str(), w(r.domain).c_str(), w(r.password).c_str(),
                                   LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &token);
        if (*r.account == 0) {
            EXPECT_FALSE(ok) << r.user << " " << r.password;
            EXPECT_EQ(GetLastError(), ERROR_LOGON_FAILURE) << r.user;
            EXPECT_EQ(token, nullptr);
            continue;
        }
        ASSERT_TRUE(ok) << r.user;
        const std::string account = std::string(r.account) + "-" + std::to_string(getpid());
        EXPECT_EQ(platform::token_account(token), account);
        HANDLE dup = nullptr;
        ASSERT_TRUE(DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &dup));
        EXPECT_EQ(platform::token_account(dup), account);
        CloseHandle(dup);
        CloseHandle(token);
    }
}

TEST(WinProcess, ChildrenRunUnderTheirAccountAndAreFoundByIt) {
    test_host h(host_xml(""));
    ASSERT_TRUE(h.ok()) << h.error();
    HANDLE token = nullptr;
    ASSERT_TRUE(LogonUserW(w(acct("backup-operator")).c_str(), u"CORP", u"s3cret pass", LOGON32_LOGON_INTERACTIVE, 0, &token));
    waiting_child as_user;
    ASSERT_TRUE(as_user.start(token));
    CloseHandle(token);
    EXPECT_EQ(as_user.first_line(), "CORP\\" + acct("backup-operator"));

    // The account is read back from the process: by its handle and by its id.
    HANDLE t2 = nullptr;
    ASSERT_TRUE(OpenProcessToken(as_user.process, TOKEN_QUERY, &t2));
    EXPECT_EQ(platform::token_account(t2), "CORP\\" + acct("backup-operator"));
    CloseHandle(t2);
    EXPECT_EQ(find_proc(acct("backup-operator")), static_cast<int32_t>(as_user.pid));
    EXPECT_EQ(find_proc("corp\\" + acct("BACKUP-operator")), static_cast<int32_t>(as_user.pid));
    EXPECT_EQ(find_proc(acct("local-user")), -1);

    waiting_child logon;
    ASSERT_TRUE(logon.start(nullptr, acct("local-user").c_str(), "", ""));
    EXPECT_EQ(logon.first_line(), "HV1\\" + acct("local-user"));
    waiting_child plain;
    ASSERT_TRUE(plain.start(nullptr));
    EXPECT_EQ(plain.first_line(), "-");
    HANDLE mine = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &mine));
    EXPECT_EQ(platform::token_account(mine), "NT AUTHORITY\\SYSTEM");
    CloseHandle(mine);

    // A wrong password starts nothing; nor does a handle that is not a token.
    waiting_child refused;
    EXPECT_FALSE(refused.start(nullptr, acct("backup-operator").c_str(), "CORP", "guess"));
    EXPECT_EQ(GetLastError(), ERROR_LOGON_FAILURE);
    EXPECT_FALSE(refused.start(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(WinProcess, ExitCodesWaitsAndTerminationLeaveNoZombie) {
    test_host h(host_xml(""));
    ASSERT_TRUE(h.ok()) << h.error();
    waiting_child c;
    ASSERT_TRUE(c.start(nullptr));
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(c.process, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(c.process, 0), WAIT_TIMEOUT);
    // A second handle from the id shares the child: one party reaps it.
    HANDLE again = OpenProcess(PROCESS_ALL_ACCESS, FALSE, c.pid);
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(TerminateProcess(again, EXIT_PWXCANCEL));
    EXPECT_EQ(WaitForSingleObject(c.process, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(again, &code));
    EXPECT_EQ(code, EXIT_PWXCANCEL);
    CloseHandle(again);
    int st = 0;
    EXPECT_EQ(waitpid(static_cast<pid_t>(c.pid), &st, WNOHANG), -1);  // reaped already
    EXPECT_EQ(errno, ECHILD);

    // An exit status comes back as the system's exit code.
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(CreateProcessW(u"/bin/sh", {u"sh", u"-c", u"exit 3"}, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, exitcode_from_status(3));
    EXPECT_FALSE(TerminateProcess(GetCurrentProcess(), 1));  // never ourselves
    CloseHandle(pi.hProcess);
    EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Local\\OktQuendel_Wrap1Evt"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A child whose every handle was closed while it ran is still reaped when it ends.
TEST(WinProcess, ChildReleasedWhileRunningIsReapedWhenItEnds) {
    test_host h(host_xml(""));
    ASSERT_TRUE(h.ok()) << h.error();
    pid_t pid;
    {
        waiting_child c;
        ASSERT_TRUE(c.start(nullptr));
        pid = static_cast<pid_t>(c.pid);
        CloseHandle(c.process);
        c.process = nullptr;
    }  // its standard input closes here: the child ends after the last handle went
    // A zombie still answers signal 0; a reaped child is gone. Waits for that real event only.
    int rounds = 0;
    while (::kill(pid, 0) == 0 && rounds++ < 10000) poll(nullptr, 0, 1);
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(WinProcess, ScriptedFaultsFailTheirCallsAsManyTimesAsAsked) {
    test_host h(host_xml(R"(<faults>
    <fault point="CreateProcess" code="5" times="2"/>
    <fault point="LogonUser" code="1327"/>
  </faults>
)"));
    ASSERT_TRUE(h.ok()) << h.error();
    PROCESS_INFORMATION pi;
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(CreateProcessW(u"/bin/true", {u"true"}, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    ASSERT_TRUE(CreateProcessW(u"/bin/true", {u"true"}, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    CloseHandle(pi.hProcess);
    EXPECT_NE(h.read("state/faults").find("CreateProcess 2"), std::string::npos);
    HANDLE token = nullptr;
    for (int i = 0; i < 3; ++i) {  // times 0: every time
        EXPECT_FALSE(LogonUserW(w(acct("backup-operator")).c_str(), u"CORP", u"s3cret pass", LOGON32_LOGON_INTERACTIVE, 0, &token));
        EXPECT_EQ(GetLastError(), 1327u);
    }
}

}  // namespace
