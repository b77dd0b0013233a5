// The agent peer over TLS, against itself: an agent listening with a certificate and key made by a
// test CA, a child verifying it; and the refusals: another CA, another name, a plain greeting at a
// TLS listener, a TLS client at a plain one.
#include "agent_peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

using namespace agentpeer;

namespace {

constexpr int64_t guard = 20'000'000'000;  // real-clock waits that only keep a failure from hanging

// A CA, a listener certificate for 127.0.0.1, ::1 and agent.test signed by it, and a second CA
// that signed nothing of this, all made by the openssl program in a fresh folder.
class test_ca {
public:
    test_ca() {
        char tmpl[] = "/tmp/agentpeer-tls-XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        dir = tmpl;
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        const std::string q = " >/dev/null 2>&1";
        std::FILE* ext = std::fopen((dir + "/san.ext").c_str(), "we");
        if (!ext) return;
        std::fputs("subjectAltName=IP:127.0.0.1,IP:::1,DNS:agent.test\n", ext);
        std::fclose(ext);
        ok = run("openssl req -x509 " + ec + " -keyout " + dir + "/ca.key -out " + dir +
                 "/ca.pem -days 2 -subj /CN=agent-peer-test-ca" + q) &&
             run("openssl req -x509 " + ec + " -keyout " + dir + "/other.key -out " + dir +
                 "/other.pem -days 2 -subj /CN=agent-peer-other-ca" + q) &&
             run("openssl req " + ec + " -keyout " + dir + "/srv.key -out " + dir + "/srv.csr -subj /CN=agent" + q) &&
             run("openssl x509 -req -in " + dir + "/srv.csr -CA " + dir + "/ca.pem -CAkey " + dir +
                 "/ca.key -CAcreateserial -days 2 -extfile " + dir + "/san.ext -out " + dir + "/srv.pem" + q);
    }
    ~test_ca() {
        if (!dir.empty()) run("rm -rf " + dir);
    }
    std::string file(const char* name) const { return dir + "/" + name; }

    std::string dir;
    bool ok = false;

private:
    static bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }
};

const test_ca& ca() {
    static test_ca c;
    return c;
}

agent_peer::options agent_opts(family f, bool tls) {
    agent_peer::options o;
    o.fam = f;
    if (tls) {
        o.tls_cert = ca().file("srv.pem");
        o.tls_key = ca().file("srv.key");
    }
    return o;
}

agent_peer::options child_opts(family f, const std::string& ca_file, const std::string& name = {}) {
    agent_peer::options o;
    o.fam = f;
    o.pid = "hyperv";
    o.pidnum = 3032;
    o.wid = "W7";
    o.tls_ca = ca_file;
    o.tls_name = name;
    return o;
}

std::vector<std::string> texts(const agent_peer& p, entry::kind k) {
    std::vector<std::string> out;
    for (const auto& e : p.transcript())
        if (e.k == k) out.push_back(e.text);
    return out;
}

bool noted(const agent_peer& p, const std::string& part) {
    for (const auto& t : texts(p, entry::kind::note))
        if (t.find(part) != std::string::npos) return true;
    return false;
}

class PeerTls : public ::testing::TestWithParam<family> {
protected:
    void SetUp() override { ASSERT_TRUE(ca().ok) << "the openssl program could not make the test CA"; }
};

}  // namespace

TEST_P(PeerTls, ChildVerifiesTheAgentsListenerAndTheyTalkOverTls) {
    agent_peer agent(agent_opts(GetParam(), true));
    ASSERT_TRUE(agent.listen());
    agent_peer child(child_opts(GetParam(), ca().file("ca.pem")));
    const uint64_t c = child.connect(agent.address(), agent.port(), "3032-W7", guard);
    ASSERT_NE(c, 0u) << format_entry(child.transcript().back());
    const uint64_t a = agent.accept(guard);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(agent.greeting(a)->get("key"), "3032-W7");
    EXPECT_EQ(child.link_version(c), 3);

    // Both ends agreed TLS 1.2 or later before the greeting.
    const auto agent_tls = texts(agent, entry::kind::tls), child_tls = texts(child, entry::kind::tls);
    ASSERT_EQ(agent_tls.size(), 1u);
    ASSERT_EQ(child_tls.size(), 1u);
    EXPECT_TRUE(agent_tls[0] == "TLSv1.3" || agent_tls[0] == "TLSv1.2") << agent_tls[0];
    EXPECT_EQ(agent_tls[0], child_tls[0]);

    // A request the agent answers by itself, and a message of many TLS records each way.
    element ask = child.make(c, "secondary_session_ticket");
    auto answer = child.request(c, ask, guard);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->get("ticket"), "peer-ticket");
    element big = agent.make(a, "browse_contents", "Browse");
    big.set("path", std::string(200000, 'p'));
    ASSERT_TRUE(agent.send(a, big));
    auto got = child.expect(c, "browse_contents", guard);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->get("path").size(), 200000u);
    element back = child.make(c, "sessionprogress");
    back.set("filename", std::string(100000, 'f'));
    ASSERT_TRUE(child.send(c, back));
    auto progress = agent.expect(a, "sessionprogress", guard);
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->get("filename").size(), 100000u);

    // shutdown_connection closes the child's end; the agent sees it go.
    ASSERT_TRUE(agent.send(a, agent.make(a, "shutdown_connection")));
    EXPECT_TRUE(child.wait_closed(c, guard));
    EXPECT_TRUE(agent.wait_closed(a, guard));
    EXPECT_TRUE(texts(agent, entry::kind::reject).empty());
}

