// The server peer checked from the outside: a client over raw sockets (wire_client) talks to it
// over loopback. The codec's golden frames come from the python3 writer beside this file
// (peer_client_test.py --golden), so the byte layout is not only checked by itself.
#include "peer_scenario.h"
#include "peer_scramble.h"
#include "server_peer.h"
#include "wire_client.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/time.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace serverpeer;

namespace {

// ---- Helpers -----------------------------------------------------------------------------------

constexpr int guard_ms = 20000;  // only keeps a broken test from hanging

socklen_t loop_addr(family fam, uint16_t port, sockaddr_storage& ss) {
    ss = {};
    if (fam == family::v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(port);
        return sizeof *a;
    }
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a->sin_port = htons(port);
    return sizeof *a;
}

using client = wire_client;

frame request(uint16_t command, uint32_t serial, double seq, bytes data = {}, uint32_t flags = 0) {
    frame f;
    f.set_command(command);
    f.serial = serial;
    f.seq = seq;
    f.set_flags(flags);
    f.data = std::move(data);
    return f;
}

bytes text(const char* s) { return bytes(s, s + strlen(s)); }

std::string sha1_hex(const uint8_t* p, size_t n) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(p, n, md, &len, EVP_sha1(), nullptr);
    return hex(md, len);
}

// ---- The codec ---------------------------------------------------------------------------------

TEST(PeerCodec, ScrambleTableIsTheOneTable) {
    bytes le(1024);
    for (size_t i = 0; i < 256; ++i) put32(&le[4 * i], scramble_table[i]);
    EXPECT_EQ(sha1_hex(le.data(), le.size()), "3eb61c47aca22fe05a3447c5d461f6dac5ee1c1f");
    const uint32_t first[8] = {0x32ded8f3, 0x4db487fa, 0x58f85f46, 0x03063862,
                               0x5a80c011, 0x03921218, 0x742c0ab0, 0x09b81ce2};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(scramble_table[i], first[i]);
}

// Golden frames written by the python3 writer (peer_client_test.py --golden).
TEST(PeerCodec, EncodesTheGoldenFrames) {
    frame a = request(299, 7, 3.0, text("abc"), 0x800);
    EXPECT_EQ(hex(encode_stream(a, encode_options{}).data(), encode_stream(a, encode_options{}).size()),
              "3c000000a877df09070000000000000000000840e21cb809e214bc09c91db809e21cb809e21cb809"
              "e21cb809e21cb809e21cb809e21cb809e21cb809837edb09");

    frame b = request(5, 0x01020304, 65536.5, bytes{0, 1, 2, 3, 4, 5}, flag_extension | flag_response);
    b.set_error(1);
    b.set_kind(2);
    b.checkword = 0xCAFEF00D;
    put64(&b.extension[0], 1);
    put64(&b.extension[8], 2);
    put32(&b.extension[16], 0x00030004);
    put32(&b.extension[20], 0x0A000001);
    put16(&b.extension[24], 443);
    put32(&b.extension[26], 9);
    put64(&b.extension[30], 0x1122334455667788ull);
    const std::string body =
        "04030201000000000800f0400000000040020800050001020000000000000000000000000000000000000000"
        "000000000000000001000000000000000200000000000000040003000100000abb0109000000887766554433"
        "22110001020304050000";
    bytes plain = encode_stream(b, encode_options::with(false));
    EXPECT_EQ(hex(plain.data(), plain.size()), "660000000df0feca" + body);
    bytes crc = encode_stream(b, encode_options::with(false, check_kind::crc32));
    EXPECT_EQ(hex(crc.data(), crc.size()), "6600000031dcd498" + body);
}

TEST(PeerCodec, RoundTripsEveryDataLength) {
    for (bool scramble : {true, false}) {
        for (size_t n : {0, 1, 2, 3, 4, 5, 1000}) {
            frame f = request(42, 9, 77.0, bytes(n, 0x5A), n % 2 ? flag_extension : 0);
            bytes m = encode_message(f, encode_options::with(scramble));
            EXPECT_EQ(m.size(), 56 + (n % 2 ? 38 : 0) + (n + 3) / 4 * 4);
            receive_state st;
            decoded d = decode_message(m.data(), m.size(), st);
            EXPECT_EQ(d.status, decode_status::ok);
            EXPECT_EQ(st.scramble, scramble);
            EXPECT_EQ(d.msg.data, f.data);
            EXPECT_EQ(d.msg.pad_count(), (4 - n % 4) % 4);
        }
    }
}

