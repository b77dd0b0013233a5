#include "util/namedpipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/pipes.h"
#include "logs/output.h"
#include "platform/uclock.h"
#include "platform/winfile.h"
#include "platform/winsync.h"
#include "testing/temp_dir.h"

namespace {

// A pipe folder of the test's own and the Error messages of the user-message channel.
class NamedPipe : public testing::Test {
protected:
    void SetUp() override {
        hostpipes::set_folder(dir_.path());
        old_ = output::set_current(&o_);
        o_.set_console(false);
        o_.set_callback([](void* u, int cls, int, bool, const char* line) {
            if (cls == output::ERROR) static_cast<std::vector<std::string>*>(u)->push_back(line);
        }, &errors_);
    }
    void TearDown() override {
        output::set_current(old_);
        hostpipes::set_folder("");
        uclock::reset();
    }
    std::string sock(const char* name) { return dir_.path() + "/" + name; }

    temp_dir dir_;
    output o_{"prog"};
    output* old_ = nullptr;
    std::vector<std::string> errors_;
};

// A python3 client on the pipe's socket, started before the server connects (it is pending).
FILE* python_client(const std::string& path, const char* body) {
    std::string cmd = std::string("/usr/bin/python3 -c '\n"
                                  "import socket, sys, hashlib\n"
                                  "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
                                  "s.connect(sys.argv[1])\n") +
                      body + "' " + path;
    return popen(cmd.c_str(), "r");
}

std::string finish(FILE* p) {
    std::string out;
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    return out;
}

std::vector<unsigned char> pattern(size_t n) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
    return v;
}

TEST_F(NamedPipe, OutboundStreamReachesAPythonClientWhole) {
    namedpipe p(namedpipe::outbound, "ignored", "C:\\some\\dir\\stream1");
    ASSERT_NE(p.handle(), INVALID_HANDLE_VALUE) << (errors_.empty() ? "" : errors_[0]);
    EXPECT_STREQ(p.path().c_str(), "\\\\.\\pipe\\stream1");
    EXPECT_TRUE(p.created());
    EXPECT_EQ(p.direction(), namedpipe::outbound);
    FILE* client = python_client(sock("stream1"),
                                 "h = hashlib.sha256(); n = 0\n"
                                 "while True:\n"
                                 "    b = s.recv(65536)\n"
                                 "    if not b: break\n"
                                 "    h.update(b); n += len(b)\n"
                                 "print(n, h.hexdigest())\n");
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(p.connect());
    EXPECT_TRUE(p.connected());
    char none;
    EXPECT_EQ(::read(p.descriptor(), &none, 1), 0);  // the reading half of an outbound pipe is shut
    auto data = pattern(3 << 20);
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(p.descriptor(), data.data() + off, data.size() - off);
        ASSERT_GT(n, 0);
        off += static_cast<size_t>(n);
    }
    p.disconnect();
    EXPECT_FALSE(p.connected());
    std::string got = finish(client);
    // The same digest computed by python over the bytes written.
    temp_dir t;
    FILE* f = fopen(t.file("d").c_str(), "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    FILE* ref = popen(("/usr/bin/python3 -c 'import hashlib, sys; d = open(sys.argv[1], \"rb\").read(); "
                       "print(len(d), hashlib.sha256(d).hexdigest())' " + t.file("d")).c_str(), "r");
    EXPECT_EQ(got, finish(ref));
    EXPECT_TRUE(errors_.empty());
}