INSTANTIATE_TEST_SUITE_P(Families, PeerTls, ::testing::Values(family::v4, family::v6),
                         [](const auto& i) { return i.param == family::v4 ? "v4" : "v6"; });

TEST(PeerTlsRefused, AListenerNotProvedIsNeverGreeted) {
    ASSERT_TRUE(ca().ok);
    struct row {
        const char* label;
        std::string ca_file, name;
        const char* why;
    };
    const row rows[] = {
        {"another CA", ca().file("other.pem"), "", "certificate not verified"},
        {"another name", ca().file("ca.pem"), "other.test", "certificate not verified"},
        {"a CA file that holds no certificate", ca().file("srv.key"), "", "no certificate in"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        agent_peer agent(agent_opts(family::v4, true));
        ASSERT_TRUE(agent.listen());
        agent_peer child(child_opts(family::v4, r.ca_file, r.name));
        EXPECT_EQ(child.connect(agent.address(), agent.port(), "3032-W7", guard), 0u);
        EXPECT_TRUE(noted(child, r.why));
        EXPECT_TRUE(texts(child, entry::kind::sent).empty());  // no greeting left the child
        EXPECT_TRUE(texts(child, entry::kind::tls).empty());
        agent.stop();
        EXPECT_TRUE(texts(agent, entry::kind::recv).empty());
    }
    // The name the certificate does carry is accepted.
    agent_peer agent(agent_opts(family::v4, true));
    ASSERT_TRUE(agent.listen());
    agent_peer child(child_opts(family::v4, ca().file("ca.pem"), "agent.test"));
    EXPECT_NE(child.connect(agent.address(), agent.port(), "3032-W7", guard), 0u);
}

TEST(PeerTlsRefused, PlainAndTlsEndsDoNotMeet) {
    ASSERT_TRUE(ca().ok);
    {
        // A plain greeting at a TLS listener: the handshake fails, the link closes unread.
        agent_peer agent(agent_opts(family::v4, true));
        ASSERT_TRUE(agent.listen());
        agent_peer child(child_opts(family::v4, ""));
        EXPECT_EQ(child.connect(agent.address(), agent.port(), "3032-W7", guard), 0u);
        EXPECT_TRUE(agent.wait_entry(entry::kind::closed, 0, guard));
        EXPECT_TRUE(noted(agent, "tls handshake failed"));
        EXPECT_TRUE(texts(agent, entry::kind::recv).empty());
    }
    {
        // A TLS client at a plain listener: its hello is no frame (a length word too large, or
        // one whose bytes never come) and no answer comes; the client gives up when the listener
        // closes or its time-out went by on the peer clock; nothing is greeted.
        agent_peer agent(agent_opts(family::v4, false));
        ASSERT_TRUE(agent.listen());
        manual_clock clk;
        agent_peer::options co = child_opts(family::v4, ca().file("ca.pem"));
        co.clk = &clk;
        agent_peer child(co);
        uint64_t c = 1;
        std::atomic<bool> done{false};
        std::thread t([&] {
            c = child.connect(agent.address(), agent.port(), "3032-W7", 300'000'000'000);
            done = true;
        });
        ASSERT_TRUE(agent.wait_entry(entry::kind::accepted, 0, guard));
        while (!done) {
            clk.step_ms(1000);
            std::this_thread::yield();
        }
        t.join();
        EXPECT_EQ(c, 0u);
        EXPECT_TRUE(noted(child, "tls handshake failed"));
        EXPECT_TRUE(agent.wait_entry(entry::kind::closed, 0, guard));
        EXPECT_TRUE(texts(agent, entry::kind::recv).empty());
    }
    {
        // A listener whose key does not match its certificate does not listen.
        agent_peer::options o = agent_opts(family::v4, true);
        o.tls_key = ca().file("ca.key");
        agent_peer agent(o);
        EXPECT_FALSE(agent.listen());
        EXPECT_TRUE(noted(agent, "tls: no key for the certificate"));
    }
}
