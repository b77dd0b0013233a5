// The host's resolver: this computer's name, names to addresses, addresses back to names and the
// protocol table, in the shape of the Winsock resolver calls (gethostname, getaddrinfo,
// gethostbyname, getnameinfo, getprotobyname).
//
// Where the answers come from, first match: a source installed through netresolve::set_source
// (tests script names and reverse look-ups with it, without DNS); otherwise the host in force:
// its computer name is this computer's name, and that name and "localhost" resolve to the
// loopback address (127.0.0.1, or ::1 when only IPv6 is asked for) and back; every other name
// and address goes to the system resolver. The protocol table falls back to the ICMP entry when
// the system has none.
//
// Results are plain values; any thread may call. set_source is for start-up and tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace netresolve {

// One address of a look-up. family AF_INET (bytes 0-3 hold the address) or AF_INET6 (16 bytes);
// another family keeps its number and no bytes. length is the socket-address length the system
// reported (16 for IPv4, 28 for IPv6). The port in host byte order.
struct address {
    int family = 0;
    uint32_t length = 0;
    uint8_t bytes[16] = {};
    uint16_t port = 0;
};

struct lookup {
    std::string canonical;  // empty unless asked for (AI_CANONNAME)
    std::vector<address> addresses;
};

// A legacy host entry (gethostbyname): each address is `length` raw bytes.
struct hostent_copy {
    std::string name;
    std::vector<std::string> aliases;
    int addrtype = 0;
    int length = 0;
    std::vector<std::vector<uint8_t>> addresses;
};

struct protocol {
    std::string name;
    int number = 0;
    std::vector<std::string> aliases;
};

class source {
public:
    virtual ~source() = default;
    // 0 with the name (as the system gives it), or a non-zero result of the call.
    virtual int hostname(std::string& out) = 0;
    // 0, or an EAI_* value (sys_errno set for EAI_SYSTEM). hints as getaddrinfo's.
    virtual int getaddrinfo(const char* host, int flags, int family, int socktype, int protocol, lookup& out,
                            int& sys_errno) = 0;
    // Whether the name has an entry.
    virtual bool gethostbyname(const char* name, hostent_copy& out) = 0;
    // 0 with the name of the address (numeric: its numeric text), or an EAI_* value.
    virtual int getnameinfo(const address& a, bool numeric, std::string& out) = 0;
    // Whether the protocol has an entry.
    virtual bool getprotobyname(const char* name, protocol& out) = 0;
};

// The source in force (the host's, unless one is installed).
source& current();
// Installs a source (null: the host's again); returns the one installed before (null: none).
source* set_source(source* s);
// The host's own source (what current() answers without an installed one).
source& host_source();

}  // namespace netresolve