TEST(PeerCodec, RefusesDamagedMessages) {
    frame f = request(1, 2, 3.0, text("abcdef"), flag_extension);
    const bytes good = encode_message(f, encode_options::with(false));
    auto with_flags = [&](uint32_t flags, size_t keep) {
        frame g = f;
        g.set_flags(flags);
        g.data = bytes(keep);
        return encode_message(g, [] { auto o = encode_options::with(false); o.pad_override = 3; return o; }());
    };
    struct {
        const char* name;
        bytes msg;
        bool crc;
        decode_status want;
    } cases[] = {
        {"15 bytes", bytes(good.begin(), good.begin() + 15), false, decode_status::short_prefix},
        {"55 bytes", bytes(good.begin(), good.begin() + 55), false, decode_status::short_header},
        {"93 bytes", bytes(good.begin(), good.begin() + 93), false, decode_status::short_extension},
        {"data not past the pad count", with_flags(0, 3), false, decode_status::short_packet},
        {"wrong CRC", good, true, decode_status::check_mismatch},
        {"compressed flag on plain data", with_flags(flag_compressed, 8), false,
         decode_status::bad_compression},
    };
    for (auto& c : cases) {
        receive_state st{.detection_done = true, .scramble = false, .crc = c.crc};
        EXPECT_EQ(decode_message(c.msg.data(), c.msg.size(), st).status, c.want) << c.name;
    }
    // Scrambled, one bit flipped after the check word was made.
    bytes s = encode_message(f, {});
    s[30] ^= 1;
    receive_state st{.detection_done = true, .scramble = true, .crc = false};
    EXPECT_EQ(decode_message(s.data(), s.size(), st).status, decode_status::check_mismatch);
}

TEST(PeerCodec, CompressedBufferLayouts) {
    bytes src;
    for (int i = 0; i < 70000; ++i) src.push_back(uint8_t(i % 251 < 100 ? 'a' : i));
    for (compression c : {compression::zlib, compression::format2, compression::lzo, compression::stored}) {
        auto z = compress_buffer(src, c);
        ASSERT_TRUE(z) << compression_name(c);
        auto back = uncompress_buffer(z->data(), z->size(), src.size());
        ASSERT_TRUE(back) << compression_name(c);
        EXPECT_EQ(*back, src) << compression_name(c);
        EXPECT_FALSE(uncompress_buffer(z->data(), z->size(), src.size() - 1))
            << compression_name(c) << ": a source above the limit is refused";
    }
    auto z = *compress_buffer(src, compression::zlib);
    EXPECT_EQ(get16(z.data()), 0);  // above 0xFFFD: the long prefix
    EXPECT_EQ(get32(z.data() + 2), src.size());
    EXPECT_FALSE(compress_buffer(bytes(10, 1), compression::zlib));  // never 10 bytes or fewer

    auto lzo = *compress_buffer(src, compression::lzo);
    lzo[8] ^= 1;  // checksum
    EXPECT_FALSE(uncompress_buffer(lzo.data(), lzo.size(), src.size()));
    auto small = *compress_buffer(bytes(100, 7), compression::zlib);
    put16(small.data(), 99);  // announces fewer bytes than the stream holds
    EXPECT_FALSE(uncompress_buffer(small.data(), small.size(), 1000));
    auto enc = *compress_buffer(bytes(100, 7), compression::stored);
    enc[7] = 2;  // enciphered: the wire carries no key
    EXPECT_FALSE(uncompress_buffer(enc.data(), enc.size(), 1000));
}

// ---- The server --------------------------------------------------------------------------------

server_peer::options opts(family fam = family::v4) {
    server_peer::options o;
    o.fam = fam;
    return o;
}

