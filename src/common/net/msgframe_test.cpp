#include "net/msgframe.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "testing/golden_file.h"
#include "testing/golden_hex.h"
#include "testing/log_capture.h"
#include "testing/script_forms.h"
#include "testing/temp_dir.h"
#include "util/lebytes.h"
#include "diag/xflag.h"
#include "util/sha1.h"

namespace {

const auto golden = golden_hex_file(__FILE__, "golden/msgframe.txt");

std::vector<uint8_t> unhex(const std::string& h) {
    std::vector<uint8_t> b(h.size() / 2);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(std::stoi(h.substr(2 * i, 2), nullptr, 16));
    return b;
}

fileref mem(const std::vector<uint8_t>& b) {
    fileref f;
    f.newmem_copy(b.data(), static_cast<uint32_t>(b.size()));
    return f;
}
fileref mem(const std::string& s) { return mem(std::vector<uint8_t>(s.begin(), s.end())); }

std::string bytes_of(const fileref& f) {
    std::string s(f.size(), '\0');
    if (!s.empty()) f->getslice(0, f.size(), s.data());
    return s;
}

std::string sha1_of(const std::string& s) {
    hashcode h;
    lowhash::hash_buffer(h, s.data(), s.size());
    char img[41];
    h.image(img);
    return img;
}

// The message bytes of a golden frame (without the length word), in a fresh writable buffer.
fileref golden_message(const std::string& name) {
    std::vector<uint8_t> b = unhex(golden.at(name));
    b.erase(b.begin(), b.begin() + 4);
    return mem(b);
}

const std::string repeat300 = [] {
    std::string s;
    for (int i = 0; i < 15; ++i) s += "backup server frame ";
    return s;
}();

// The messages the python script lays out, built here through the message interface.
message golden_case(const std::string& name, msgframe::sendopts& opts) {
    opts = msgframe::sendopts{};
    if (name == "empty_request") {
        message m(299);
        m.prefix().serial = 7;
        m.prefix().seq = 3;
        return m;
    }
    if (name == "one_byte" || name == "four_bytes") {
        message m(4);
        m.prefix().serial = name == "one_byte" ? 8 : 9;
        m.prefix().seq = name == "one_byte" ? 4 : 5;
        m.data() = mem(std::string(name == "one_byte" ? "Z" : "WXYZ"));
        return m;
    }
    if (name == "scrambled_reply") {
        message m(2);
        m.prefix().serial = 0x1234;
        m.prefix().seq = 70000;
        m.header().word0 = 0x01020304;
        m.setresponse(1);
        m.setkind(4);
        m.setpriority(1);
        m.setthread(5);
        for (int i = 0; i < 20; ++i) m.args()[i] = static_cast<uint8_t>(i + 1);
        m.header().setarg32(20, 0x11223344);
        m.header().setarg32(24, 0xFFFFFFFF);
        msgextension& e = m.extension();
        e.stripeid = 0x0000000100000002ull;
        e.targetstripeid = 0x0001000200000003ull;
        e.originnode = 0x00010002;
        e.originaddr = 0x0A010203;
        e.originport = 28002;
        e.originthread = 12;
        std::memcpy(e.reserved, "RSVDRSVD", 8);
        m.data() = mem(std::string("hello"));
        opts.scramble = true;
        return m;
    }
    if (name == "compressed") {
        message m(3);
        m.prefix().serial = 77;
        m.prefix().seq = 123456789;
        m.data() = mem(repeat300);
        opts.scramble = true;
        opts.compress = true;
        opts.threshold = 100;
        return m;
    }
    return message();
}

std::string hex_frame(const fileref& f) { return hex_of(f); }

TEST(MsgFrame, GoldenFramesWrittenAndReadBothWays) {
    expect_script_output(__FILE__, "golden/msgframe.py", "golden/msgframe.txt");
    for (const char* name : {"empty_request", "one_byte", "four_bytes", "scrambled_reply", "compressed"}) {
        SCOPED_TRACE(name);
        msgframe::sendopts opts;
        message m = golden_case(name, opts);
        const uint32_t flags_before = m.flags();
        fileref out;
        uint32_t length = 0;
        ASSERT_TRUE(msgframe::encode(m, opts, out, length));
        EXPECT_EQ(hex_frame(out), golden.at(name));
        EXPECT_EQ(length + 4, out.size());
        // The sender's flags keep no pad count; compression is marked on the message itself.
        EXPECT_EQ(m.flags(), flags_before | (opts.compress ? msgflag::P : 0));

        msgframe::recvstate st;
        message back = msgframe::decode(golden_message(name), ipaddr(), st);
        EXPECT_EQ(back.flags() & msgflag::E, 0u);
        EXPECT_EQ(st.scramble, opts.scramble);
        EXPECT_TRUE(st.detected);
        EXPECT_EQ(back.requestcode(), m.requestcode());
        EXPECT_EQ(back.prefix().serial, m.prefix().serial);
        EXPECT_EQ(back.prefix().seq, m.prefix().seq);
        EXPECT_EQ(back.flags() & ~msgflag::pad_mask, flags_before);
        EXPECT_EQ(std::memcmp(back.header().args, m.header().args, msgheader::args_size), 0);
        EXPECT_EQ(back.header().word0, m.header().word0);
        if (std::string(name) == "compressed")
            EXPECT_EQ(bytes_of(back.data()), repeat300);
        else
            EXPECT_EQ(bytes_of(back.data()), bytes_of(m.data()));
    }
    msgframe::recvstate st;
    message r = msgframe::decode(golden_message("scrambled_reply"), ipaddr(), st);
    EXPECT_EQ(r.stripeinfo().originport, 28002);
    EXPECT_EQ(r.stripeinfo().targetstripeid, 0x0001000200000003ull);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.stripeinfo().reserved), 8), "RSVDRSVD");
    EXPECT_EQ(r.originthread(), 12u);
}

