#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/msgx.h"
#include "testing/log_capture.h"
#include "util/lebytes.h"

namespace {

MSGX_AUTH_T user(const char* name, uint32_t level) {
    MSGX_AUTH_T a;
    a.set(name, "corp", "pw", level);
    return a;
}

std::string bytes_of(const msgx& m) { return m.bytes() ? std::string(reinterpret_cast<const char*>(m.bytes()), m.size()) : ""; }

namerec named(const char* n, uint32_t flags = 1) {
    namerec r;
    r.flags = flags;
    r.setname(n);
    return r;
}

TEST(AccountSetForms, SetFormsFillTheSharedBodyAsTheConstructorsDo) {
    const statlist stats(2, statrec(1, "chs1", 9));
    const unsigned char rec[116] = {1, 2, 3};
    msgxauthStat st{message(msgxcmd::MOD_STAT_LIST)};
    const msgxauthStat other(st);  // both handles on one body
    ASSERT_TRUE(st.setStat(msgxcmd::MOD_STAT_LIST, blkpath("/a"), user("u", 0), stats, 2, rec, 3));
    const msgxauthStat built(msgxcmd::MOD_STAT_LIST, blkpath("/a"), user("u", 0), stats, 2, rec, 3);
    EXPECT_EQ(bytes_of(other), bytes_of(built));
    EXPECT_EQ(other.kind(), 2);
    EXPECT_EQ(other.requestcode(), built.requestcode());

    msgxauthBlksplit sp(blkpath("/x"), user("v", 0), hashcode(), 0, 0, statlist());
    hashcode id;
    std::memset(id.data(), 0xAB, hashcode::size);
    ASSERT_TRUE(sp.setSplit(blkpath("/a/b"), user("u", 0), id, 5, 6, stats));
    EXPECT_EQ(bytes_of(sp), bytes_of(msgxauthBlksplit(blkpath("/a/b"), user("u", 0), id, 5, 6, stats)));
}

TEST(AccountSetForms, ReverseMoveTurnsTheMoveRound) {
    msgxauthBlkmove mv(blkpath("/acct/src"), user("mover", 0), named("old"), "/acct/dst", named("new"), statlist());
    const statlist stats(1, statrec(1, "cac1", 4));
    hashcode link;
    std::memset(link.data(), 0x5C, hashcode::size);
    ASSERT_TRUE(mv.reverse(2, named("elem", 0x300), stats, link));
    EXPECT_EQ(std::string(mv.blkpathText().c_str()), "/acct/dst");
    EXPECT_EQ(std::string(mv.destination().c_str()), "/acct/src");
    MSGX_AUTH_T a;
    ASSERT_TRUE(mv.auth(a));
    EXPECT_EQ(std::string(a.username().c_str()), "mover");
    const unsigned char* d = mv.bytes();
    EXPECT_EQ(namerec::read(d + 252).nametext(), ustring("old"));
    EXPECT_EQ(namerec::read(d + 360).nametext(), ustring("new"));
    EXPECT_EQ(namerec::read(d + 144).nametext(), ustring("elem"));
    EXPECT_EQ(lebytes::get32(d + 580), 2u);
    EXPECT_EQ(hashcode::from_bytes(d + 584), link);
    EXPECT_EQ(lebytes::get32(d + 668), stats.bufsize());
    EXPECT_EQ(mv.getStatistics().count(), 1u);

    // Not a move: nothing changes.
    msgxauthBlkhdr hdr(blkpath("/a"), user("u", 0), 1);
    msgxauthBlkmove notmove(hdr);
    const std::string before = bytes_of(notmove);
    EXPECT_FALSE(notmove.reverse(2, named("e"), stats, link));
    EXPECT_EQ(bytes_of(notmove), before);
}

TEST(AccountSetForms, ModhdrAndNewBlockPrintLines) {
    log_capture logs;
    msgxauthBlkhdr(blkpath("/a"), user("u", 0), 1).printModhdr();
    EXPECT_EQ(logs.count("MSGX_MODHDR_T:"), 1);
    EXPECT_EQ(logs.count("action:     1"), 1);
    msgxauthBlknew(blkpath("/a"), user("u", 0), 2, "blk", user("owner", 0), "").printNewblk();
    EXPECT_EQ(logs.count("MSGX_NR_T:"), 1);
    EXPECT_EQ(logs.count("elem:        (flags: 0x201)  name: blk,  location: 0000000000000000000000000000000000000000"), 1);
}

}  // namespace
