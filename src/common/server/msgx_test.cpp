#include "server/msgx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "testing/golden_file.h"
#include "testing/golden_hex.h"
#include "testing/log_capture.h"
#include "util/lebytes.h"

namespace {

const auto golden = golden_hex_file(__FILE__, "golden/msgx.txt");

std::string data_hex(const msgx& m) { return m.bytes() ? hex_of(m.bytes(), static_cast<size_t>(m.size())) : ""; }

// A reply carrying the given data bytes.
message reply_of(const std::vector<unsigned char>& b) {
    message m(52);
    m.setresponse(1);
    if (!b.empty()) m.data().newmem_copy(b.data(), static_cast<uint32_t>(b.size()));
    return m;
}

MSGX_AUTH_T alice() {
    MSGX_AUTH_T a;
    a.set("alice", "corp", "secret-pw", 3);
    return a;
}

TEST(AccountRequest, BodiesMatchThePythonLayout) {
    expect_script_output(__FILE__, "golden/msgx.py", "golden/msgx.txt");
    msgxauthLogin login(blkpath("/a/b"), alice(), 0x1122334455667788ull);
    EXPECT_EQ(data_hex(login), golden.at("login"));
    EXPECT_EQ(login.requestcode(), msgxcmd::SEARCH);
    EXPECT_NE(login.flags() & msgflag::U, 0u);
    EXPECT_EQ(lebytes::get64(login.args() + 20), 0x1122334455667788ull);

    listrange r;
    r.start[0] = 'a';
    r.maxrec = 10;
    r.flags = 1;
    msgxauthList list(52, blkpath(""), MSGX_AUTH_T::anonymous(0), r);
    EXPECT_EQ(data_hex(list), golden.at("list"));
    EXPECT_EQ(list.requestcode(), 52);
    list.printList();

    MSGX_AUTH_T bob;
    bob.set("bob", "7", 5, MSGX_CRED_T());
    msgxauthText text(blkpath("/x"), bob, "hello");
    EXPECT_EQ(data_hex(text), golden.at("text"));
    EXPECT_EQ(text.requestcode(), msgxcmd::ACCESS_CHILD);
    EXPECT_STREQ(text.blkpathText().c_str(), "/x");
    EXPECT_EQ(text.submsg(), 60u);
}

TEST(AccountRequest, HeaderFillRewritesByPathLevel) {
    struct {
        uint32_t pathlevel;
        const char* path;
        uint32_t curlevel;
        int32_t command;
        uint32_t mode, subcmd;
    } cases[] = {{0xFFFFFFFF, "/a/b", 0, msgxcmd::ACCESS_CHILD, 2, 110},
                 {3, "/a", 1, msgxcmd::SEARCH, 1, 110},
                 {2, "/a/b", 2, 110, 2, 0}};
    for (const auto& c : cases) {
        MSGX_AUTH_T a = alice();
        a.setPathlevel(c.pathlevel);
        blkpath p(c.path);
        p.curlevel = c.curlevel;
        msgxauthBlkhdr m(p, a, 1);
        EXPECT_EQ(m.requestcode(), c.command) << c.pathlevel;
        EXPECT_EQ(m.hdr(msgx::off_mode), c.mode);
        EXPECT_EQ(m.hdr(msgx::off_subcmd), c.subcmd);
        EXPECT_NE(m.flags() & msgflag::U, 0u);
    }
    // Too little room for the path area: the fields stay 0 and the line is logged.
    log_capture log;
    struct small : msgx {
        small() : msgx(44, blkpath("/abcd"), 141) { fillHeader(blkpath("/abcd"), MSGX_AUTH_T()); }
    } s;
    EXPECT_EQ(s.hdr(msgx::off_blknmoffst), 0u);
    EXPECT_EQ(s.hdr(msgx::off_trajsz), 0u);
    EXPECT_EQ(log.count("MSGX_HDR_T::setBlkname  Insufficent space allocated to append blkname"), 1);

    // replaceAuth keeps the request's own command from subcmd.
    msgxauthBlkhdr m(blkpath("/a/b"), alice(), 1);
    MSGX_AUTH_T direct = alice();
    direct.setPathlevel(0);
    ASSERT_TRUE(m.replaceAuth(direct));
    EXPECT_EQ(m.requestcode(), msgxcmd::ACCESS_CHILD);
    EXPECT_EQ(m.hdr(msgx::off_subcmd), 110u);
}

TEST(AccountReply, ShortOrWrongVersionRepliesAreNoSuccess) {
    log_capture log;
    struct {
        size_t n;
        uint32_t version;
        bool ok;
        uint8_t error;
    } cases[] = {{139, 10, false, msgxcmd::ERR_MISC}, {1, 10, false, msgxcmd::ERR_MISC}, {140, 9, false, msgxcmd::ERR_VERSION},
                 {140, 10, true, msgxcmd::ERR_NONE}};
    for (const auto& c : cases) {
        std::vector<unsigned char> b(c.n, 0);
        if (c.n >= 4) lebytes::put32(b.data(), c.version);
        msgx m(reply_of(b));
        EXPECT_EQ(m.chkSecurity(), c.ok) << c.n;
        EXPECT_EQ(m.error(), c.error) << c.n;
        EXPECT_EQ(m.isok(), c.ok) << c.n;
    }
    EXPECT_GE(log.count("msgx::chkSecurity  Malformed reply"), 2);
    msgx empty(reply_of({}));
    EXPECT_TRUE(empty.chkSecurity());
    EXPECT_EQ(empty.listRange().maxrec, 0u);  // a zero copy, never a shared record
    MSGX_AUTH_T a;
    EXPECT_FALSE(empty.auth(a));
}

TEST(AccountReply, ReadersStayInsideTheData) {
    log_capture log;
    // Parent info needs 224 bytes.
    std::vector<unsigned char> b(223, 0);
    lebytes::put32(b.data(), 10);
    ustring name("x");
    hashcode id;
    EXPECT_FALSE(msgxauthPathid(reply_of(b)).getParentInfo(name, id));
    EXPECT_TRUE(name.empty());
    b.resize(224);
    std::memset(b.data() + 140, 'n', 64);  // a name filling its field
    b[204] = 0x42;
    ASSERT_TRUE(msgxauthPathid(reply_of(b)).getParentInfo(name, id));
    EXPECT_EQ(name.bytelength(), 63);
    EXPECT_EQ(id[0], 0x42);

    // A list image that claims more than the reply holds is refused.
    namelist l(4);
    namerec r;
    r.flags = 0x101;
    r.setname("m1");
    ASSERT_TRUE(l.add(r));
    msgxauthList reply(message(52));
    listrange rng;
    rng.maxrec = 4;
    ASSERT_TRUE(reply.setListReply(rng, l));
    listrange got;
    namelist back;
    ASSERT_TRUE(msgxauthList(reply).getListReply(got, back));
    EXPECT_EQ(back.search("m1"), 0);
    EXPECT_EQ(got.maxrec, 4u);
    // The image's header is there, its record is cut short.
    std::vector<unsigned char> cut(reply.bytes(), reply.bytes() + 276 + 64 + 50);
    EXPECT_FALSE(msgxauthList(reply_of(cut)).getListReply(got, back));
    EXPECT_FALSE(back.defined());
    std::vector<unsigned char> tiny(200, 0);
    EXPECT_FALSE(msgxauthList(reply_of(tiny)).getListReply(got, back));

    // The path area and the move's sizes are read only inside the data.
    std::vector<unsigned char> h(150, 0);
    lebytes::put32(h.data(), 10);
    lebytes::put32(h.data() + msgx::off_blknmoffst, 140);
    lebytes::put32(h.data() + msgx::off_trajsz, 0xFFFFFFF0u);
    EXPECT_TRUE(msgx(reply_of(h)).blkpathText().empty());

    statlist stats(2, statrec(1, "ctb1", 5));
    namerec oldc, newc;
    oldc.setname("a");
    newc.setname("b");
    msgxauthBlkmove mv(blkpath("/p"), alice(), oldc, "/dest", newc, stats);
    EXPECT_STREQ(mv.destination().c_str(), "/dest");
    mv.printMove();
    double v = 0;
    ASSERT_TRUE(mv.getStatistics().getDouble("ctb1", v));
    EXPECT_EQ(v, 5.0);
    std::vector<unsigned char> bad(mv.bytes(), mv.bytes() + mv.size());
    lebytes::put32(bad.data() + 668, 0x7FFFFFFF);
    EXPECT_FALSE(msgxauthBlkmove(reply_of(bad)).getStatistics().defined());
    lebytes::put32(bad.data() + 664, 0xFFFFFFFF);
    lebytes::put32(bad.data() + 668, 16);
    EXPECT_FALSE(msgxauthBlkmove(reply_of(bad)).getStatistics().defined());
    EXPECT_TRUE(msgxauthBlkmove(reply_of(bad)).destination().empty());
    msgxauthBlkmove none(blkpath("/p"), alice(), oldc, "/dest", newc, statlist());
    EXPECT_FALSE(none.getStatistics().defined());
    EXPECT_GE(log.count("MSGX_MOVE_T::getStatistics  Failed to retrieve stats!"), 1);
}

TEST(AccountRequest, NewBlockInitAccessAndBackupBodies) {
    MSGX_AUTH_T owner;
    owner.setAccount("carol", 5, MSGX_CRED_T());
    {
        log_capture log;
        msgxauthBlknew slash(blkpath("/a"), alice(), 1, "x/y", owner, "");
        EXPECT_TRUE(slash.empty());
        EXPECT_EQ(log.lines().size(), 0u);
        msgxauthBlknew type3(blkpath("/a"), alice(), 3, "xy", owner, "");
        EXPECT_TRUE(type3.empty());
        EXPECT_EQ(log.count("msgxauthBlknew::setNewBlkMsg   invalid block type"), 1);
        msgxauthBlknew longtext(blkpath("/a"), alice(), 1, "xy", owner, std::string(1024, 't'));
        EXPECT_TRUE(longtext.empty());
    }
    msgxauthBlknew nb(blkpath("/a"), alice(), 1, "machine", owner, "");
    ASSERT_FALSE(nb.empty());
    EXPECT_EQ(nb.size(), 566u + 2 + 2);
    EXPECT_EQ(nb.hdr(144), 0x101u);
    EXPECT_EQ(nb.hdr(328), 1u);
    EXPECT_EQ(std::memcmp(nb.bytes() + 332, "machine", 8), 0);
    EXPECT_EQ(std::memcmp(nb.bytes() + 396, owner.bytes(), 108), 0);
    EXPECT_EQ(nb.hdr(504), 2u);
    EXPECT_EQ(nb.hdr(560), 0u);
    EXPECT_EQ(nb.bytes()[564], 0);

    msgxauthInit init("dave", "pw-123", "note");
    ASSERT_FALSE(init.empty());
    EXPECT_EQ(init.requestcode(), msgxcmd::INIT);
    EXPECT_EQ(std::memcmp(init.bytes() + 256, init.bytes() + 292, 36), 0);
    const blknumber n = blknumber::read(init.bytes() + 292);
    EXPECT_EQ(n.dirIndex, 1u);
    EXPECT_EQ(std::memcmp(init.args(), n.hashOfText().data(), 20), 0);
    EXPECT_EQ(init.hdr(560) & 1, 1u);
    EXPECT_EQ(std::memcmp(init.bytes() + 564, "note", 5), 0);

    MSGX_AUTH_T second;
    second.setAccount("erin", 2, MSGX_CRED_T());
    msgxauthUser op2(blkpath("/a"), alice(), owner, 2, second);
    for (int i = 140; i < 272; ++i) ASSERT_EQ(op2.bytes()[i], 0) << i;
    EXPECT_EQ(op2.hdr(272), 1u);
    EXPECT_EQ(op2.hdr(msgx::off_operation), 2u);

    msgxauthBkup lock(blkpath("/m"), alice(), 1234, msgxauthBkup::change::lock, 1);
    rhlrecord r = rhlrecord::read(lock.bytes() + 140);
    EXPECT_EQ(r.expires, 0xFFFFFFFFFFFFFFFEull);
    EXPECT_EQ(r.flags & rhlrecord::locked, rhlrecord::locked);
    EXPECT_EQ(r.created, 1234u);
    EXPECT_EQ(r.attributes, 0x80000000u);
    EXPECT_EQ(lock.hdr(msgx::off_operation), 3u);
    EXPECT_EQ(lock.kind(), 2);
    const unsigned char* img = nullptr;
    size_t avail = 0;
    ASSERT_TRUE(lock.statPtr(img, avail));
    EXPECT_EQ(statlist(img, avail).recsize(), 12u);
    msgxauthBkup tags(blkpath("/m"), alice(), 1, retentiontype(0x5));
    EXPECT_EQ(rhlrecord::read(tags.bytes() + 140).flags & 0xF00000, 0x500000u);

    EXPECT_TRUE(nb.setModifyTarget(7, 3));
    EXPECT_EQ(nb.hdr(252), 7u);
    EXPECT_EQ(nb.kind(), 3);
}

}  // namespace