TEST(ServerPeer, AnswersTheVersionWordAsScripted) {
    using A = handshake_plan::action;
    struct {
        handshake_plan plan;
        uint32_t word;
        std::optional<uint32_t> reply;
        bool goes_on;
    } cases[] = {
        {{A::accept}, 0x00800000, 0x3000000D, true},
        {{A::accept_unscrambled}, 0x00800001, 0x7000000D, true},
        {{A::mismatch, 12}, 0x00800000, 0x3000000C, false},
        {{A::bounce}, 0x00800000, 0u, false},
        {{A::silent_close}, 0x00800000, std::nullopt, false},
        {{A::raw, 0x1000000D}, 0x00800000, 0x1000000Du, true},
        {{A::accept}, 0x00800006, std::nullopt, false},  // privilege 6: refused unanswered
    };
    server_peer peer(opts());
    for (auto& c : cases) peer.script_handshake(c.plan);
    ASSERT_TRUE(peer.start());
    int i = 0;
    for (auto& c : cases) {
        client cl(family::v4, peer.port());
        EXPECT_EQ(cl.handshake(c.word), c.reply) << "case " << i;
        if (c.goes_on) {
            cl.send(encode_stream(request(3, 1, 1.0), encode_options::with(false, check_kind::given)));
            EXPECT_FALSE(cl.read_message().empty()) << "case " << i;
        } else {
            EXPECT_TRUE(cl.closed_by_peer()) << "case " << i;
        }
        ++i;
    }
    auto conns = peer.connections();
    ASSERT_EQ(conns.size(), std::size(cases));
    EXPECT_EQ(conns[1].version_word, 0x00800001u);
    EXPECT_EQ(conns[1].reply_word, 0x7000000Du);
}

TEST(ServerPeer, HoldNeverAnswersAndSkipExchangesNothing) {
    server_peer peer(opts());
    peer.script_handshake({handshake_plan::action::hold});
    peer.script_handshake({handshake_plan::action::skip});
    ASSERT_TRUE(peer.start());
    {
        client held(family::v4, peer.port());
        held.send_word(0x00800000);
        ASSERT_TRUE(peer.wait_connections(1));
        client skipped(family::v4, peer.port());  // frames at once
        skipped.send(encode_stream(request(3, 1, 1.0, text("now")), {}));
        receive_state st;
        EXPECT_EQ(skipped.read_decoded(st).msg.data, text("now"));
        EXPECT_FALSE(held.readable_now());
        EXPECT_FALSE(peer.connections()[0].reply_word);
    }
    EXPECT_TRUE(peer.wait_closed(2));
}

TEST(ServerPeer, EchoesRequestsOverV4AndV6ScrambledOrNot) {
    for (family fam : {family::v4, family::v6}) {
        for (bool scramble : {true, false}) {
            server_peer peer(opts(fam));
            peer.set_default_handshake({scramble ? handshake_plan::action::accept
                                                 : handshake_plan::action::accept_unscrambled});
            ASSERT_TRUE(peer.start());
            client cl(fam, peer.port());
            ASSERT_TRUE(cl.handshake());
            receive_state st;
            for (uint32_t serial = 1; serial <= 3; ++serial) {
                frame req = request(299, serial, serial * 1.5, bytes(serial, uint8_t(serial)));
                cl.send(encode_stream(req, encode_options::with(scramble)));
                decoded d = cl.read_decoded(st);
                ASSERT_EQ(d.status, decode_status::ok);
                EXPECT_EQ(d.scrambled, scramble);
                EXPECT_TRUE(d.msg.flags() & flag_response);
                EXPECT_EQ(d.msg.serial, serial);
                EXPECT_EQ(d.msg.seq, serial * 1.5);
                EXPECT_EQ(d.msg.command(), req.command());
                EXPECT_EQ(d.msg.data, req.data);
            }
            auto log = peer.requests();
            ASSERT_EQ(log.size(), 3u);
            EXPECT_EQ(log[2].msg().data, bytes(3, 3));
            EXPECT_EQ(log[2].d.scrambled, scramble);
            EXPECT_FALSE(log[2].msg().flags() & flag_response);
        }
    }
}

