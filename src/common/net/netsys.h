// Name resolution: host names to address lists and back to text, and this computer's name.
//
// netsys gives ipaddr values (IPv6-capable, IPv4 as IPv4-mapped addresses); netsys4 is its
// IPv4-only twin with ipaddr4 values. Both ask the host's resolver (platform/netresolve.h), which
// answers this computer's name and reverse look-ups itself and can be scripted by tests; the
// process-wide address family (net/sockaddr.h) narrows getaddrinfo to IPv4 in IPv4 mode.
//
// Failures are results (false, empty texts) after a trace line; nothing throws. Any thread may
// call; each class serialises its gethostbyname and protocol look-ups on a lock of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "net/ipaddr.h"
#include "strings/stringlist.h"
#include "strings/ustring.h"

struct addrinfo;

// Hints of an address look-up (all zero when made).
struct addrhints {
    int32_t flags = 0;     // the system's address-lookup flag bits
    int32_t family = 0;    // 0 any, AF_INET, AF_INET6
    int32_t socktype = 0;
    int32_t protocol = 0;

    addrhints& passive();        // AI_PASSIVE
    addrhints& canonname();      // AI_CANONNAME
    addrhints& addressconfig();  // AI_ADDRCONFIG
    addrhints& v4mapped();       // AI_V4MAPPED
    addrhints& ipv4();           // family AF_INET
    addrhints& ipv6();           // family AF_INET6
    // The four values in a system record whose other fields are zero.
    void to_addrinfo(addrinfo& out) const;
};

struct hostentry {
    ustring name;  // the official name
    stringlist aliases;
    int32_t addrtype = 0;
    std::vector<ipaddr> addresses;
};

struct hostentry4 {
    ustring name;
    stringlist aliases;
    int32_t addrtype = 0;
    std::vector<ipaddr4> addresses;
};

struct hostaddresses {
    ustring name;  // the canonical name (empty unless asked for)
    std::vector<ipaddr> addresses;
};

struct protoentry {
    ustring name;
    int32_t number = 0;
    stringlist aliases;
};

class netsys {
public:
    // This computer's host name in lower case; empty on failure.
    static ustring currhostname();
    // The legacy look-up: true when at least one address came back.
    static bool gethostbyname(const char* name, hostentry& out);
    static bool gethostbyname(const ustring& name, hostentry& out) { return gethostbyname(name.c_str(), out); }
    // Addresses in the order the resolver gives them (one per result; a result of another family
    // is the empty address); true also when none came back, false when the look-up failed.
    static bool getaddrinfo(const char* host, const addrhints& hints, hostaddresses& out);
    // The resolver the rest of the system calls (getaddrinfo, or the legacy look-up when bit
    // 0x4000000 of debug word 6 is set).
    static bool resolve(const ustring& host, const addrhints& hints, hostaddresses& out);
    // The "icmp" entry (the name given is not looked at).
    static bool getprotobyname(protoentry& out);
    static bool getprotobyname(const ustring& name, protoentry& out);
    // This computer's canonical name in lower case / the text of its first address; empty on failure.
    static ustring fqdn();
    static ustring first_address();
    // A dotted address in network byte order; 0 when the text is none (255.255.255.255 as well).
    static uint32_t inet_addr(const char* text);
    static bool inet_addr(const char* text, uint32_t& out);
    static uint32_t inet_addr(const ustring& text) { return inet_addr(text.c_str()); }
    // "%u.%u.%u.%u" of four bytes in memory order into a 22-byte buffer; of a network-order word.
    static void dotted_quad(const uint8_t* bytes, char (&out)[22]);
    static ustring dotted_quad(uint32_t network_order);
    // The numeric text of an address without port (a dotted quad for an IPv4-mapped one); empty
    // when it cannot be formed.
    static ustring numeric_text(const ipaddr& a);
    static ustring numeric_text(const uint8_t (&bytes)[16]);
};

class netsys4 {
public:
    static ustring currhostname();
    static bool gethostbyname(const char* name, hostentry4& out);
    static bool gethostbyname(const ustring& name, hostentry4& out) { return gethostbyname(name.c_str(), out); }
    static bool getprotobyname(protoentry& out);
    static bool getprotobyname(const ustring& name, protoentry& out);
    static ustring fqdn();
    static ustring first_address();
    static uint32_t inet_addr(const char* text) { return netsys::inet_addr(text); }
    static bool inet_addr(const char* text, uint32_t& out) { return netsys::inet_addr(text, out); }
    static uint32_t inet_addr(const ustring& text) { return netsys::inet_addr(text.c_str()); }
    static void dotted_quad(const uint8_t* bytes, char (&out)[22]) { netsys::dotted_quad(bytes, out); }
    static ustring dotted_quad(uint32_t network_order) { return netsys::dotted_quad(network_order); }
};
