// Network address values: ipaddr (an IPv6-capable address with a port, the form every socket uses)
// and ipaddr4 (an IPv4 address with a port, where only IPv4 is handled).
//
// An IPv4 address inside an ipaddr is held as the IPv4-mapped address ::ffff:a.b.c.d. The empty
// ipaddr (address all zero, port 0) means "no address"; an ipaddr4 with address 0 prints "(none)".
// Both are plain values, copied freely and used from any thread.
//
// The text constructors resolve host names through the resolver (net/netsys.h); the numeric forms
// resolve nothing. A port of 65536 or more is refused wherever it is given: the assertion
// "port_ < 0x10000" is reported and the value is the empty address, never one whose port was cut
// to its low 16 bits (a connect then fails instead of reaching another port).
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <cstring>

#include "strings/ustring.h"

class ipaddr4;
class fileref;

class ipaddr {
public:
    static constexpr size_t addr_size = 16;
    static constexpr size_t stored_size = 18;  // the 16 address bytes, then the port (u16 LE)

    ipaddr() noexcept = default;
    // The address bytes in network order and a port (assertion "port_ < 0x10000"; the stored port
    // keeps the low 16 bits).
    ipaddr(const uint8_t (&addr)[addr_size], uint32_t port);
    ipaddr(const ipaddr& o, uint32_t port);
    // The IPv4-mapped address of an IPv4 address given in network byte order; port 0.
    static ipaddr from_v4_network(uint32_t v4_network_order) noexcept;
    // The mapped address of the ipaddr4's address, with its port.
    explicit ipaddr(const ipaddr4& a) noexcept;
    // A numeric text ("10.1.2.3", "fe80::1", "[::1]"); anything else gives the empty address.
    static ipaddr from_numeric(const ustring& text);
    // A host list: entries separated by ',', each a host name or a numeric address (in '[' ']' or
    // not), resolved in the process-wide family; the address is one result, chosen at random, of
    // the last entry that resolved. "127.0.0.1" and "::1" resolve nothing. Empty when no entry
    // resolved. The port stays 0, or is the one given (refused at 65536 or more).
    explicit ipaddr(const ustring& text);
    ipaddr(const ustring& text, uint32_t port);
    // This computer's first address (its name resolved, and the text of the first result resolved
    // again) with the port; the unspecified address with the port when a resolution fails.
    static ipaddr local(uint32_t port);
    // The wildcard address of the process-wide family (:: or 0.0.0.0, as a mapped address) with
    // the port.
    static ipaddr wildcard(uint32_t port);
    // From a socket address: IPv4 (16 bytes) as the mapped address, IPv6 (28 bytes) as it is; any
    // other family or length leaves *this unchanged and answers false.
    bool set_from_sockaddr(const sockaddr* sa, socklen_t len) noexcept;
    // The socket address of the process-wide family: IPv6 (28 bytes); IPv4 (16 bytes) only for a
    // mapped address. 0 when there is none, else the length written.
    socklen_t to_sockaddr(sockaddr_storage& out) const noexcept;
    // The same for an explicit family (AF_INET or AF_INET6).
    socklen_t to_sockaddr(sockaddr_storage& out, int family) const noexcept;

    const uint8_t* address() const noexcept { return addr_; }
    uint16_t port() const noexcept { return port_; }

    bool isempty() const noexcept { return port_ == 0 && !is_specified(); }
    bool is_specified() const noexcept;
    bool is_v4mapped() const noexcept;
    // The IPv4-mapped test under its other name.
    bool isv4() const noexcept { return is_v4mapped(); }
    bool isloopback() const noexcept;
    // The same, giving the IPv4 address back in host byte order.
    bool is_v4mapped(uint32_t& v4) const noexcept;
    // fe80::/10 (link-local) or fec0::/10 (site-local).
    bool is_scoped() const noexcept { return addr_[0] == 0xFE && (addr_[1] & 0x80) == 0x80; }
    bool is_global_multicast() const noexcept { return addr_[0] == 0xFF && (addr_[1] & 0x0F) == 0x0E; }
    // For a mapped address its IPv4 address (host order) and port; otherwise the empty ipaddr4.
    ipaddr4 to_ipaddr4() const noexcept;

    // Address bytes as unsigned bytes from the first, then the port.
    bool less(const ipaddr& o) const noexcept;
    friend bool operator<(const ipaddr& a, const ipaddr& b) noexcept { return a.less(b); }
    friend bool operator==(const ipaddr& a, const ipaddr& b) noexcept {
        return a.port_ == b.port_ && std::memcmp(a.addr_, b.addr_, addr_size) == 0;
    }
    uint32_t hash() const noexcept;

    // "(none)" for the empty address; a mapped address as a dotted quad, any other as numeric IPv6
    // text (between '[' and ']' with the port flag); with the port flag and a port, ":%d" follows.
    ustring to_string(bool withport = true) const;

    // The stored form: 16 address bytes, then the port as a little-endian u16.
    void store(uint8_t (&out)[stored_size]) const noexcept;
    static ipaddr load(const uint8_t (&in)[stored_size]) noexcept;
    // The stored form in a file object: a new memory file of 18 bytes; read back from a file of
    // exactly 18 bytes (any other size reads nothing and answers false). The same pair for the
    // 16 address bytes alone (the port is left as it is).
    fileref to_file() const;
    bool from_file(const fileref& f);
    fileref address_to_file() const;
    bool address_from_file(const fileref& f);

private:
    uint8_t addr_[addr_size] = {};
    uint16_t port_ = 0;
};

class ipaddr4 {
public:
    static constexpr size_t stored_size = 6;  // address u32 LE, port u16 LE

    ipaddr4() noexcept = default;
    // Address in host byte order (first octet in the most significant byte) and port (assertion
    // "port_ < 0x10000").
    ipaddr4(uint32_t addr_host_order, uint32_t port);
    // A numeric dotted quad, with an optional ":port"; anything else gives (0, 0).
    static ipaddr4 from_numeric(const ustring& text);
    // A host list separated by ',': the first entry that is a numeric address other than 0.0.0.0
    // and 255.255.255.255; when none is, one entry chosen at random resolved by name (one of its
    // addresses at random). (0, 0) when nothing resolved.
    explicit ipaddr4(const ustring& text);
    // This computer's first IPv4 address with the port.
    static ipaddr4 local(uint32_t port);

    uint32_t address() const noexcept { return addr_; }
    uint32_t network_address() const noexcept;
    uint16_t port() const noexcept { return port_; }
    // Neither 0 nor 255.255.255.255.
    bool valid() const noexcept { return addr_ != 0 && addr_ != 0xFFFFFFFFu; }
    uint32_t hash() const noexcept { return uint32_t(port_) ^ addr_; }
    friend bool operator<(const ipaddr4& a, const ipaddr4& b) noexcept {
        return a.addr_ != b.addr_ ? a.addr_ < b.addr_ : a.port_ < b.port_;
    }
    friend bool operator==(const ipaddr4& a, const ipaddr4& b) noexcept {
        return a.addr_ == b.addr_ && a.port_ == b.port_;
    }
    // "(none)" when the address is 0; otherwise the dotted quad, then ":%d" when the port is not 0.
    ustring to_string() const;

    void store(uint8_t (&out)[stored_size]) const noexcept;
    static ipaddr4 load(const uint8_t (&in)[stored_size]) noexcept;
    // The stored form in a file object (6 bytes); from a file that must hold exactly 6 bytes
    // (assertion, nothing read, false otherwise).
    fileref to_file() const;
    bool from_file(const fileref& f);

private:
    uint32_t addr_ = 0;
    uint16_t port_ = 0;
};
