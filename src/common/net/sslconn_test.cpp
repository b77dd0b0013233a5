// TLS connections against OpenSSL's own tools and python3's ssl module, and their waits.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include "diag/xflag.h"
#include "host/winpath.h"
#include "net/sslconn.h"
#include "net/sslcontext.h"
#include "platform/uclock.h"
#include "logs/output.h"
#include "testing/log_capture.h"
#include "testing/output_capture.h"
#include "testing/test_ca.h"

namespace {

// A loopback listener on an ephemeral port.
struct listener {
    int fd = -1;
    int port = 0;
    listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~listener() { ::close(fd); }
    int accept_one() const { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A program of ours run through the shell, its output read line by line; ended by its pid.
struct program {
    pid_t pid = -1;
    int out = -1;
    explicit program(const std::string& cmd, const std::string& input = "") {
        int o[2], i[2];
        if (::pipe2(o, O_CLOEXEC) != 0 || ::pipe2(i, O_CLOEXEC) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(i[0], 0);
            ::dup2(o[1], 1);
            ::dup2(o[1], 2);
            ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(o[1]);
        ::close(i[0]);
        if (!input.empty()) (void)!::write(i[1], input.data(), input.size());
        in = i[1];
        out = o[0];
    }
    // Reads until the text appears or the output ends; what was read.
    std::string read_until(const std::string& text) {
        char buf[512];
        while (all.find(text) == std::string::npos) {
            ssize_t n = ::read(out, buf, sizeof buf);
            if (n <= 0) break;
            all.append(buf, static_cast<size_t>(n));
        }
        return all;
    }
    int wait() {
        if (in >= 0) ::close(in);
        in = -1;
        int st = 0;
        ::waitpid(pid, &st, 0);
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    ~program() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
    }
    int in = -1;
    std::string all;
};

class tlsconn : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ca.ok());
        ASSERT_TRUE(ca.issue("srv", "srv.example.lan", "DNS:srv.example.lan,IP:127.0.0.1"));
        ASSERT_TRUE(ca.issue("cli", "Quendel Backup Client"));
        winpath::set_drive_c(ca.dir().path());
        std::filesystem::create_directory(ca.file("certs"));
        put("ca.pem", "chain.pem");
    }
    void TearDown() override {
        sslcontext::libterm();
        sslcontext::reset_for_tests();
        winpath::set_drive_c("");
        uclock::reset();
        xflag[13] = 0;
    }
    void put(const std::string& from, const std::string& to) {
        std::filesystem::copy_file(ca.file(from), ca.file("certs/" + to), std::filesystem::copy_options::overwrite_existing);
    }
    std::string q(const std::string& name) const { return "'" + ca.file(name) + "'"; }
    test_ca ca;
};

TEST_F(tlsconn, our_client_with_its_certificate_passes_s_server_verify_return_error) {
    put("cli.pem", "cert.pem");
    put("cli.key", "key.pem");
    ASSERT_EQ(sslcontext::libinit(true, "medium", "C:\\certs"), 0);
    listener spare;  // an ephemeral port for the server: taken, then handed over
    int port = spare.port;
    ::close(spare.fd);
    spare.fd = -1;
    program server("exec openssl s_server -accept 127.0.0.1:" + std::to_string(port) + " -cert " + q("srv.pem") + " -key " +
                   q("srv.key") + " -CAfile " + q("ca.pem") + " -Verify 1 -verify_return_error -rev");
    ASSERT_NE(server.read_until("ACCEPT").find("ACCEPT"), std::string::npos) << server.all;

    int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    sslconn c(fd, sslpeer{ipaddr::from_numeric("127.0.0.1"), "srv.example.lan"}, true);
    ASSERT_TRUE(c.connect(10 * uclock::ns_per_sec));
    EXPECT_NE(c.describe().find("SSLVerify Cipher="), std::string::npos);
    ASSERT_EQ(c.sendfunc("hello\n", 6, 10), 6);
    char buf[64] = {};
    int n = c.recvfunc(buf, sizeof buf - 1, 10);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)).substr(0, 5), "olleh");
}