TEST(ServerPeer, ScriptsHandlersAndFlagA) {
    server_peer peer(opts());
    peer.on_command(10, [](const frame& req, session& s) -> std::optional<outgoing> {
        bytes d = text("handled");
        d.push_back(uint8_t(s.id));
        return outgoing(reply_to(req, 1, d));
    });
    peer.on_command(11, rule::reply(99));
    peer.script_once(rule::reply(28, text("once")), 10);
    ASSERT_TRUE(peer.start());
    client cl(family::v4, peer.port());
    cl.handshake();
    receive_state st;
    auto ask = [&](uint16_t cmd, uint32_t serial, uint32_t flags = 0) {
        cl.send(encode_stream(request(cmd, serial, 1.0, {}, flags), {}));
    };
    ask(10, 1);
    EXPECT_EQ(cl.read_decoded(st).msg.data, text("once"));
    ask(10, 2);
    decoded d = cl.read_decoded(st);
    EXPECT_EQ(d.msg.error(), 1);
    EXPECT_EQ(d.msg.data, bytes({'h', 'a', 'n', 'd', 'l', 'e', 'd', 1}));
    ask(11, 3);
    EXPECT_EQ(cl.read_decoded(st).msg.error(), 99);
    ask(12, 4, flag_noreply);  // no echo: the next reply is serial 5's
    ask(12, 5);
    EXPECT_EQ(cl.read_decoded(st).msg.serial, 5u);
    EXPECT_EQ(peer.requests().size(), 5u);
}

TEST(ServerPeer, InjectsReplyFaults) {
    server_peer peer(opts());
    auto f = [](fault::kind k, uint32_t v = 0) { return rule::echo().with(k, v); };
    peer.on_command(1, f(fault::kind::cut, 30));
    peer.on_command(2, f(fault::kind::length_word, 0x80000000u));
    peer.on_command(3, f(fault::kind::bad_check));
    peer.on_command(4, f(fault::kind::short_packet));
    peer.on_command(5, f(fault::kind::truncate, 15));
    peer.on_command(6, rule::none().with(fault::kind::drop));
    peer.on_command(7, rule::none().with(fault::kind::reset));
    peer.on_command(8, rule::echo().then_close());
    ASSERT_TRUE(peer.start());
    auto ask = [&](uint16_t cmd) {
        auto c = std::make_unique<client>(family::v4, peer.port());
        c->handshake();
        c->send(encode_stream(request(cmd, cmd, 2.0, text("payload!")), {}));
        return c;
    };
    receive_state st{.detection_done = true, .scramble = true, .crc = false};
    {
        auto c = ask(1);
        EXPECT_EQ(c->read(100).size(), 30u);
    }
    {
        auto c = ask(2);
        bytes b = c->read(4 + 64);
        ASSERT_EQ(b.size(), 68u);
        EXPECT_EQ(get32(b.data()), 0x80000000u);
    }
    {
        auto c = ask(3);
        EXPECT_EQ(c->read_decoded(st).status, decode_status::check_mismatch);
    }
    {
        auto c = ask(4);
        bytes m = c->read_message();
        EXPECT_EQ(m.size(), 58u);
        EXPECT_EQ(decode_message(m.data(), m.size(), st).status, decode_status::short_packet);
    }
    {
        auto c = ask(5);
        bytes m = c->read_message();
        EXPECT_EQ(m.size(), 15u);
        EXPECT_EQ(decode_message(m.data(), m.size(), st).status, decode_status::short_prefix);
    }
    {
        auto c = ask(6);
        EXPECT_TRUE(c->closed_by_peer());
    }
    {
        auto c = ask(7);
        int err = 0;
        EXPECT_TRUE(c->read(1, &err).empty());
        EXPECT_EQ(err, ECONNRESET);
    }
    {
        auto c = ask(8);
        EXPECT_EQ(c->read_decoded(st).status, decode_status::ok);
        EXPECT_TRUE(c->closed_by_peer());
    }
}