TEST(MsgFrame, CrcCheckedFramesFromThePeer) {
    for (const char* name : {"crc_all", "crc_header"}) {
        SCOPED_TRACE(name);
        msgframe::recvstate st;
        st.crc = true;
        st.scramble = false;
        st.detected = true;
        message m = msgframe::decode(golden_message(name), ipaddr(), st);
        EXPECT_EQ(m.flags() & msgflag::E, 0u);
        EXPECT_EQ(m.requestcode(), 5);

        // A byte of data changed: caught by the full check, not by the header-only one.
        fileref bad = golden_message(name);
        bad.getbuf()[bad.size() - 1] ^= 0x20;
        log_capture log;
        message b = msgframe::decode(bad, ipaddr(), st);
        const bool header_only = std::string(name) == "crc_header";
        EXPECT_EQ((b.flags() & msgflag::E) != 0, !header_only);
        EXPECT_EQ(log.count("RECV_CRC_ERROR"), header_only ? 0 : 1);
    }
}

// Messages of many shapes, encoded here and read by the python reader written from the layout.
TEST(MsgFrame, PythonReadsWhatWeWrite) {
    temp_dir dir;
    struct Case {
        uint32_t datasize;
        bool ext, scramble, compress;
    };
    const Case cases[] = {{0, false, false, false}, {1, true, true, false}, {2, true, true, false},
                          {3, false, true, false}, {4093, true, true, false}, {5000, true, true, true},
                          {70000, false, false, true}};
    uint32_t seed = 99;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.datasize);
        std::string data(c.datasize, '\0');
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(c.compress ? "abcab"[i % 5] : (seed = seed * 1664525 + 1013904223) >> 24);
        message m(17);
        m.prefix().serial = seed;
        m.prefix().seq = 1e9 + c.datasize;
        m.setresponse(3);
        m.setthread(c.datasize % 4096);
        m.header().setarg32(20, 0xCAFEF00D);
        if (c.ext) {
            m.extension().stripeid = 0x1122334455667788ull;
            m.extension().originport = 443;
        }
        if (!data.empty()) m.data() = mem(data);
        fileref out;
        uint32_t length;
        msgframe::sendopts opts;
        opts.scramble = c.scramble;
        opts.compress = c.compress;
        opts.threshold = c.compress ? 1000 : 0;
        ASSERT_TRUE(msgframe::encode(m, opts, out, length));
        const std::string path = dir.file("frame.bin");
        std::ofstream(path, std::ios::binary) << bytes_of(out);
        const auto f = script_forms(__FILE__, "golden/msgframe.py", "read " + path + (c.scramble ? " scrambled" : " plain"));
        if (f.empty()) GTEST_SKIP() << "/usr/bin/python3 missing";
        EXPECT_EQ(f.at("check"), c.scramble ? "ok" : "none");
        EXPECT_EQ(f.at("serial"), std::to_string(seed));
        EXPECT_EQ(f.at("command"), "17");
        EXPECT_EQ(f.at("error"), "3");
        EXPECT_EQ(f.at("word8"), "cafef00d");
        EXPECT_EQ(f.at("datasize"), std::to_string(c.datasize));
        EXPECT_EQ(f.at("data"), sha1_of(data));
        EXPECT_EQ(f.count("ext"), c.ext ? 1u : 0u);
        if (c.ext) {
            EXPECT_EQ(f.at("ext").substr(0, 16), "1122334455667788");
        }
        // And back through our decoder.
        msgframe::recvstate st;
        message back = msgframe::decode(out.getslice_ref(4, length), ipaddr(), st);
        EXPECT_EQ(back.flags() & (msgflag::E | msgflag::P), 0u);
        EXPECT_EQ(bytes_of(back.data()), data);
    }
}