TEST_F(tlsconn, without_a_certificate_s_server_refuses_us_and_a_wrong_name_we_refuse_it) {
    ASSERT_TRUE(ca.issue("named", "srv.example.lan", "DNS:srv.example.lan"));  // no IP alternative name
    ASSERT_EQ(sslcontext::libinit(true, "medium", "C:\\certs"), 0);
    listener spare;
    int port = spare.port;
    ::close(spare.fd);
    spare.fd = -1;
    program server("exec openssl s_server -accept 127.0.0.1:" + std::to_string(port) + " -cert " + q("named.pem") + " -key " +
                   q("named.key") + " -CAfile " + q("ca.pem") + " -Verify 1 -verify_return_error -rev");
    ASSERT_NE(server.read_until("ACCEPT").find("ACCEPT"), std::string::npos) << server.all;
    {
        sslconn c(connect_to(port), sslpeer{ipaddr::from_numeric("127.0.0.1"), "srv.example.lan"}, true);
        bool ok = c.connect(10 * uclock::ns_per_sec);
        char buf[64];
        if (ok) ok = c.sendfunc("hello\n", 6, 10) == 6 && c.recvfunc(buf, sizeof buf, 10) > 0;
        EXPECT_FALSE(ok);
    }
    sslconn wrong(connect_to(port), sslpeer{ipaddr::from_numeric("127.0.0.1"), "other.example.lan"}, true);
    EXPECT_FALSE(wrong.connect(10 * uclock::ns_per_sec));
}

// Our listener side: accept, read one message, answer it, close.
void serve_once(const listener& l, std::string& got, int& accepted) {
    int fd = l.accept_one();
    sslconn s(fd, sslpeer{ipaddr::from_numeric("127.0.0.1"), ""}, true);
    accepted = s.accept();
    if (accepted != 1) return;
    char buf[64];
    int n = s.recvfunc(buf, sizeof buf, 10);
    if (n > 0) got.assign(buf, static_cast<size_t>(n));
    s.sendfunc("pong\n", 5, 10);
    s.close();
}

TEST_F(tlsconn, python_ssl_with_check_hostname_and_s_client_accept_our_listener) {
    put("srv.pem", "cert.pem");
    put("srv.key", "key.pem");
    ASSERT_EQ(sslcontext::libinit(false, "high", "C:\\certs"), 0);
    listener l;
    std::string got;
    int accepted = 0;
    std::thread t(serve_once, std::cref(l), std::ref(got), std::ref(accepted));
    std::string script =
        "import socket, ssl, sys\n"
        "ctx = ssl.create_default_context(cafile=sys.argv[1])\n"
        "assert ctx.check_hostname and ctx.verify_mode == ssl.CERT_REQUIRED\n"
        "with socket.create_connection(('127.0.0.1', int(sys.argv[2]))) as s:\n"
        "    with ctx.wrap_socket(s, server_hostname='srv.example.lan') as t:\n"
        "        t.sendall(b'ping')\n"
        "        print(t.recv(64).decode().strip(), t.version())\n";
    std::ofstream(ca.file("client.py")) << script;
    program py("/usr/bin/python3 " + q("client.py") + " " + q("ca.pem") + " " + std::to_string(l.port));
    std::string out = py.read_until("\n");
    EXPECT_EQ(py.wait(), 0) << out;
    t.join();
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(got, "ping");
    EXPECT_NE(out.find("pong TLSv1.3"), std::string::npos) << out;

    std::thread t2(serve_once, std::cref(l), std::ref(got), std::ref(accepted));
    program sc("exec openssl s_client -connect 127.0.0.1:" + std::to_string(l.port) + " -CAfile " + q("ca.pem") +
                   " -verify_return_error -verify_hostname srv.example.lan -tls1_2 -quiet",
               "hi from s_client\n");
    std::string sout = sc.read_until("pong");
    t2.join();
    EXPECT_NE(sout.find("pong"), std::string::npos) << sout;
    EXPECT_EQ(got.substr(0, 16), "hi from s_client");
}