TEST(ServerPeer, StallsOnItsOwnClock) {
    manual_clock clk;
    auto o = opts();
    o.clk = &clk;
    server_peer peer(o);
    peer.on_command(8, rule::echo().stall(30'000'000'000));
    ASSERT_TRUE(peer.start());
    client cl(family::v4, peer.port());
    cl.handshake();
    cl.send(encode_stream(request(8, 1, 1.0), {}));
    ASSERT_TRUE(peer.wait_stalled(1));
    EXPECT_FALSE(cl.readable_now());
    clk.step(29'999'999'999);
    EXPECT_FALSE(cl.readable_now());
    clk.step(1);
    receive_state st;
    EXPECT_EQ(cl.read_decoded(st).msg.serial, 1u);
    EXPECT_EQ(peer.stalled(), 0u);
}

TEST(ServerPeer, StopEndsStallsHeldHandshakesAndIdleConnections) {
    manual_clock clk;
    auto o = opts(family::v6);
    o.clk = &clk;
    auto peer = std::make_unique<server_peer>(o);
    peer->script_handshake({handshake_plan::action::hold});
    peer->on_command(8, rule::echo().stall(1'000'000'000));
    ASSERT_TRUE(peer->start());
    client held(family::v6, peer->port()), stalled(family::v6, peer->port()),
        idle(family::v6, peer->port());
    held.send_word(0x00800000);
    stalled.handshake();
    idle.handshake();
    stalled.send(encode_stream(request(8, 1, 1.0), {}));
    ASSERT_TRUE(peer->wait_stalled(1));
    peer.reset();  // stops and joins without the clock moving
    EXPECT_TRUE(held.closed_by_peer());
    EXPECT_TRUE(stalled.closed_by_peer());
    EXPECT_TRUE(idle.closed_by_peer());
}

TEST(ServerPeer, CompressedAndCrcCheckedFrames) {
    auto o = opts();
    o.crc = true;
    server_peer peer(o);
    peer.set_default_handshake({handshake_plan::action::accept_unscrambled});
    peer.on_command(9, rule::echo().compressed(compression::lzo));
    ASSERT_TRUE(peer.start());
    client cl(family::v4, peer.port());
    cl.handshake();
    bytes big(5000, 'q');
    frame req = request(9, 1, 1.0, *compress_buffer(big, compression::zlib), flag_compressed);
    cl.send(encode_stream(req, encode_options::with(false, check_kind::crc32)));
    receive_state st{.detection_done = true, .scramble = false, .crc = true};
    decoded d = cl.read_decoded(st);
    ASSERT_EQ(d.status, decode_status::ok);
    EXPECT_TRUE(d.was_compressed);
    EXPECT_EQ(d.msg.data, big);
    // a wrong CRC is recorded, not answered
    bytes bad = encode_stream(request(9, 2, 2.0), encode_options::with(false, check_kind::crc32));
    bad[4] ^= 0x80;
    cl.send(bad);
    ASSERT_TRUE(peer.wait_requests(2));
    auto log = peer.requests();
    EXPECT_TRUE(log[0].d.was_compressed);
    EXPECT_EQ(log[0].msg().data, big);
    EXPECT_FALSE(log[0].msg().flags() & flag_compressed);
    EXPECT_EQ(log[1].d.status, decode_status::check_mismatch);
    EXPECT_FALSE(cl.readable_now());
}

TEST(ServerPeer, RefusesALengthWordAboveTheLimit) {
    server_peer peer(opts());
    ASSERT_TRUE(peer.start());
    client cl(family::v4, peer.port());
    cl.handshake();
    cl.send_word(65412 + 95);
    EXPECT_TRUE(cl.closed_by_peer());
    ASSERT_TRUE(peer.wait_closed(1));
    EXPECT_EQ(peer.connections()[0].bad_length, 65412u + 95);
    EXPECT_TRUE(peer.requests().empty());
}

TEST(ServerPeer, SeesAResetClientAsClosed) {
    server_peer peer(opts(family::v6));
    ASSERT_TRUE(peer.start());
    client cl(family::v6, peer.port());
    ASSERT_TRUE(cl.connected());
    ASSERT_TRUE(cl.handshake());
    cl.reset();
    ASSERT_TRUE(peer.wait_closed(1));
    EXPECT_TRUE(peer.requests().empty());
}

TEST(ServerPeer, PushesAFrameOutsideARequest) {
    server_peer peer(opts());
    ASSERT_TRUE(peer.start());
    client cl(family::v4, peer.port());
    cl.handshake();
    ASSERT_TRUE(peer.wait_connections(1));
    EXPECT_TRUE(peer.push(1, outgoing(request(77, 5, 6.0, text("hello")))));
    receive_state st;
    EXPECT_EQ(cl.read_decoded(st).msg.data, text("hello"));
    EXPECT_FALSE(peer.push(2, outgoing{}));
}

TEST(ServerPeer, AnswersDatagramsWithoutLengthWord) {
    for (family fam : {family::v4, family::v6}) {
        auto o = opts(fam);
        o.udp = true;
        server_peer peer(o);
        peer.script_once(rule::echo().with(fault::kind::truncate, 20), 6);
        ASSERT_TRUE(peer.start());
        ASSERT_NE(peer.udp_port(), 0);
        int fd = ::socket(fam == family::v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_storage ss;
        socklen_t len = loop_addr(fam, peer.udp_port(), ss);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&ss), len), 0);
        auto exchange = [&](uint16_t cmd) {
            bytes m = encode_message(request(cmd, 9, 4.0, text("dgram")), {});
            EXPECT_EQ(::send(fd, m.data(), m.size(), 0), ssize_t(m.size()));
            pollfd p{fd, POLLIN, 0};
            EXPECT_EQ(::poll(&p, 1, guard_ms), 1);
            bytes r(70000);
            ssize_t n = ::recv(fd, r.data(), r.size(), 0);
            r.resize(size_t(std::max<ssize_t>(n, 0)));
            return r;
        };
        bytes r = exchange(5);
        receive_state st;
        decoded d = decode_message(r.data(), r.size(), st);
        EXPECT_EQ(d.status, decode_status::ok);
        EXPECT_TRUE(d.scrambled);
        EXPECT_EQ(d.msg.data, text("dgram"));
        EXPECT_TRUE(d.msg.flags() & flag_response);
        EXPECT_EQ(exchange(6).size(), 20u);
        auto log = peer.requests();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].connection, 0u);
        EXPECT_FALSE(log[0].from.empty());
        ::close(fd);
    }
}

// ---- Scenario files ----------------------------------------------------------------------------

TEST(PeerScenario, ReadsEveryDirective) {
    std::string err;
    auto sc = parse_scenario(
        "# a comment\n"
        "address v6\ncrc on\nudp on\nmax-message 0x2000\n"
        "handshake mismatch 12 delay 5\nhandshake raw 0x7000000d\nhandshake-default unscrambled\n"
        "reply 299 error 1 data 0a0b compress zlib stall 100 close\n"
        "reply any none drop\n"
        "reply 5 echo length 0xffffffff once\n",
        err);
    ASSERT_TRUE(sc) << err;
    EXPECT_EQ(sc->opt.fam, family::v6);
    EXPECT_TRUE(sc->opt.crc);
    EXPECT_TRUE(sc->opt.udp);
    EXPECT_EQ(sc->opt.max_message, 0x2000u);
    ASSERT_EQ(sc->handshakes.size(), 2u);
    EXPECT_EQ(sc->handshakes[0].act, handshake_plan::action::mismatch);
    EXPECT_EQ(sc->handshakes[0].delay_ns, 5'000'000);
    EXPECT_EQ(sc->handshakes[1].word, 0x7000000Du);
    EXPECT_EQ(sc->opt.handshake.act, handshake_plan::action::accept_unscrambled);
    ASSERT_EQ(sc->replies.size(), 3u);
    const rule& r = sc->replies[0].r;
    EXPECT_EQ(r.a, rule::answer::reply);
    EXPECT_EQ(r.error, 1);
    EXPECT_EQ(r.data, bytes({0x0a, 0x0b}));
    EXPECT_EQ(r.comp, compression::zlib);
    EXPECT_EQ(r.delay_ns, 100'000'000);
    EXPECT_TRUE(r.close_after);
    EXPECT_FALSE(sc->replies[0].once);
    EXPECT_TRUE(sc->replies[1].once);
    EXPECT_FALSE(sc->replies[1].command);
    EXPECT_EQ(sc->replies[2].r.f.k, fault::kind::length_word);
    EXPECT_EQ(sc->replies[2].r.f.value, 0xFFFFFFFFu);
}

TEST(PeerScenario, NamesTheLineOfAnError) {
    const char* bad[] = {
        "frobnicate", "address v5", "handshake mismatch 256", "handshake accept later",
        "reply 65536 echo", "reply 1 shout", "reply 1 echo data 0g", "reply 1 echo cut",
        "reply 1 echo compress gzip", "crc on off", "udp maybe", "max-message -1",
    };
    for (const char* line : bad) {
        std::string err;
        EXPECT_FALSE(parse_scenario(std::string("# first\n") + line + "\n", err)) << line;
        EXPECT_EQ(err.rfind("line 2: ", 0), 0u) << line << " -> " << err;
    }
}

}  // namespace