namespace {

TEST(AccountRequest, DomainsTranslateBeforeARequestIsPassedOn) {
    domainlist d(4);
    domainrec corp;
    corp.flags = 1;
    std::memcpy(corp.domainname, "corp", 4);
    corp.domainid = 7;
    ASSERT_TRUE(d.add(corp));

    MSGX_AUTH_T owner;
    owner.set("carol", "corp", 5, MSGX_CRED_T());
    msgxauthBlknew nb(blkpath("/a"), alice(), 2, "dir", owner, "");
    ASSERT_TRUE(nb.translateDomains(d));
    EXPECT_EQ(nb.hdr(msgx::off_auth + MSGX_AUTH_T::off_domainid), 7u);
    EXPECT_EQ(nb.hdr(428), 7u);
    EXPECT_FALSE(nb.externAuthDb());
    EXPECT_TRUE(nb.notExternAuthDb());

    MSGX_AUTH_T stranger;
    stranger.set("zed", "elsewhere", 5, MSGX_CRED_T());
    msgxauthBlkhdr other(blkpath("/a"), stranger, 1);
    log_capture log;
    EXPECT_FALSE(other.translateDomains(d));
    EXPECT_EQ(other.hdr(msgx::off_auth + MSGX_AUTH_T::off_domainid), 0u);
    msgx none;
    EXPECT_FALSE(none.translateDomains(d));
    EXPECT_TRUE(none.notExternAuthDb());
}

}  // namespace
