#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "diag/uexception.h"
#include "net/sock.h"
#include "peer_services.h"
#include "server_peer.h"
#include "srvconn/pstore.h"
#include "testing/log_capture.h"
#include "testing/socket_call.h"

namespace {

using serverpeer::bytes;
using serverpeer::hash20;
namespace datum = serverpeer::datum;

hashcode hc(const hash20& h) { return hashcode::from_bytes(h.data()); }

fileref memfile(const std::string& s) {
    fileref f;
    f.newmem_copy(s.data(), static_cast<uint32_t>(s.size()));
    return f;
}
std::string text(const fileref& f) {
    if (f.size() == 0) return std::string();
    fileref whole;
    whole.newmem_copyof(f);
    return std::string(reinterpret_cast<const char*>(whole.getconstbuf()), whole.size());
}

uint32_t code_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const server_exception& e) {
        return e.code();
    }
    return 1000;
}

// The store: root {"a" -> map A {"b" -> byte object B, 7 (uint) -> byte object C, "s" -> a string,
// "h" -> a reference of kind hfs}}.
class StoreAgainstPeer : public ::testing::Test {
protected:
    void SetUp() override {
        peer = std::make_unique<serverpeer::server_peer>();
        store = std::make_unique<serverpeer::store_service>(*peer);
        ASSERT_TRUE(peer->start());
        a = store->create_map();
        b = store->create_atomic(bytes{'h', 'e', 'l', 'l', 'o'});
        c = store->create_atomic(bytes{'s', 'e', 'v', 'e', 'n'});
        store->put(store->root(), datum::of_string("a"), datum::of_ref(2, a));
        store->put(a, datum::of_string("b"), datum::of_ref(2, b));
        store->put(a, datum::of_uint(7), datum::of_ref(2, c));
        store->put(a, datum::of_string("s"), datum::of_string("plain"));
        store->put(a, datum::of_string("h"), datum::of_ref(1, b));
        call = std::make_unique<socket_call>(connect());
        client = std::make_unique<clientpersistent>(persistentobj::connectionp(new clientPersistentSyncConnection(call.get())));
    }
    tcpsockp connect() {
        tcpsockp s(new tcpsock(tsocktype::tcp, ipaddr(ipaddr::from_numeric(peer->address().c_str()), peer->port()), true, 0, 0));
        EXPECT_TRUE(s->open(ustring()));
        return s;
    }
    std::unique_ptr<serverpeer::server_peer> peer;
    std::unique_ptr<serverpeer::store_service> store;
    std::unique_ptr<socket_call> call;
    std::unique_ptr<clientpersistent> client;
    hash20 a{}, b{}, c{};
};

TEST_F(StoreAgainstPeer, PathsWalkMapsByKey) {
    // Doubled and leading slashes are skipped; the last part decides what is opened.
    EXPECT_EQ(client->openmap(ustring("/a")).hash(), hc(a));
    EXPECT_EQ(client->openatomic(ustring("/a//b")).hash(), hc(b));
    EXPECT_EQ(client->openmap(ustring("")).hash(), hc(store->root()));
    const tpersistentinfo root = client->getinfo(ustring(""));
    EXPECT_EQ(root.hash(), hc(store->root()));
    EXPECT_TRUE(root.ismap());
    EXPECT_EQ(client->getinfo(ustring("/a/b")).objsize(), 5u);

    // uint(7) is the uint key 7 when opening, the string "uint(7)" for getinfo.
    EXPECT_EQ(client->openatomic(ustring("/a/uint(7)")).hash(), hc(c));
    EXPECT_EQ(code_of([&] { client->getinfo(ustring("/a/uint(7)")); }), 18u);

    struct row {
        const char* path;
        int what;  // 0 getinfo, 1 openatomic, 2 openmap
        uint32_t code;
    } rows[] = {
        {"", 1, 38},        // the empty path opens no byte object
        {"/a/b/", 1, 38},   // nor does a walk ending on an empty part
        {"/a/s", 0, 38},    // a string value is no reference
        {"/a/h", 0, 38},    // kind hfs: taken by the walk, refused when its record is asked for
        {"/a/h", 1, 38},    // and refused at once by the open forms
        {"/a/b", 2, 38},    // a byte object is not a map
        {"/a/missing", 1, 18},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.path) + " " + std::to_string(r.what));
        EXPECT_EQ(code_of([&] {
                      if (r.what == 0) client->getinfo(ustring(r.path));
                      if (r.what == 1) client->openatomic(ustring(r.path));
                      if (r.what == 2) client->openmap(ustring(r.path));
                  }),
                  r.code);
    }
    // A reference of another kind is refused before anything is sent.
    const size_t before = peer->requests().size();
    EXPECT_EQ(code_of([&] { client->getinfo(thashreference(thashreference::hfs, hc(b))); }), 38u);
    EXPECT_EQ(peer->requests().size(), before);
}