// ---- TLS ---------------------------------------------------------------------------------------

namespace {

// A CA and a server certificate for 127.0.0.1 and ::1, made by the openssl program.
struct tls_files {
    std::string dir;
    bool ok = false;
    tls_files() {
        char t[] = "/tmp/peertls.XXXXXX";
        if (!::mkdtemp(t)) return;
        dir = t;
        auto run = [](const std::string& c) { return std::system((c + " >/dev/null 2>&1").c_str()) == 0; };
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
        std::FILE* e = std::fopen((dir + "/srv.ext").c_str(), "w");
        if (!e) return;
        std::fputs("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,IP:::1\n", e);
        std::fclose(e);
        ok = run("openssl req -x509 " + ec + " -keyout " + dir + "/ca.key -out " + dir +
                 "/ca.pem -days 30 -subj /CN=PeerCA") &&
             run("openssl req " + ec + " -keyout " + dir + "/srv.key -out " + dir + "/srv.csr -subj /CN=peer") &&
             run("openssl x509 -req -in " + dir + "/srv.csr -CA " + dir + "/ca.pem -CAkey " + dir +
                 "/ca.key -set_serial 7 -days 30 -out " + dir + "/srv.pem -extfile " + dir + "/srv.ext");
    }
    ~tls_files() {
        if (!dir.empty()) std::system(("rm -rf " + dir).c_str());
    }
    std::string cert() const { return dir + "/srv.pem"; }
    std::string key() const { return dir + "/srv.key"; }
    std::string ca() const { return dir + "/ca.pem"; }
};

// A TLS client verifying the peer against the CA (blocking socket, the guard as receive timeout).
struct tls_client {
    wire_client w;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    bool up = false;
    tls_client(family fam, uint16_t port, const std::string& ca, int max_version = 0) : w(fam, port) {
        timeval tv{guard_ms / 1000, 0};
        ::setsockopt(w.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr);
        if (max_version) {
            SSL_CTX_set_security_level(ctx, 0);
            SSL_CTX_set_min_proto_version(ctx, max_version);
            SSL_CTX_set_max_proto_version(ctx, max_version);
        }
        ssl = SSL_new(ctx);
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), fam == family::v6 ? "::1" : "127.0.0.1");
        SSL_set_fd(ssl, w.fd());
        up = w.connected() && SSL_connect(ssl) == 1;
    }
    ~tls_client() {
        SSL_free(ssl);
        SSL_CTX_free(ctx);
    }
    bool send(const bytes& b) {
        size_t put = 0;
        return b.empty() || (SSL_write_ex(ssl, b.data(), b.size(), &put) == 1 && put == b.size());
    }
    bytes read(size_t n) {
        bytes b(n);
        size_t at = 0;
        while (at < n) {
            size_t got = 0;
            if (SSL_read_ex(ssl, b.data() + at, n - at, &got) != 1) break;
            at += got;
        }
        b.resize(at);
        return b;
    }
    std::optional<uint32_t> handshake(uint32_t word = 0x00800000) {
        bytes v(4);
        put32(v.data(), word);
        if (!send(v)) return std::nullopt;
        bytes r = read(4);
        if (r.size() != 4) return std::nullopt;
        return get32(r.data());
    }
    decoded read_decoded(receive_state& st) {
        bytes lw = read(4);
        if (lw.size() != 4) return {};
        bytes m = read(get32(lw.data()));
        return decode_message(m.data(), m.size(), st, 64u << 20);
    }
};

}  // namespace