TEST(MsgFrame, ReceivedDataIsASliceOfTheReceiveBuffer) {
    message m(4);
    m.prefix().serial = 1;
    m.data() = mem(std::string("0123456789"));
    fileref out;
    uint32_t length;
    ASSERT_TRUE(msgframe::encode(m, msgframe::sendopts{false, 0, true}, out, length));
    msgframe::recvstate st;
    fileref view = out.getslice_ref(4, length);
    message back = msgframe::decode(view, ipaddr::from_numeric("10.0.0.9"), st);
    ASSERT_EQ(back.datasize(), 10u);
    EXPECT_EQ(back.data().getconstbuf(), out.getconstbuf() + 4 + 56);
    EXPECT_EQ(bytes_of(back.data()), "0123456789");
    EXPECT_EQ(back.info().peer, ipaddr::from_numeric("10.0.0.9"));
}

// Every way a received message is refused, with the failure it turns into.
TEST(MsgFrame, DamagedMessagesBecomeFailureMessages) {
    auto encoded = [](message m, bool scramble) {
        fileref out;
        uint32_t length;
        msgframe::encode(m, msgframe::sendopts{false, 0, scramble}, out, length);
        std::vector<uint8_t> b(out.size() - 4);
        out->getslice(4, length, b.data());
        return b;
    };
    message with_data(6);
    with_data.prefix().serial = 3;
    with_data.data() = mem(std::string("abcdefg"));  // pad 1
    message with_ext(6);
    with_ext.extension().originport = 1;

    std::vector<uint8_t> flipped = encoded(with_data, true);
    flipped[60] ^= 1;
    std::vector<uint8_t> short_packet = encoded(with_data, false);
    short_packet.resize(57);  // one byte of data, pad count 1
    std::vector<uint8_t> cut_ext = encoded(with_ext, false);
    cut_ext.resize(90);
    // Compressed flag over bytes that are no compressed buffer.
    message fake(6);
    fake.setflags(msgflag::P);
    fake.data() = mem(std::string("\x05\x00garbage!", 10));
    std::vector<uint8_t> bad_zlib = encoded(fake, true);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool scramble;
        uint8_t kind;
        const char* line;
    };
    const Case cases[] = {
        {"prefix", std::vector<uint8_t>(15, 0), false, 4, "sock::recv header too short nbytes=15"},
        {"header", std::vector<uint8_t>(55, 0), false, 4, "sock::recv body too short nbytes=55"},
        {"extension", cut_ext, false, 4, "sock::recv extra too short nbytes=90"},
        {"short packet", short_packet, false, 2, "sock::recv, RECVERROR: Short packet 1 <= 1"},
        {"check word", flipped, true, 2, "sock::recv RECV_CRC_ERROR"},
        {"compressed data", bad_zlib, true, 2, "sock::recv uncompress failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_capture log;
        msgframe::recvstate st{c.scramble, true, false, false};
        message m = msgframe::decode(mem(c.bytes), ipaddr(), st);
        EXPECT_EQ(m.flags() & (msgflag::E | msgflag::R), msgflag::E | msgflag::R);
        EXPECT_EQ(m.error(), msgerr::recvfailed);
        EXPECT_EQ(m.kind(), c.kind);
        EXPECT_EQ(m.header().arg32(20), 0u);
        if (c.kind == 2) {
            EXPECT_EQ(m.prefix().seq, 3.456);
            EXPECT_EQ(m.requestcode(), 6);  // the header is kept
        }
        EXPECT_EQ(log.count(c.line), 1);
    }

    message f = msgframe::failure(msgframe::kind_closed, 104);
    EXPECT_EQ(f.kind(), 5);
    EXPECT_EQ(f.header().arg32(20), 104u);
    EXPECT_EQ(f.flags() & (msgflag::E | msgflag::R), msgflag::E | msgflag::R);
}

