// msgpack_base::packbase: the base of every packer of server-message arguments.
//
// One routine per request writes its arguments into a message (direction pack) and reads the same
// arguments back out of the reply (direction unpack), so the two cannot drift apart. The base holds
// the message handle and the command number the packer was made for and supplies the argument
// steps. Unpacking a reply of another command or a data argument of the wrong size logs an error
// line and throws server_exception(3). Lists of fixed-size records (a u32 count, then the records)
// are read with their size checked against the data in 64-bit arithmetic: a malformed list is left
// empty and the message gets error 19 (MSG_ERR_CORRUPT_DATA).
//
// A packer works on one message on one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "net/ipaddr.h"
#include "server/message.h"
#include "server/persistent.h"

namespace msgpack_base {

// A node's IPv4 endpoint tagged with a word: 12 bytes on the wire, u32 word, u32 address (in the
// order given), u16 port, two zero bytes (ignored when read).
struct word_endpoint {
    static constexpr uint32_t size = 12;
    uint32_t word = 0;
    uint32_t addr = 0;
    uint16_t port = 0;
    // From a word and an endpoint {address, port}.
    static word_endpoint make(uint32_t word, uint32_t addr, uint16_t port) { return {word, addr, port}; }
    bool operator==(const word_endpoint&) const = default;
};

enum direction : int { pack = 0, unpack = 1 };

class packbase {
public:
    static constexpr uint32_t node_entry4_size = 14;  // u32, IPv4 address (host order), port, u32
    static constexpr uint32_t node_entry_size = 26;   // u32, 16-byte address, port, u32
    static constexpr int32_t getnodeindexmap = 292;

    packbase(message& m, uint32_t number) : msg_(&m), number_(number) {}
    virtual ~packbase() = default;

    message& msg() const { return *msg_; }
    uint32_t number() const { return number_; }

    // Pack: empties the message data. Unpack: nothing.
    void start(int dir);
    // Pack: sets the command, clears R and empties the data. Unpack: the reply must carry the
    // command, else "msgpack_base::packbase::command unpacking wrong command cmd=%d msg=%s" and
    // server_exception(3).
    void command(int dir, int32_t cmd);
    // Pack: the data becomes a copy of len bytes. Unpack: the data must be len bytes, else an error
    // line and server_exception(3) with buf untouched; then the bytes are copied into buf.
    void dataarg(int dir, void* buf, uint32_t len);
    // Two 8-byte floating values as 16 bytes of data.
    void dataarg(int dir, double& first, double& second);
    // The data as a text (no terminator).
    void strarg(int dir, ustring& text);
    // The data buffer itself, shared.
    void filearg(int dir, fileref& f);
    // Argument offsets 0-19.
    void idarg(int dir, uint8_t (&id)[20]);
    // Argument offsets 16-19 as the id's last four bytes; unpacking zeroes the first sixteen.
    void nodenumarg(int dir, uint8_t (&id)[20]);
    // Argument offsets 0-17: the 16-byte address and the port (LE).
    void addrarg(int dir, ipaddr& a);
    // Pack: drops the data.
    void nodataarg(int dir);
    // Unpack only: an 18-byte data buffer is read as an address; other data leaves a unchanged.
    bool secondaddr(ipaddr& a) const;
    // Unpack only: the data as a text.
    ustring datatext() const;

    // Persistent datums in the data.
    bool keylist(int dir, std::vector<tpersistentkey>& v);
    bool valuelist(int dir, std::vector<tpersistentvalue>& v);
    bool pairlist(int dir, std::vector<tpersistentpair>& v);
    // The datum / pair: pack gives its packed length, unpack the bytes consumed (0: malformed).
    size_t datum(int dir, tpersistentdata& d);
    size_t pair(int dir, tpersistentpair& p);

    // ---- lists of fixed-size records
    // Writes a u32 count and count records of recsize bytes from recs.
    void writerecords(const void* recs, uint32_t recsize, uint32_t count);
    // Reads the data as a count and records of recsize bytes into out (count * recsize bytes);
    // false, out empty and error 19 on the message when the data is not exactly that.
    bool readrecords(uint32_t recsize, std::vector<uint8_t>& out, uint32_t& count);
    // Typed forms for records of N bytes.
    template <size_t N>
    void writelist(const std::vector<std::array<uint8_t, N>>& v) {
        writerecords(v.empty() ? nullptr : v.front().data(), N, static_cast<uint32_t>(v.size()));
    }
    template <size_t N>
    bool readlist(std::vector<std::array<uint8_t, N>>& v) {
        v.clear();
        std::vector<uint8_t> bytes;
        uint32_t count = 0;
        if (!readrecords(N, bytes, count)) return false;
        v.resize(count);
        for (uint32_t i = 0; i < count; ++i) std::memcpy(v[i].data(), bytes.data() + size_t(i) * N, N);
        return true;
    }
    // Lists of 12-byte {word, address, port} records.
    void writeendpoints(const std::vector<word_endpoint>& v);
    bool readendpoints(std::vector<word_endpoint>& v);
    // Node entries in their 26-byte form; for GETNODEINDEXMAP (292) the data holds 14-byte IPv4
    // entries, widened with the address made IPv4-mapped.
    bool readnodelist(std::vector<std::array<uint8_t, node_entry_size>>& v);

    // ---- scalar transfers between a message place and an argument
    template <class P, class A>
    static void xfer(int dir, P& place, A& arg) {
        if (dir == pack)
            place = static_cast<P>(arg);
        else
            arg = static_cast<A>(place);
    }
    static void xferbool(int dir, uint8_t& place, bool& arg) {
        if (dir == pack)
            place = arg ? 1 : 0;
        else
            arg = place != 0;
    }
    // A 4-bit value: unpacking keeps the low four bits.
    static void xfer4(int dir, uint8_t& place, uint8_t& arg) {
        if (dir == pack)
            place = arg;
        else
            arg = place & 0x0F;
    }

    // A widening read of an 8- or 16-bit place into a 32-bit argument (unpack only).
    template <class P>
    static void widen(int dir, const P& place, uint32_t& arg) {
        static_assert(sizeof(P) <= 2, "a narrow place");
        if (dir == unpack) arg = static_cast<uint32_t>(static_cast<std::conditional_t<std::is_signed_v<P>, int32_t, uint32_t>>(place));
    }
    // An IPv4 endpoint {address, port} and its two arguments; packing asserts "port_ < 0x10000"
    // and stores the port's low 16 bits.
    static void endpoint(int dir, uint32_t& place_addr, uint16_t& place_port, uint32_t& addr, uint32_t& port);
    // The process-wide value a 32-bit place is compared with (3 until set).
    static void setcompared(uint32_t v);
    static bool equalscompared(uint32_t place);

private:
    [[noreturn]] void refuse_size(const char* what, uint64_t have, uint64_t want);
    message* msg_;
    uint32_t number_;
};

}  // namespace msgpack_base