TEST(ServerPeerTls, EchoesFramesOverV4AndV6AndRecordsTheVersion) {
    tls_files f;
    ASSERT_TRUE(f.ok);
    for (family fam : {family::v4, family::v6}) {
        for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
            server_peer::options o = opts(fam);
            o.tls = server_peer::options::tls_files{f.cert(), f.key()};
            server_peer peer(o);
            ASSERT_TRUE(peer.start());
            tls_client cl(fam, peer.port(), f.ca(), version);
            ASSERT_TRUE(cl.up);
            EXPECT_EQ(cl.handshake(), reply_accept);
            receive_state st;
            // A frame longer than one TLS record comes back whole.
            for (size_t n : {size_t(0), size_t(5), size_t(60000)}) {
                frame req = request(299, uint32_t(n + 1), 2.5, bytes(n, uint8_t(n)));
                ASSERT_TRUE(cl.send(encode_stream(req, encode_options::with(true))));
                decoded d = cl.read_decoded(st);
                ASSERT_EQ(d.status, decode_status::ok);
                EXPECT_TRUE(d.msg.flags() & flag_response);
                EXPECT_EQ(d.msg.serial, n + 1);
                EXPECT_EQ(d.msg.data, req.data);
            }
            ASSERT_TRUE(peer.wait_requests(3));
            ASSERT_TRUE(peer.push(1, outgoing(request(7, 99, 1.0, text("pushed")))));
            EXPECT_EQ(cl.read_decoded(st).msg.data, text("pushed"));
            auto recs = peer.connections();
            ASSERT_EQ(recs.size(), 1u);
            EXPECT_TRUE(recs[0].tls);
            EXPECT_EQ(recs[0].tls_version, version == TLS1_3_VERSION ? "TLSv1.3" : "TLSv1.2");
            EXPECT_EQ(recs[0].version_word, 0x00800000u);
        }
    }
}