TEST(MsgFrame, FirstMessageDecidesScrambling) {
    message m(9);
    m.prefix().serial = 0x55;
    m.prefix().seq = 12;
    m.data() = mem(std::string("payload!"));
    auto frame = [&](bool scramble) {
        fileref out;
        uint32_t length;
        msgframe::encode(m, msgframe::sendopts{false, 0, scramble}, out, length);
        return out.getslice_ref(4, length);
    };
    // A peer that does not scramble: the switch goes off and stays off.
    msgframe::recvstate st;
    message a = msgframe::decode(frame(false), ipaddr(), st);
    EXPECT_FALSE(st.scramble);
    EXPECT_EQ(bytes_of(a.data()), "payload!");
    // A peer that does not scramble but whose check word is the XOR of its words is taken to
    // scramble.
    fileref plain = frame(false);
    uint8_t* p = plain.getbuf();
    lebytes::put32(p, msgframe::xorwords(p + 16, plain.size() - 16));
    msgframe::recvstate st2;
    log_capture log;  // the words then read as garbage
    msgframe::decode(plain, ipaddr(), st2);
    EXPECT_TRUE(st2.scramble);
    // Over TLS nothing is descrambled whatever the switch says.
    msgframe::recvstate tls{true, true, false, true};
    message t = msgframe::decode(frame(false), ipaddr(), tls);
    EXPECT_EQ(t.flags() & msgflag::E, 0u);
    EXPECT_EQ(bytes_of(t.data()), "payload!");
}

TEST(MsgFrame, SizeLimitsOnTheSendingSide) {
    const uint32_t max = message::maxmessagedatasize(), fluxmax = message::fluxmaxmessagedatasize();
    const int64_t fluxend = message::fluxendtime();
    message::restoremaxmessagedatasize(1000, 0, 0);
    log_capture log;
    message m(4);
    m.data() = mem(std::string(999, 'x'));  // 1000 with padding: allowed
    fileref out;
    uint32_t length;
    EXPECT_TRUE(msgframe::encode(m, {}, out, length));
    EXPECT_EQ(length, 56u + 1000u);
    m.data() = mem(std::string(1001, 'x'));
    EXPECT_FALSE(msgframe::encode(m, {}, out, length));
    EXPECT_TRUE(out.isnull());
    EXPECT_EQ(log.count("sock::send message data too large datasize=1004"), 1);
    // Compression lets larger data through, and a message already compressed is left alone.
    m.data() = mem(std::string(5000, 'y'));
    EXPECT_TRUE(msgframe::encode(m, msgframe::sendopts{true, 0, false}, out, length));
    EXPECT_NE(m.flags() & msgflag::P, 0u);
    EXPECT_LT(length, 200u);
    const uint32_t compressed = m.datasize();
    EXPECT_TRUE(msgframe::encode(m, msgframe::sendopts{true, 0, false}, out, length));
    EXPECT_EQ(m.datasize(), compressed);
    message::restoremaxmessagedatasize(max, fluxmax, fluxend);
}

