#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "flags/runstage.h"
#include "platform/uclock.h"
#include "net/sock.h"
#include "peer_services.h"
#include "server/namelist.h"
#include "server/rhlrecord.h"
#include "server/statlist.h"
#include "server_peer.h"
#include "srvconn/acctmgr.h"
#include "testing/log_capture.h"
#include "testing/socket_call.h"
#include "util/exitcodes.h"

namespace {

using serverpeer::bytes;

hashcode hc(const serverpeer::hash20& h) { return hashcode::from_bytes(h.data()); }

// The request's own command (the header fill may have rewritten the message command to 47 or 135).
uint16_t own(const serverpeer::frame& f) {
    const uint16_t c = f.command();
    return (c == 47 || c == 135) && f.data.size() >= 128 ? static_cast<uint16_t>(serverpeer::get32(&f.data[124])) : c;
}

bytes backup_record(uint32_t labelnum, uint32_t type) {
    rhlrecord r;
    r.flags = rhlrecord::used | rhlrecord::typevalid;
    r.labelnum = labelnum;
    r.attributes = 0x80000000u;  // the packed form, in which the type field counts
    r.typefield = type << 8;
    bytes b(rhlrecord::size);
    r.write(b.data());
    return b;
}

class AccountsAgainstPeer : public ::testing::Test {
protected:
    void SetUp() override {
        RunStage::reset();
        peer = std::make_unique<serverpeer::server_peer>();
        serverpeer::account_service::options o;
        o.page = 100;
        accounts = std::make_unique<serverpeer::account_service>(*peer, o);
        ASSERT_TRUE(peer->start());
        accounts->add_account("alice", "secret");
        accounts->add_block("/alice/host1/old");
        accounts->add_block("/alice/host2");
        call = std::make_unique<socket_call>(connect());
        auth.set("alice", "", "secret", MSGX_AUTH_T::no_level);
    }
    void TearDown() override {
        RunStage::reset();
        uclock::reset();
        acntmngr::option_word = 0;
    }
    tcpsockp connect() {
        tcpsockp s(new tcpsock(tsocktype::tcp, ipaddr(ipaddr::from_numeric(peer->address().c_str()), peer->port()), true, 0, 0));
        EXPECT_TRUE(s->open(ustring()));
        return s;
    }
    void backups(uint32_t n, uint32_t metadata_every = 0) {
        for (uint32_t i = 1; i <= n; ++i) {
            const uint32_t type = metadata_every != 0 && i % metadata_every == 0 ? 8 : 1;
            accounts->add_record("/alice/host1", 53, backup_record(i, type), serverpeer::account_service::number_key(i), 2, 3);
        }
    }
    size_t sent(uint16_t command) const {
        size_t n = 0;
        for (const auto& r : peer->requests()) n += own(r.msg()) == command ? 1 : 0;
        return n;
    }
    std::unique_ptr<serverpeer::server_peer> peer;
    std::unique_ptr<serverpeer::account_service> accounts;
    std::unique_ptr<socket_call> call;
    MSGX_AUTH_T auth;
};

TEST_F(AccountsAgainstPeer, LoginAnswersLevelWordAndBlock) {
    uint32_t level = 99, word = 99;
    hashcode block;
    EXPECT_EQ(acntmngr::login(call.get(), blkpath("/alice/host1"), auth, 0x1122334455667788ull, level, word, 0, &block), 1);
    EXPECT_EQ(level, 3u);
    EXPECT_EQ(word, 7u);
    EXPECT_EQ(block, hc(*accounts->find("/alice/host1")));
    const serverpeer::frame req = peer->requests().back().msg();
    EXPECT_EQ(req.command(), 47);  // below the authorization's level: through the child
    EXPECT_EQ(own(req), 44);
    EXPECT_EQ(serverpeer::get64(&req.header[12 + 20]), 0x1122334455667788ull);

    MSGX_AUTH_T wrong;
    wrong.set("alice", "", "guess", MSGX_AUTH_T::no_level);
    level = word = 99;
    EXPECT_EQ(acntmngr::login(call.get(), blkpath("/alice/host1"), wrong, 0, level, word), 5);
    EXPECT_EQ(level, 99u);
    EXPECT_EQ(word, 99u);
}

TEST_F(AccountsAgainstPeer, MalformedRepliesAreNotSuccess) {
    hashcode id;
    serverpeer::account_service::faults f;
    f.reply_version = 9;
    accounts->set_faults(f);
    log_capture logs;
    EXPECT_EQ(acntmngr::getPathId(call.get(), id, blkpath("/alice/host1")), 13);
    EXPECT_EQ(logs.count("msgx::chkSecurity  Version missmatch (recv: 9  expect: 10)"), 1);
    f.reply_version = 10;
    f.reply_size_delta = -1;  // 139 bytes
    accounts->set_faults(f);
    EXPECT_EQ(acntmngr::getPathId(call.get(), id, blkpath("/alice/host1")), 0);
    EXPECT_TRUE(id.is_null());
    EXPECT_EQ(logs.count("msgx::chkSecurity  Malformed reply"), 1);

    // A request that could not be built is refused unsent.
    const size_t before = peer->requests().size();
    EXPECT_EQ(acntmngr::createBlk(call.get(), blkpath("/alice"), auth, "a/b", 2, auth, ""), 16);
    EXPECT_EQ(acntmngr::createBlk(call.get(), blkpath("/alice"), auth, nullptr, 2, auth, ""), 3);
    EXPECT_EQ(peer->requests().size(), before);
    EXPECT_EQ(logs.count("acntmngr::send  Trying to send empty message."), 1);
}

TEST_F(AccountsAgainstPeer, NoResponseIsMisc) {
    serverpeer::account_service::faults f;
    f.silent = {45};
    accounts->set_faults(f);
    uclock::set_scale(1000);  // the call's 60 s read time-out passes in 60 ms
    socket_call quick(connect(), true, 60);
    hashcode id;
    EXPECT_EQ(acntmngr::getPathId(&quick, id, blkpath("/alice")), 0);
}

TEST_F(AccountsAgainstPeer, ParentWalkResolvesPathsAndRefusesLoops) {
    const hashcode host1 = hc(*accounts->find("/alice/host1"));
    ustring path;
    log_capture logs;
    EXPECT_EQ(acntmngr::resolveRef(call.get(), host1, path), 1);
    EXPECT_EQ(std::string(path.c_str()), "/alice/host1");
    EXPECT_EQ(acntmngr::resolveRef(call.get(), hashcode(), path), 1);
    EXPECT_EQ(std::string(path.c_str()), "/");
    EXPECT_EQ(logs.count("ref{" + std::string(host1.image().c_str()) + "} resolves to \"/alice/host1\" with status 1"), 1);

    ustring name;
    hashcode parent;
    EXPECT_EQ(acntmngr::getParentId(call.get(), name, parent, host1), 1);
    EXPECT_EQ(std::string(name.c_str()), "host1");
    EXPECT_EQ(parent, hc(*accounts->find("/alice")));

    serverpeer::account_service::faults f;
    f.loop_parents = true;
    accounts->set_faults(f);
    const size_t before = peer->requests().size();
    EXPECT_EQ(acntmngr::resolveRef(call.get(), host1, path), 19);
    EXPECT_LT(peer->requests().size() - before, 10u);
    EXPECT_EQ(logs.count("acntmngr::resolveRef  parent chain of"), 1);

    // A parent record cut short is no root: the walk ends with an error, not "/".
    f.loop_parents = false;
    f.reply_size_delta = -1;
    accounts->set_faults(f);
    EXPECT_EQ(acntmngr::resolveRef(call.get(), host1, path), 19);
    EXPECT_EQ(acntmngr::getParentId(call.get(), name, parent, host1), 19);
}

TEST_F(AccountsAgainstPeer, BlocksAreCreatedMovedAndInitialised) {
    log_capture logs;
    EXPECT_EQ(acntmngr::createBlk(call.get(), blkpath("/alice/host1"), auth, "new", 2, auth, "a text"), 1);
    EXPECT_TRUE(accounts->find("/alice/host1/new").has_value());
    EXPECT_EQ(sent(58), 1u);
    // An existing block: the error comes back, no statistics are sent.
    EXPECT_EQ(acntmngr::createBlk(call.get(), blkpath("/alice/host1"), auth, "new", 2, auth, ""), 6);
    EXPECT_EQ(logs.count("acntmngr::createBlk  block was not created (MSG_ERR_DUPLICATE)"), 1);
    EXPECT_EQ(sent(58), 1u);

    MSGX_AUTH_T mover;
    mover.set("alice", "", "secret", 1);
    EXPECT_EQ(acntmngr::moveBlk(call.get(), blkpath("/alice/host1/old"), mover, "host2/moved"), 1);
    EXPECT_FALSE(accounts->find("/alice/host1/old").has_value());
    EXPECT_TRUE(accounts->find("/alice/host2/moved").has_value());
    EXPECT_EQ(acntmngr::moveBlk(call.get(), blkpath("/alice/host1/old"), mover, ""), 3);

    EXPECT_EQ(acntmngr::initAccount(call.get(), "bob", "pw", "first"), 1);
    EXPECT_TRUE(accounts->find("/bob").has_value());
    EXPECT_EQ(acntmngr::initAccount(call.get(), "bob", "pw", "again"), 6);
}

TEST_F(AccountsAgainstPeer, BackupListPagesByLabelNumber) {
    backups(250, 50);
    listbase list;
    EXPECT_EQ(acntmngr::getbackuplist(call.get(), list, blkpath("/alice/host1"), auth, 0, 0, 0, false, false, 31, 0, false), 1);
    EXPECT_EQ(list.count(), 250u);
    EXPECT_EQ(sent(53), 3u);
    // The first request asked from 0 to the largest number, newest first; each next page ends
    // one below the last key delivered.
    const auto reqs = peer->requests();
    const serverpeer::frame first = reqs[reqs.size() - 3].msg();
    EXPECT_EQ(std::memcmp(&first.data[140], serverpeer::account_service::number_key(0).data(), 64), 0);
    EXPECT_EQ(std::memcmp(&first.data[204], serverpeer::account_service::number_key(~uint64_t(0)).data(), 64), 0);
    EXPECT_EQ(serverpeer::get32(&first.data[272]) & 0x2u, 0x2u);
    const serverpeer::frame second = reqs[reqs.size() - 2].msg();
    EXPECT_EQ(std::memcmp(&second.data[204], serverpeer::account_service::number_key(150).data(), 64), 0);
    // Metadata backups (type 8) are marked with flag 0x10.
    int marked = 0;
    std::vector<unsigned char> slot(list.recsize());
    for (uint32_t i = 0; i < list.recmax(); ++i)
        if (list.get(slot.data(), i)) {
            const rhlrecord r = rhlrecord::read(slot.data());
            if ((r.flags & 1) == 0) continue;
            EXPECT_EQ((r.flags & 0x10) != 0, (r.typefield >> 8) == 8) << r.labelnum;
            marked += (r.flags & 0x10) != 0 ? 1 : 0;
        }
    EXPECT_EQ(marked, 5);

    // Kept when asked (unless the process option says otherwise) and when backups are included.
    struct row {
        bool include, keepmeta;
        uint32_t option;
        int marked;
    } rows[] = {{false, true, 0, 0}, {false, true, 0x800000u, 5}, {true, false, 0, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.include * 100 + r.keepmeta * 10 + (r.option != 0));
        acntmngr::option_word = r.option;
        listbase l;
        ASSERT_EQ(acntmngr::getbackuplist(call.get(), l, blkpath("/alice/host1"), auth, 0, 0, 0, r.include, false, 31, 0, r.keepmeta), 1);
        int n = 0;
        for (uint32_t i = 0; i < l.recmax(); ++i)
            if (l.get(slot.data(), i)) n += (rhlrecord::read(slot.data()).flags & 0x11) == 0x11 ? 1 : 0;
        EXPECT_EQ(n, r.marked);
    }
    acntmngr::option_word = 0;

    // A count limit met by the first page ends the paging there.
    const size_t before = sent(53);
    EXPECT_EQ(acntmngr::getbackuplist(call.get(), list, blkpath("/alice/host1"), auth, 5, 0, 0, true, false, 31, 0, false), 1);
    EXPECT_EQ(list.count(), 5u);
    EXPECT_EQ(sent(53), before + 1);
}

TEST_F(AccountsAgainstPeer, PagingFaultsEndWithAnError) {
    backups(250);
    listbase list;
    serverpeer::account_service::faults f;
    f.stuck_pages = true;
    accounts->set_faults(f);
    log_capture logs;
    EXPECT_EQ(acntmngr::getbackuplist(call.get(), list, blkpath("/alice/host1"), auth, 0, 0, 0, false, false, 31, 0, false), 19);
    EXPECT_LE(sent(53), 2u);
    EXPECT_EQ(logs.count("does not move the key on"), 1);

    f.stuck_pages = false;
    f.retry_backup_list = 1;
    accounts->set_faults(f);
    EXPECT_EQ(acntmngr::getbackuplist(call.get(), list, blkpath("/alice/host1"), auth, 0, 0, 0, false, false, 31, 0, false), 10);
}

TEST_F(AccountsAgainstPeer, PagingStopsWhenTheRunEnds) {
    backups(250);
    call->during_send = [] { RunStage::process().startTermination(EXIT_CANCELED, "test", false); };
    listbase list;
    EXPECT_EQ(acntmngr::getbackuplist(call.get(), list, blkpath("/alice/host1"), auth, 0, 0, 0, false, false, 31, 0, false), 1);
    EXPECT_EQ(list.count(), 100u);
    EXPECT_EQ(sent(53), 1u);
}

TEST(AccountManagerPaging, BinaryKeysPageBothWays) {
    // Five names, two a page: three pages each way.
    serverpeer::server_peer peer;
    serverpeer::account_service::options o;
    o.page = 2;
    serverpeer::account_service accounts(peer, o);
    ASSERT_TRUE(peer.start());
    accounts.add_block("/alice");
    for (int i = 0; i < 5; ++i) {
        namerec r;
        r.flags = 1;
        const std::string n = "name" + std::to_string(i);
        r.setname(n.c_str());
        bytes rec(namerec::size);
        r.write(rec.data());
        std::array<uint8_t, 64> key{};
        std::memcpy(key.data(), n.data(), n.size());
        accounts.add_record("/alice", 50, rec, key, 1, 1);
    }
    tcpsockp s(new tcpsock(tsocktype::tcp, ipaddr(ipaddr::from_numeric(peer.address().c_str()), peer.port()), true, 0, 0));
    ASSERT_TRUE(s->open(ustring()));
    socket_call c(s);
    MSGX_AUTH_T auth;
    auth.set("alice", "", "secret", MSGX_AUTH_T::no_level);
    for (uint32_t flags : {0u, 2u}) {
        SCOPED_TRACE(flags);
        listrange r;
        r.flags = flags;
        namelist names;
        EXPECT_EQ(acntmngr::getNameList(&c, names, blkpath("/alice"), auth, r), 1);
        EXPECT_EQ(names.count(), 5u);
    }
    EXPECT_EQ(peer.requests().size(), 6u);
}

TEST_F(AccountsAgainstPeer, BackupRecordsAndSmallRequests) {
    statlist without(2);
    without.addStat(statrec(0, "chs1", 1));  // present but not used
    rhlrecord rec;
    rec.labelnum = 42;
    EXPECT_EQ(acntmngr::addBackup(call.get(), blkpath("/alice/host1"), auth, rec, without, 1), 0);
    statlist with(2, statrec(1, "chs1", 1));
    EXPECT_EQ(acntmngr::addBackup(call.get(), blkpath("/alice/host1"), auth, rec, with, 4), 0);
    EXPECT_EQ(sent(59), 0u);
    EXPECT_EQ(acntmngr::addBackup(call.get(), blkpath("/alice/host1"), auth, rec, with, 1), 1);
    EXPECT_EQ(accounts->records("/alice/host1", 53), 1u);
    // The label number travels as 0.
    const serverpeer::frame req = peer->requests().back().msg();
    EXPECT_EQ(serverpeer::get32(&req.data[140 + 40]), 0u);

    struct row {
        const char* name;
        std::function<uint8_t()> op;
        uint16_t command;
    } rows[] = {
        {"delete", [&] { return acntmngr::deleteBackup(call.get(), blkpath("/alice/host1"), auth, 5, true); }, 59},
        {"lock", [&] { return acntmngr::setBackupLock(call.get(), blkpath("/alice/host1"), auth, 5, true); }, 59},
        {"label", [&] { return acntmngr::setBackupLabel(call.get(), blkpath("/alice/host1"), auth, 5, "weekly"); }, 59},
        {"text", [&] { return acntmngr::modText(call.get(), blkpath("/alice"), auth, "hello"); }, 60},
        {"header", [&] { return acntmngr::setBlkhdr(call.get(), blkpath("/alice"), auth); }, 110},
        {"access", [&] { return acntmngr::addAccess(call.get(), blkpath("/alice"), auth, auth); }, 57},
        {"present", [&] { return acntmngr::isPresent(call.get(), hc(*accounts->find("/alice"))); }, 43},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.op(), 1);
        EXPECT_EQ(own(peer->requests().back().msg()), r.command);
    }
}