TEST_F(tlsconn, waits_end_on_the_process_clock) {
    put("srv.pem", "cert.pem");
    put("srv.key", "key.pem");
    ASSERT_EQ(sslcontext::libinit(false, "medium", "C:\\certs"), 0);
    uclock::use_autostep();
    listener l;
    // A client that never speaks: the server gives up after 30 empty waits.
    int quiet = connect_to(l.port);
    {
        log_capture log;
        sslconn s(l.accept_one(), sslpeer{}, true);
        EXPECT_EQ(s.accept(), sslconn::timed_out);
        EXPECT_EQ(log.count("sslsockimpl::doprotocolhandshake timed out on SSL_accept"), 1);
    }
    ::close(quiet);
    // A server that never speaks: the client handshake ends at its time-out.
    int cfd = connect_to(l.port);
    int held = l.accept_one();
    sslconn c(cfd, sslpeer{ipaddr::from_numeric("127.0.0.1"), ""}, true);
    int64_t start = uclock::now();
    EXPECT_FALSE(c.connect(5 * uclock::ns_per_sec));
    EXPECT_GE(uclock::now() - start, 5 * uclock::ns_per_sec);
    ::close(held);
}

TEST_F(tlsconn, a_read_times_out_after_its_waits_and_a_peer_gone_without_close_notify_reads_as_closed) {
    put("srv.pem", "cert.pem");
    put("srv.key", "key.pem");
    ASSERT_EQ(sslcontext::libinit(false, "medium", "C:\\certs"), 0);
    listener l;
    int cfd = connect_to(l.port);
    int sfd = l.accept_one();
    sslconn s(sfd, sslpeer{}, true);
    sslconn c(cfd, sslpeer{ipaddr::from_numeric("127.0.0.1"), "srv.example.lan"}, true);
    int accepted = 0;
    std::thread t([&] { accepted = s.accept(); });
    ASSERT_TRUE(c.connect(10 * uclock::ns_per_sec));
    t.join();
    ASSERT_EQ(accepted, 1);

    // A record larger than the reader's buffer is drained piece by piece.
    std::string big(100, 'x');
    ASSERT_EQ(s.sendfunc(big.data(), 100, 10), 100);
    char buf[128];
    int total = 0;
    while (total < 100) {
        int n = c.recvfunc(buf, 10, 10);
        ASSERT_GT(n, 0);
        total += n;
    }
    uclock::use_autostep();
    EXPECT_EQ(c.recvfunc(buf, sizeof buf, 3), sslconn::timed_out);
    uclock::reset();

    // Renegotiation after the interval is a key update on TLS 1.3; data goes on flowing.
    // An interval far above the real time the handshake may have taken on a loaded machine, so
    // the first check never finds it already passed.
    c.set_renegotiation_interval(600);
    uclock::use_stepped();
    c.check_for_renegotiate();
    EXPECT_EQ(c.renegotiations(), 0);
    uclock::step(601 * uclock::ns_per_sec);
    c.check_for_renegotiate();
    EXPECT_EQ(c.renegotiations(), 1);
    uclock::reset();
    ASSERT_EQ(c.sendfunc("after", 5, 10), 5);
    int n = s.recvfunc(buf, sizeof buf, 10);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n > 0 ? n : 0)), "after");

    xflag[13] = 0x80;  // no close-notify
    s.close();
    EXPECT_EQ(c.recvfunc(buf, sizeof buf, 10), 0);
}

}  // namespace

namespace {

TEST_F(tlsconn, a_connection_without_encryption_is_warned_about_each_time) {
    ca.key_kind = "rsa:2048";  // the suite without encryption has RSA key exchange
    ASSERT_TRUE(ca.issue("rsa", "srv.example.lan"));
    put("rsa.pem", "cert.pem");
    put("rsa.key", "key.pem");
    ASSERT_EQ(sslcontext::libinit(false, "cleartext", "C:\\certs"), 0);
    SSL_CTX_set_max_proto_version(sslcontext::gctx(), TLS1_2_VERSION);  // TLS 1.3 has no such suites
    output_capture out;
    listener l;
    for (int i = 0; i < 2; ++i) {
        int cfd = connect_to(l.port);
        sslconn s(l.accept_one(), sslpeer{}, true);
        sslconn c(cfd, sslpeer{ipaddr::from_numeric("127.0.0.1"), ""}, true);
        int accepted = 0;
        std::thread t([&] { accepted = s.accept(); });
        ASSERT_TRUE(c.connect(10 * uclock::ns_per_sec));
        t.join();
        EXPECT_EQ(c.cipher(), "NULL-SHA");
    }
    EXPECT_EQ(out.count(output::WARNING, "is not encrypted (NULL-SHA)"), 4);  // both ends, both times
}

}  // namespace