TEST_F(StoreAgainstPeer, ByteObjectsReadWriteAppendTruncateReplace) {
    const persistentatomic obj = client->createatomic();
    obj.write(memfile("0123456789"), 0);
    obj.write(memfile("AB"), 4);
    fileref got;
    obj.read(got, obj.size());
    EXPECT_EQ(text(got), "0123AB6789");
    obj.truncate(3);
    EXPECT_EQ(obj.size(), 3u);
    obj.replace(memfile("xyz!"));
    EXPECT_EQ(obj.getinfo().objsize(), 4u);

    // Appends go in slices of the maximum message data size; the last reply's size comes back.
    struct limit {
        const uint32_t max = message::maxmessagedatasize(), flux = message::fluxmaxmessagedatasize();
        const int64_t end = message::fluxendtime();
        ~limit() { message::restoremaxmessagedatasize(max, flux, end); }
    } saved;
    message::setmaxmessagedatasize(4);
    const size_t before = peer->requests().size();
    log_capture logs;
    EXPECT_EQ(obj.append(memfile("abcdefghij")), 14u);
    EXPECT_EQ(obj.append(fileref()), 0u);
    const auto reqs = peer->requests();
    ASSERT_EQ(reqs.size(), before + 3);
    EXPECT_EQ(reqs[before].msg().data.size(), 4u);
    EXPECT_EQ(reqs[before + 1].msg().data.size(), 4u);
    EXPECT_EQ(reqs[before + 2].msg().data.size(), 2u);
    EXPECT_EQ(logs.count("persistentatomic::append Appending from offset"), 2);
    hash20 h;
    std::memcpy(h.data(), obj.hash().data(), 20);
    const bytes content = store->content(h);
    EXPECT_EQ(std::string(content.begin(), content.end()), "xyz!abcdefghij");
}

TEST_F(StoreAgainstPeer, ReadsAreBoundedAndMustMatchTheirLength) {
    const persistentatomic obj = client->openatomic(ustring("/a/b"));
    fileref out = memfile("kept");
    const size_t before = peer->requests().size();
    // Too large for one reply: refused before anything is sent, the output untouched.
    for (uint64_t n : {uint64_t(1) << 31, (uint64_t(1) << 32) + 5, uint64_t(message::maxmessagedatasize()) + 1}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(code_of([&] { obj.read(out, n); }), 3u);
    }
    EXPECT_EQ(peer->requests().size(), before);
    // A reply of another length than asked is corrupt.
    for (int delta : {1, -1}) {
        serverpeer::store_service::faults f;
        f.read_length_delta = delta;
        store->set_faults(f);
        EXPECT_EQ(code_of([&] { obj.read(out, 5); }), 19u);
    }
    EXPECT_EQ(text(out), "kept");
    store->set_faults({});
    obj.read(out, 5);
    EXPECT_EQ(text(out), "hello");
}

TEST_F(StoreAgainstPeer, InformationRecordsOfTheWrongSizeAreRefused) {
    for (int delta : {-1, 1}) {
        serverpeer::store_service::faults f;
        f.info_size_delta = delta;
        store->set_faults(f);
        log_capture logs;
        EXPECT_EQ(code_of([&] { client->getinfo(ustring("/a/b")); }), 3u);
        EXPECT_EQ(logs.count("msgpack_base::packbase::dataarg unpacking wrong data size"), 1);
    }
}