TEST_F(AccountsAgainstPeer, SingleRequestLists) {
    for (int i = 0; i < 3; ++i) {
        const std::string d = "domain" + std::to_string(i);
        bytes rec(40, 0);
        rec[0] = 1;
        std::memcpy(&rec[4], d.data(), d.size());
        serverpeer::put32(&rec[36], 100u + static_cast<uint32_t>(i));
        std::array<uint8_t, 64> key{};
        std::memcpy(key.data(), d.data(), d.size());
        accounts->add_record("/", 207, rec, key, 5, 1);
    }
    accounts->add_record("/alice", 52, bytes{1, 0, 0, 0, 'c', 'h', 's', '1', 9, 0, 0, 0}, {}, 4, 2);
    listbase domains;
    EXPECT_EQ(acntmngr::getDomainList(call.get(), domains), 1);
    EXPECT_EQ(domains.count(), 3u);
    // Anonymous, from the root, one request with a zero range.
    const serverpeer::frame req = peer->requests().back().msg();
    EXPECT_EQ(req.command(), 207);
    EXPECT_EQ(serverpeer::get32(&req.data[8 + 36]), 0xFFFFFFFFu);
    EXPECT_EQ(req.data[8], 0);  // no user name
    statlist stats;
    blkname from;
    EXPECT_EQ(acntmngr::getStatList(call.get(), stats, blkpath("/alice"), auth, 10, from), 1);
    ASSERT_EQ(stats.count(), 1u);
    EXPECT_EQ(stats.rec(0).value, 9u);
    EXPECT_EQ(serverpeer::get32(&peer->requests().back().msg().data[268]), 10u);
}

TEST_F(AccountsAgainstPeer, TwoConnectionsAtOnce) {
    backups(120);
    socket_call other(connect());
    listbase l1, l2;
    uint8_t e1 = 0, e2 = 0;
    std::thread t1([&] { e1 = acntmngr::getbackuplist(call.get(), l1, blkpath("/alice/host1"), auth, 0, 0, 0, true, false, 31, 0, false); });
    std::thread t2([&] { e2 = acntmngr::getbackuplist(&other, l2, blkpath("/alice/host1"), auth, 0, 0, 0, true, false, 31, 0, false); });
    t1.join();
    t2.join();
    EXPECT_EQ(e1, 1);
    EXPECT_EQ(e2, 1);
    EXPECT_EQ(l1.count(), 120u);
    EXPECT_EQ(l2.count(), 120u);
}

TEST(AccountManager, HasAccessIsNeverGranted) {
    log_capture logs;
    EXPECT_FALSE(acntmngr::hasAccess("qvtar", "x"));
    EXPECT_FALSE(acntmngr::hasAccess("qvtar", ""));
    EXPECT_FALSE(acntmngr::hasAccess("", ""));
    EXPECT_EQ(logs.count("acntmngr::hasAccess  Not Implemented Yet"), 1);
}

}  // namespace