TEST(MsgFrame, FrameScanRefusesBadLengthWords) {
    auto lw = [](uint32_t v) {
        std::vector<uint8_t> b(4);
        lebytes::put32(b.data(), v);
        return b;
    };
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t max;
        msgframe::framescan::status_t status;
        uint64_t need;
    };
    const Case cases[] = {
        {{}, 1000, msgframe::framescan::more, 4},
        {{1, 0, 0}, 1000, msgframe::framescan::more, 4},
        {lw(0x80000000u), 1000, msgframe::framescan::bad, 4},
        {lw(0xFFFFFFFFu), 1000, msgframe::framescan::bad, 4},
        {lw(1095), 1000, msgframe::framescan::bad, 4},
        {lw(1094), 1000, msgframe::framescan::more, 1098},
        {lw(56), 1000, msgframe::framescan::more, 60},
        {lw(0), 1000, msgframe::framescan::whole, 4},
        {lw(65412 + 95), 0, msgframe::framescan::bad, 4},  // the process-wide maximum
        {lw(65412 + 94), 0, msgframe::framescan::more, 65412 + 98},
    };
    for (const Case& c : cases) {
        const msgframe::framescan s = msgframe::scan(c.bytes.data(), c.bytes.size(), c.max);
        EXPECT_EQ(s.status, c.status) << c.bytes.size();
        EXPECT_EQ(s.need, c.need);
    }
    EXPECT_EQ(msgframe::largest_frame(1000), 1098u);
}

TEST(MsgFrame, ReaderHandsOutFramesAsSlicesAsBytesArrive) {
    // Two frames back to back, fed one byte at a time into a receive buffer.
    std::string wire;
    for (const char* text : {"first", "second message"}) {
        message m(4);
        m.data() = mem(std::string(text));
        fileref out;
        uint32_t length;
        ASSERT_TRUE(msgframe::encode(m, msgframe::sendopts{false, 0, true}, out, length));
        wire += bytes_of(out);
    }
    fileref buf;
    buf.newmem(static_cast<uint32_t>(wire.size()));
    const msgframe::framereader reader(2000);
    msgframe::recvstate st;
    std::vector<std::string> got;
    uint32_t off = 0, have = 0;
    for (size_t i = 0; i < wire.size(); ++i) {
        buf.getbuf()[i] = static_cast<uint8_t>(wire[i]);
        ++have;
        fileref msgbytes;
        const msgframe::framescan s = reader.next(buf, off, have, msgbytes);
        ASSERT_NE(s.status, msgframe::framescan::bad);
        if (s.status != msgframe::framescan::whole) continue;
        EXPECT_EQ(msgbytes.getconstbuf(), buf.getconstbuf() + off + 4);  // no copy
        got.push_back(bytes_of(msgframe::decode(msgbytes, ipaddr(), st).data()));
        off += static_cast<uint32_t>(s.need);
        have -= static_cast<uint32_t>(s.need);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second message"}));
    EXPECT_EQ(have, 0u);
}

TEST(MsgFrame, HandshakeWords) {
    EXPECT_EQ(msgframe::version_word(2, 65536), 2u | (1u << 23) | (4u << 24));
    EXPECT_EQ(msgframe::version_word(0, 8191), 1u << 23);
    EXPECT_EQ(msgframe::version_word(5, 0), 5u | (1u << 23));
    EXPECT_EQ(msgframe::reply_word(true), 0x3000000Du);
    EXPECT_EQ(msgframe::reply_word(false), 0x7000000Du);
    EXPECT_EQ(msgframe::reply_bounced, 0u);
    EXPECT_EQ(msgframe::reply_scrambled & msgframe::reply_bits::version_mask, msgframe::protocol_version);
}

TEST(MsgFrame, TraceLines) {
    log_capture log;
    message m(4);
    msgframe::trace(m, "send", "sock(1)");
    EXPECT_EQ(log.count("TRACE:"), 0);
    xflag[1] = 2;  // messages without a trace hash only
    msgframe::trace(m, "send", "sock(1)");
    m.args()[0] = 0xAB;
    msgframe::trace(m, "recv", "sock(1)");
    xflag[1] = 1;
    msgframe::trace(m, "recv", "sock(1)");
    xflag[1] = 0;
    EXPECT_EQ(log.count("TRACE: -> send (0000000000...) sock(1) ADD_HASH_DATA"), 0);
    EXPECT_EQ(log.count("TRACE: -> send (0000000000...) sock(1)"), 1);
    EXPECT_EQ(log.count("TRACE: <- recv (ab00000000...) sock(1)"), 1);
}

}  // namespace
