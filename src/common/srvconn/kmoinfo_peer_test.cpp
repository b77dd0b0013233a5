#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "net/sock.h"
#include "platform/uclock.h"
#include "server/message.h"
#include "peer_kmoinfo.h"
#include "server_peer.h"
#include "srvconn/kmoinfo.h"
#include "testing/golden_file.h"
#include "testing/golden_hex.h"
#include "testing/output_capture.h"

namespace {

const auto golden = golden_hex_file(__FILE__, "golden/kmoinfo_args.txt");

const char* const k_answer =
    "<kmoinfo servertime=\"%s\" iscatserver=\"false\" compressed=\"true\" maxmessage=\"477\" "
    "systemcreatetime=\"1234567\" fullserverversion=\"4.1.0-5\" maxmessagedatasize=\"%s\" "
    "maxatomchunksize=\"65536\" maxcompchunksize=\"32768\"/>";

struct peer_case {
    const char* name;
    serverpeer::family fam;
};

class KmoInfoAgainstPeer : public ::testing::TestWithParam<peer_case> {
protected:
    void SetUp() override {
        serverpeer::server_peer::options o;
        o.fam = GetParam().fam;
        peer = std::make_unique<serverpeer::server_peer>(o);
        ASSERT_TRUE(peer->start());
        saved_max = message::maxmessagedatasize();
    }
    void TearDown() override {
        peer.reset();
        message::setmaxmessagedatasize(saved_max);
    }
    tcpsockp connect() {
        tcpsockp c(new tcpsock(tsocktype::tcp, ipaddr(ipaddr::from_numeric(peer->address().c_str()), peer->port()),
                               true, 0, 0));
        EXPECT_TRUE(c->open(ustring()));
        return c;
    }
    // Answers GETKMOINFO and GETKMOINFO6 with the text.
    void answer_with(const std::string& text) {
        for (uint16_t cmd : {uint16_t(299), uint16_t(427)}) {
            peer->on_command(cmd, serverpeer::rule::reply(1, serverpeer::bytes(text.begin(), text.end())));
        }
    }
    static std::string answer(const char* maxsize) {
        char buf[1024];
        const std::string now = std::to_string(static_cast<double>(uclock::wall_ms()) / 1000.0);
        std::snprintf(buf, sizeof buf, k_answer, now.c_str(), maxsize);
        return buf;
    }
    std::unique_ptr<serverpeer::server_peer> peer;
    uint32_t saved_max = 0;
};

TEST_P(KmoInfoAgainstPeer, ExchangeSetsTheNegotiatedValuesAndTheMessageLimit) {
    answer_with(answer("1048576"));
    tcpsockp s = connect();
    kmoinfo info;
    const ipaddr key(ipaddr::from_numeric(peer->address().c_str()), 27000);
    ASSERT_TRUE(getkmoinfo(*s, key, 30, "qvtar", "4.1.2-3", info));
    EXPECT_EQ(info.maxmessagedatasize, 1048576u);
    EXPECT_EQ(message::maxmessagedatasize(), 1048576u);
    EXPECT_EQ(info.hfscreatetime, 1234567);

    // The request as the peer received it: command, key address in the argument area, document.
    const std::vector<serverpeer::received> got = peer->requests();
    ASSERT_EQ(got.size(), 1u);
    const serverpeer::frame& req = got[0].msg();
    const std::string doc(req.data.begin(), req.data.end());
    EXPECT_EQ(doc.rfind("<clientinfo", 0), 0u) << doc;
    EXPECT_NE(doc.find("clientversion=\"4.1.2-3\""), std::string::npos) << doc;
    EXPECT_NE(doc.find("maxmessagedatasize=\"2147483647\""), std::string::npos) << doc;
    EXPECT_EQ(req.flags() & 0x40u, 0u);
    // The argument area as the python script writes it from the layout.
    const std::string args = hex_of(req.header.data() + 12, 28);
    EXPECT_EQ(args, golden.at(GetParam().fam == serverpeer::family::v4 ? "getkmoinfo_127.0.0.1_27000" : "getkmoinfo6_::1_27000"));
    if (GetParam().fam == serverpeer::family::v4) {
        EXPECT_EQ(req.command(), 299);
        EXPECT_EQ(req.word(8), 0x7F000001u);  // argument offset 20 = header offset 32
        EXPECT_EQ(req.word(9), 27000u);
    } else {
        EXPECT_EQ(req.command(), 427);
        EXPECT_EQ(req.header[12 + 15], 1);  // ::1 at argument offset 0
        EXPECT_EQ(req.header[12 + 16] | (req.header[12 + 17] << 8), 27000);
    }
}

TEST_P(KmoInfoAgainstPeer, AnswerAboveWhatTheClientOfferedIsRefused) {
    answer_with(answer("2147483648"));
    output_capture out;
    tcpsockp s = connect();
    kmoinfo info;
    const uint32_t before = message::maxmessagedatasize();
    EXPECT_FALSE(getkmoinfo(*s, ipaddr(ipaddr::from_numeric(peer->address().c_str()), 1), 30, "qvtar", "4.1.2-3", info));
    EXPECT_EQ(message::maxmessagedatasize(), before);
}

TEST_P(KmoInfoAgainstPeer, NodeInfoOfThePeerWithAndWithoutCreateTime) {
    serverpeer::node_info n;
    n.maxmessagedatasize = "131072";
    n.activityaccessmodes = {{"runlevel", "normal"}, {"garbagecollect", "mhpu+0hpu+0000"}};
    serverpeer::serve_node_info(*peer, n);
    const ipaddr key(ipaddr::from_numeric(peer->address().c_str()), 27000);
    {
        tcpsockp s = connect();
        kmoinfo info;
        ASSERT_TRUE(getkmoinfo(*s, key, 30, "qvtar", "4.1.2-3", info));
        EXPECT_EQ(message::maxmessagedatasize(), 131072u);
        // The stored answer shows a server read-only for backups while it collects garbage.
        output_capture out;
        xml_messagep doc(new xml_message());
        ASSERT_TRUE(doc->parse(info.text.c_str(), true));
        EXPECT_FALSE(checkserveractivities(*doc));
    }
    // Without the create time in the answer the client asks GETHFSCREATETIME: a positive answer
    // makes the node usable although no sizes were sent, 0 does not.
    for (uint32_t created : {uint32_t(777), uint32_t(0)}) {
        SCOPED_TRACE(created);
        n.systemcreatetime.clear();
        n.hfscreatetime_reply = created;
        serverpeer::serve_node_info(*peer, n);
        tcpsockp s = connect();
        kmoinfo info;
        EXPECT_EQ(getkmoinfo(*s, key, 30, "qvtar", "4.1.2-3", info), created != 0);
        EXPECT_EQ(info.hfscreatetime, int64_t(created));
        EXPECT_EQ(peer->requests().back().msg().command(), 4);
    }
}

TEST(PeerNodeInfo, ArgumentGoldenIsWhatTheScriptWrites) {
    expect_script_output(__FILE__, "golden/kmoinfo_args.py", "golden/kmoinfo_args.txt");
}

TEST(PeerNodeInfo, OnlyAClientInfoDocumentIsAnswered) {
    const std::string good = clientinfo_document("qvtar", "4.1.2-3").c_str();
    EXPECT_TRUE(serverpeer::is_clientinfo(serverpeer::bytes(good.begin(), good.end())));
    for (const std::string bad : {"", "<other maxmessagedatasize=\"1\"/>", "<clientinfo clientname=\"x\"/>"}) {
        EXPECT_FALSE(serverpeer::is_clientinfo(serverpeer::bytes(bad.begin(), bad.end()))) << bad;
    }
}

TEST_P(KmoInfoAgainstPeer, ErrorReplyIsInvalid) {
    for (uint16_t cmd : {uint16_t(299), uint16_t(427)}) peer->on_command(cmd, serverpeer::rule::reply(28, {}));
    output_capture out;
    tcpsockp s = connect();
    kmoinfo info;
    EXPECT_FALSE(getkmoinfo(*s, ipaddr(ipaddr::from_numeric(peer->address().c_str()), 1), 30, "qvtar", "4.1.2-3", info));
}

const peer_case k_cases[] = {{"IPv4", serverpeer::family::v4}, {"IPv6", serverpeer::family::v6}};
INSTANTIATE_TEST_SUITE_P(Families, KmoInfoAgainstPeer, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<peer_case>& i) { return std::string(i.param.name); });

}  // namespace