TEST(ServerPeerTls, RefusesPlainAndOldClientsAndCutsRepliesInsideTls) {
    tls_files f;
    ASSERT_TRUE(f.ok);
    server_peer::options o = opts(family::v4);
    o.tls = server_peer::options::tls_files{f.cert(), f.key()};
    server_peer peer(o);
    ASSERT_TRUE(peer.start());
    {  // a plain version word is no TLS hello: closed, no version word taken
        client plain(family::v4, peer.port());
        ASSERT_TRUE(plain.send_word(0x00800000));
        ASSERT_TRUE(plain.send_word(0));  // a whole record header's worth
        EXPECT_TRUE(plain.closed_by_peer());
    }
    {  // TLS 1.1 is below the peer's minimum
        tls_client old(family::v4, peer.port(), f.ca(), TLS1_1_VERSION);
        EXPECT_FALSE(old.up);
    }
    ASSERT_TRUE(peer.wait_closed(2));
    for (const auto& c : peer.connections()) {
        EXPECT_FALSE(c.tls);
        EXPECT_TRUE(c.tls_version.empty());
        EXPECT_FALSE(c.version_word);
    }
    peer.script_once(rule::echo().with(fault::kind::cut, 10));
    tls_client cl(family::v4, peer.port(), f.ca());
    ASSERT_TRUE(cl.up);
    ASSERT_TRUE(cl.handshake());
    ASSERT_TRUE(cl.send(encode_stream(request(5, 1, 1.0, text("abcdef")), encode_options::with(true))));
    EXPECT_EQ(cl.read(100).size(), 10u);  // the first 10 bytes, then the end of the connection
}

TEST(ServerPeerTls, StartFailsWithoutAUsableCertificateOrKey) {
    tls_files f;
    ASSERT_TRUE(f.ok);
    for (auto files : {server_peer::options::tls_files{f.cert(), f.dir + "/none.key"},
                       server_peer::options::tls_files{f.cert(), f.dir + "/ca.key"},  // not the cert's key
                       server_peer::options::tls_files{f.dir + "/none.pem", f.key()}}) {
        server_peer::options o = opts(family::v4);
        o.tls = files;
        server_peer peer(o);
        errno = 0;
        EXPECT_FALSE(peer.start());
        EXPECT_EQ(errno, EINVAL);
    }
}