TEST_F(StoreAgainstPeer, MapOperations) {
    const persistentmap m = client->createmap();
    tpersistentvalue v;
    m.insert(tpersistentpair(tpersistentkey(ustring("k1")), tpersistentvalue(tpersistentdata(uint32_t(11)))), v);
    uint32_t n = 0;
    EXPECT_TRUE(v.get(n));
    EXPECT_EQ(n, 11u);
    m.fill({tpersistentpair(tpersistentkey(ustring("k2")), tpersistentvalue(tpersistentdata(ustring("two")))),
            tpersistentpair(tpersistentkey(ustring("k3")), tpersistentvalue(tpersistentdata(ustring("three"))))});
    m.lookup(tpersistentkey(ustring("k2")), v);
    ustring s;
    EXPECT_TRUE(v.get(s));
    EXPECT_EQ(std::string(s.c_str()), "two");

    // The non-throwing lookup of a missing key: not found, value unchanged.
    bool found = true;
    EXPECT_FALSE(m.lookup(tpersistentkey(ustring("nope")), v, found));
    EXPECT_FALSE(found);
    EXPECT_TRUE(v.get(s));
    EXPECT_EQ(code_of([&] { m.lookup(tpersistentkey(ustring("nope")), v); }), 18u);

    m.erase(tpersistentkey(ustring("k1")));
    hash20 h;
    std::memcpy(h.data(), m.hash().data(), 20);
    EXPECT_EQ(store->entries(h), 2u);

    // Paged reading: AGAIN while more remain, the cursor moving on.
    serverpeer::store_service::faults f;
    f.map_page = 1;
    store->set_faults(f);
    uint32_t cursor = 0;
    std::vector<tpersistentpair> page, all;
    int pages = 0;
    bool more = true;
    while (more) {
        more = m.read(cursor, {}, page);
        all.insert(all.end(), page.begin(), page.end());
        ++pages;
    }
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(cursor, 2u);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(std::string(all[1].key.image().c_str()).find("k3") != std::string::npos, true) << all[1].key.image().c_str();

    m.clear();
    EXPECT_EQ(store->entries(h), 0u);

    // Both kinds: the record, and a notice carrying the caller's value in header bytes 36-39.
    const tpersistentinfo after = m.notify(0xBEEF);
    EXPECT_TRUE(after.ismap());
    EXPECT_EQ(after.hash(), m.hash());
    EXPECT_EQ(peer->requests().back().msg().command(), 173);
    EXPECT_EQ(peer->requests().back().msg().word(9), 0xBEEFu);
    m.insert(tpersistentpair(tpersistentkey(ustring("k9")), tpersistentvalue(tpersistentdata(ustring("v")))), v, 7);
    EXPECT_EQ(peer->requests().back().msg().word(8), 7u);
}

TEST_F(StoreAgainstPeer, ServerErrorsAndMissingRepliesThrowTheirCode) {
    serverpeer::store_service::faults f;
    f.error_all = 28;
    store->set_faults(f);
    EXPECT_EQ(code_of([&] { client->root(); }), 28u);
    EXPECT_EQ(code_of([&] { client->openatomic(ustring("/a/b")); }), 28u);
}

TEST(StoreWithoutPeer, MissingReplyIsMiscAndAcceptedNeedsFlagEClear) {
    // A transport that answers what it is told to.
    struct canned : persistentobj::connection {
        message reply;
        int calls = 0;
        message& call(message& response, message& request, const uint8_t*, int32_t) override {
            ++calls;
            response = reply;
            (void)request;
            return response;
        }
    };
    auto* t = new canned;
    persistentobj::connectionp conn(t);
    clientpersistent store(conn);
    EXPECT_EQ(code_of([&] { store.root(); }), 0u);
    message eflag(171);
    eflag.setresponse(msgerr::none);
    eflag.setflags(msgflag::E);
    t->reply = eflag;
    EXPECT_EQ(code_of([&] { store.root(); }), 1u);
    // A map read answered AGAIN is accepted; AGAIN on anything else is an error.
    message again(170);
    again.setresponse(35);
    again.header().setarg32(24, 9);
    again.data().newmem(4);
    std::memset(again.data().getbuf(), 0, 4);
    t->reply = again;
    persistentmap m(conn, hashcode());
    uint32_t cursor = 0;
    std::vector<tpersistentpair> entries(1);
    EXPECT_TRUE(m.read(cursor, {}, entries));
    EXPECT_EQ(cursor, 9u);
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(code_of([&] { m.clear(); }), 35u);
}

TEST_F(StoreAgainstPeer, OverABareSocket) {
    tcpsockp s = connect();
    clientpersistent direct(s.get());
    EXPECT_EQ(direct.openatomic(ustring("/a/b")).size(), 5u);
    // A socket that cannot send: MSG_ERR_NOTAVAILABLE.
    s->close();
    EXPECT_EQ(code_of([&] { direct.root(); }), 28u);
}

TEST_F(StoreAgainstPeer, TwoConnectionsReadAtOnce) {
    socket_call second(connect());
    clientpersistent other(persistentobj::connectionp(new clientPersistentSyncConnection(&second)));
    std::string got1, got2;
    auto reader = [](clientpersistent& st, std::string& out) {
        for (int i = 0; i < 50; ++i) {
            fileref f;
            ASSERT_TRUE(st.getinfo(ustring("/a/b")).objsize() == 5);
            const persistentatomic obj = st.openatomic(ustring("/a/b"));
            obj.read(f, 5);
            out = text(f);
        }
    };
    std::thread t1([&] { reader(*client, got1); });
    std::thread t2([&] { reader(other, got2); });
    t1.join();
    t2.join();
    EXPECT_EQ(got1, "hello");
    EXPECT_EQ(got2, "hello");

    // The login-time read by path.
    fileref out;
    EXPECT_TRUE(readpersistentpath(&second, ustring("/a/b"), out));
    EXPECT_EQ(text(out), "hello");
    EXPECT_FALSE(readpersistentpath(&second, ustring("/a"), out));
    EXPECT_FALSE(readpersistentpath(&second, ustring("/a/missing"), out));
}

}  // namespace