TEST_F(NamedPipe, InboundStreamFromAPythonClientAndTheWritingHalfIsShut) {
    namedpipe p(namedpipe::inbound, "", "in1");
    ASSERT_NE(p.handle(), INVALID_HANDLE_VALUE);
    FILE* client = python_client(sock("in1"),
                                 "s.sendall(bytes(range(256)) * 4096)\n"
                                 "s.shutdown(socket.SHUT_WR)\n"
                                 "print(len(s.recv(10)))\n");  // 0: the server's writing half is shut
    ASSERT_TRUE(p.connect());
    std::vector<unsigned char> got;
    unsigned char buf[65536];
    for (ssize_t n; (n = ::read(p.descriptor(), buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
    ASSERT_EQ(got.size(), 256u * 4096u);
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], i % 256) << i;
    EXPECT_EQ(finish(client), "0\n");
}

TEST_F(NamedPipe, SocketIsPrivateAndNotInherited) {
    namedpipe p(namedpipe::both, "", "private");
    ASSERT_NE(p.handle(), INVALID_HANDLE_VALUE);
    struct stat st {};
    ASSERT_EQ(::lstat(sock("private").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(::fcntl(p.descriptor(), F_GETFD) & FD_CLOEXEC, 0);
    int c = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", sock("private").c_str());
    ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_TRUE(p.connect());
    // The descriptor handed on is the accepted socket, still close-on-exec.
    EXPECT_NE(::fcntl(p.descriptor(), F_GETFD) & FD_CLOEXEC, 0);
    int type = 0;
    socklen_t len = sizeof type;
    EXPECT_EQ(::getsockopt(p.descriptor(), SOL_SOCKET, SO_TYPE, &type, &len), 0);
    EXPECT_EQ(type, SOCK_STREAM);
    ASSERT_EQ(::write(c, "ping", 4), 4);
    char buf[4];
    EXPECT_EQ(::read(p.descriptor(), buf, 4), 4);
    ::close(c);

    // A folder that others may enter is not used at all.
    temp_dir open_dir;
    ::chmod(open_dir.path().c_str(), 0777);
    hostpipes::set_folder(open_dir.path());
    namedpipe refused(namedpipe::both, "", "exposed");
    EXPECT_EQ(refused.handle(), INVALID_HANDLE_VALUE);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_NE(errors_[0].find("Unable to create named pipe '\\\\.\\pipe\\exposed' because of"), std::string::npos)
        << errors_[0];
}

TEST_F(NamedPipe, FlushWaitsOnTheProcessClockUntilThePeerReadEverything) {
    HANDLE h = CreateNamedPipeW(u"\\\\.\\pipe\\flush", PIPE_ACCESS_OUTBOUND, 0, 1, 512, 512, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    int c = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", sock("flush").c_str());
    ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_TRUE(ConnectNamedPipe(h, nullptr));
    EXPECT_FALSE(ConnectNamedPipe(h, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
    ASSERT_EQ(::write(fd, "0123456789", 10), 10);

    uclock::use_stepped();
    std::atomic<bool> flushed{false};
    std::thread t([&] {
        EXPECT_TRUE(FlushFileBuffers(h));
        flushed = true;
    });
    for (int i = 0; i < 50; ++i) {
        uclock::step_ms(1);
        std::this_thread::yield();
    }
    EXPECT_FALSE(flushed.load());  // ten bytes are still unread
    char buf[16];
    ASSERT_EQ(::read(c, buf, sizeof buf), 10);
    while (!flushed.load()) {
        uclock::step_ms(1);
        std::this_thread::yield();
    }
    t.join();
    EXPECT_TRUE(DisconnectNamedPipe(h));
    EXPECT_EQ(::read(c, buf, sizeof buf), 0);  // the client sees the end
    EXPECT_FALSE(DisconnectNamedPipe(h));
    ::close(c);
    ::close(fd);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_NE(::access(sock("flush").c_str(), F_OK), 0);  // the socket file is gone
}

TEST_F(NamedPipe, RefusedDirectionsNamesAndBusyPipes) {
    for (int32_t d : {0, 4}) {
        errors_.clear();
        namedpipe p(d, "", "bad");
        EXPECT_EQ(p.handle(), INVALID_HANDLE_VALUE);
        EXPECT_FALSE(p.created());
        EXPECT_FALSE(p.connect());
        ASSERT_EQ(errors_.size(), 1u);
        EXPECT_NE(errors_[0].find("Illegal named pipe direction specified in namedpipe '\\\\.\\pipe\\bad'"),
                  std::string::npos);
    }
    errors_.clear();
    {
        namedpipe existing(ustring("\\\\.\\pipe\\elsewhere"));
        EXPECT_EQ(existing.direction(), namedpipe::inbound);
        EXPECT_FALSE(existing.connect());
        EXPECT_EQ(existing.descriptor(), -1);
    }
    EXPECT_TRUE(errors_.empty());

    namedpipe first(namedpipe::outbound, "", "busy");
    ASSERT_NE(first.handle(), INVALID_HANDLE_VALUE);
    namedpipe second(namedpipe::outbound, "", "busy");
    EXPECT_EQ(second.handle(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(second.created());
    ASSERT_EQ(errors_.size(), 1u);

    // A socket file left by a process that ended is taken over.
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", sock("stale").c_str());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(stale);
    namedpipe again(namedpipe::inbound, "", "stale");
    EXPECT_NE(again.handle(), INVALID_HANDLE_VALUE);

    for (const char* bad : {"\\\\.\\pipe\\", "\\\\.\\pipe\\..", "\\\\.\\pipe\\a/b", "\\\\.\\other\\x", "C:\\pipe\\x"})
        EXPECT_TRUE(hostpipes::socket_path(bad).empty()) << bad;
    EXPECT_EQ(hostpipes::socket_path("//./PIPE/ok"), sock("ok"));
    EXPECT_TRUE(hostpipes::socket_path(ustring("\\\\.\\pipe\\") + ustring('x', 200)).empty());
}

TEST_F(NamedPipe, GeneratedNamesDifferInTheirOrdinal) {
    uclock::use_stepped();
    uclock::set_wall(1767323045LL * uclock::ns_per_sec);  // 2026-01-02 03:04:05 UTC
    ustring a = namedpipe::makename(), b = namedpipe::makename();
    std::regex shape(R"(\\\\\.\\pipe\\namedpipe-process\d+-ordinal(\d+)-datetime20260102_030405\.pipe)");
    std::cmatch ma, mb;
    ASSERT_TRUE(std::regex_match(a.c_str(), ma, shape)) << a.c_str();
    ASSERT_TRUE(std::regex_match(b.c_str(), mb, shape)) << b.c_str();
    EXPECT_EQ(std::stoi(mb[1]), std::stoi(ma[1]) + 1);
    namedpipe p(namedpipe::inbound, "", "");
    EXPECT_EQ(std::string(p.path().c_str()).rfind("\\\\.\\pipe\\namedpipe-process", 0), 0u);
    EXPECT_NE(p.handle(), INVALID_HANDLE_VALUE);
}

}  // namespace
