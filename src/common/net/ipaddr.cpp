#include "net/ipaddr.h"

#include "diag/debug.h"
#include "files/fileref.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "diag/debug.h"
#include "net/netsys.h"
#include "net/sockaddr.h"

namespace {

// Whether the port fits; a port that does not is reported and refused.
bool check_port(uint32_t port) {
    if (port < 0x10000) return true;
    debug::assert_check(debug::current(), false, "port_ < 0x10000", "ipaddr", __LINE__);
    return false;
}

std::vector<std::string> split_list(const ustring& text) {
    std::vector<std::string> out;
    std::string s = text.c_str();
    size_t start = 0;
    for (;;) {
        size_t comma = s.find(',', start);
        out.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

}  // namespace

ipaddr::ipaddr(const uint8_t (&addr)[addr_size], uint32_t port) {
    if (!check_port(port)) return;
    port_ = static_cast<uint16_t>(port);
    std::memcpy(addr_, addr, addr_size);
}

ipaddr::ipaddr(const ipaddr& o, uint32_t port) {
    if (!check_port(port)) return;
    port_ = static_cast<uint16_t>(port);
    std::memcpy(addr_, o.addr_, addr_size);
}

ipaddr::ipaddr(const ustring& text) {
    if (text.empty()) return;
    if (text.equal_nocase(ustring("127.0.0.1"))) {
        *this = from_v4_network(htonl(INADDR_LOOPBACK));
        return;
    }
    if (text == "::1") {
        addr_[15] = 1;
        return;
    }
    for (std::string entry : split_list(text)) {
        size_t b = 0;
        while (b < entry.size() && entry[b] == '[') ++b;
        size_t e = entry.size();
        while (e > b && entry[e - 1] == ']') --e;
        entry = entry.substr(b, e - b);
        hostaddresses r;
        if (!netsys::resolve(ustring(entry.c_str()), addrhints(), r) || r.addresses.empty()) continue;
        const ipaddr& pick = r.addresses[static_cast<size_t>(std::rand()) % r.addresses.size()];
        std::memcpy(addr_, pick.addr_, addr_size);
    }
}

ipaddr::ipaddr(const ustring& text, uint32_t port) : ipaddr(text) {
    if (!check_port(port)) {
        *this = ipaddr();
        return;
    }
    port_ = static_cast<uint16_t>(port);
}

ipaddr ipaddr::local(uint32_t port) {
    if (!check_port(port)) return ipaddr();
    ipaddr a;
    a.port_ = static_cast<uint16_t>(port);
    hostaddresses first;
    if (!netsys::resolve(netsys::currhostname(), addrhints(), first) || first.addresses.empty()) return a;
    hostaddresses again;
    if (!netsys::resolve(first.addresses.front().to_string(false), addrhints(), again) || again.addresses.empty())
        return a;
    std::memcpy(a.addr_, again.addresses.front().addr_, addr_size);
    return a;
}

ipaddr ipaddr::wildcard(uint32_t port) {
    ipaddr a = sockaddr_type::family() == AF_INET6 ? ipaddr() : from_v4_network(0);
    return ipaddr(a, port);
}

bool ipaddr::set_from_sockaddr(const sockaddr* sa, socklen_t len) noexcept {
    if (sa == nullptr) return false;
    if (sa->sa_family == AF_INET && len == sizeof(sockaddr_in)) {
        const auto* s = reinterpret_cast<const sockaddr_in*>(sa);
        *this = from_v4_network(s->sin_addr.s_addr);
        port_ = ntohs(s->sin_port);
        return true;
    }
    if (sa->sa_family == AF_INET6 && len == sizeof(sockaddr_in6)) {
        const auto* s = reinterpret_cast<const sockaddr_in6*>(sa);
        std::memcpy(addr_, &s->sin6_addr, addr_size);
        port_ = ntohs(s->sin6_port);
        return true;
    }
    return false;
}

socklen_t ipaddr::to_sockaddr(sockaddr_storage& out) const noexcept {
    return to_sockaddr(out, sockaddr_type::family());
}

socklen_t ipaddr::to_sockaddr(sockaddr_storage& out, int family) const noexcept {
    std::memset(&out, 0, sizeof out);
    if (family == AF_INET6) {
        auto* s = reinterpret_cast<sockaddr_in6*>(&out);
        s->sin6_family = AF_INET6;
        std::memcpy(&s->sin6_addr, addr_, addr_size);
        s->sin6_port = htons(port_);
        return sizeof(sockaddr_in6);
    }
    if (!is_v4mapped()) return 0;
    auto* s = reinterpret_cast<sockaddr_in*>(&out);
    s->sin_family = AF_INET;
    std::memcpy(&s->sin_addr, addr_ + 12, 4);
    s->sin_port = htons(port_);
    return sizeof(sockaddr_in);
}

bool ipaddr::isloopback() const noexcept {
    static const uint8_t v6[addr_size] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    uint32_t v4 = 0;
    if (is_v4mapped(v4)) return v4 == INADDR_LOOPBACK;
    return std::memcmp(addr_, v6, addr_size) == 0;
}

ipaddr ipaddr::from_v4_network(uint32_t v4) noexcept {
    ipaddr a;
    a.addr_[10] = a.addr_[11] = 0xFF;
    std::memcpy(a.addr_ + 12, &v4, 4);
    return a;
}

ipaddr::ipaddr(const ipaddr4& a) noexcept : ipaddr(from_v4_network(a.network_address())) {
    port_ = a.port();
}

ipaddr ipaddr::from_numeric(const ustring& text) {
    std::string s = text.c_str();
    if (!s.empty() && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
    ipaddr a;
    in_addr v4{};
    if (inet_pton(AF_INET, s.c_str(), &v4) == 1) return from_v4_network(v4.s_addr);
    if (inet_pton(AF_INET6, s.c_str(), a.addr_) != 1) return ipaddr();
    return a;
}

bool ipaddr::is_specified() const noexcept {
    for (uint8_t b : addr_)
        if (b != 0) return true;
    return false;
}

bool ipaddr::is_v4mapped() const noexcept {
    static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(addr_, prefix, sizeof prefix) == 0;
}

bool ipaddr::is_v4mapped(uint32_t& v4) const noexcept {
    if (!is_v4mapped()) return false;
    v4 = uint32_t(addr_[12]) << 24 | uint32_t(addr_[13]) << 16 | uint32_t(addr_[14]) << 8 | addr_[15];
    return true;
}

ipaddr4 ipaddr::to_ipaddr4() const noexcept {
    uint32_t v4 = 0;
    if (!is_v4mapped(v4)) return ipaddr4();
    return ipaddr4(v4, port_);
}

bool ipaddr::less(const ipaddr& o) const noexcept {
    int c = std::memcmp(addr_, o.addr_, addr_size);
    return c != 0 ? c < 0 : port_ < o.port_;
}

uint32_t ipaddr::hash() const noexcept {
    uint32_t h = port_;
    for (uint8_t b : addr_) h = (h << 5) ^ static_cast<uint32_t>(static_cast<int32_t>(h) >> 27) ^ b;
    return h;
}

ustring ipaddr::to_string(bool withport) const {
    if (isempty()) return ustring("(none)");
    char buf[INET6_ADDRSTRLEN + 8];
    ustring out;
    uint32_t v4 = 0;
    if (is_v4mapped(v4)) {
        out = ustring::format("%u.%u.%u.%u", v4 >> 24, (v4 >> 16) & 0xFF, (v4 >> 8) & 0xFF, v4 & 0xFF);
    } else if (inet_ntop(AF_INET6, addr_, buf, sizeof buf) == nullptr) {
        out = ustring("(error)");
    } else {
        out = withport ? ustring::format("[%s]", buf) : ustring(buf);
    }
    if (withport && port_ != 0) out += ustring::format(":%d", int(port_));
    return out;
}

void ipaddr::store(uint8_t (&out)[stored_size]) const noexcept {
    std::memcpy(out, addr_, addr_size);
    out[16] = static_cast<uint8_t>(port_);
    out[17] = static_cast<uint8_t>(port_ >> 8);
}

ipaddr ipaddr::load(const uint8_t (&in)[stored_size]) noexcept {
    ipaddr a;
    std::memcpy(a.addr_, in, addr_size);
    a.port_ = static_cast<uint16_t>(in[16] | in[17] << 8);
    return a;
}

ipaddr4::ipaddr4(uint32_t addr, uint32_t port) {
    if (!check_port(port)) return;
    addr_ = addr;
    port_ = static_cast<uint16_t>(port);
}

ipaddr4::ipaddr4(const ustring& text) {
    if (text.empty()) return;
    std::vector<std::string> entries = split_list(text);
    for (const std::string& e : entries) {
        in_addr a{};
        if (inet_pton(AF_INET, e.c_str(), &a) != 1) continue;
        uint32_t h = ntohl(a.s_addr);
        if (h == 0 || h == 0xFFFFFFFFu) continue;
        addr_ = h;
        return;
    }
    const std::string& pick = entries[static_cast<size_t>(std::rand()) % entries.size()];
    hostentry4 r;
    if (!netsys4::gethostbyname(pick.c_str(), r) || r.addresses.empty()) return;
    addr_ = r.addresses[static_cast<size_t>(std::rand()) % r.addresses.size()].address();
}

ipaddr4 ipaddr4::local(uint32_t port) {
    if (!check_port(port)) return ipaddr4();
    hostentry4 r;
    if (!netsys4::gethostbyname(netsys4::currhostname(), r) || r.addresses.empty()) return ipaddr4(0, port);
    return ipaddr4(r.addresses.front().address(), port);
}

ipaddr4 ipaddr4::from_numeric(const ustring& text) {
    std::string s = text.c_str();
    uint32_t port = 0;
    size_t colon = s.find(':');
    if (colon != std::string::npos) {
        std::string p = s.substr(colon + 1);
        if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return ipaddr4();
        port = static_cast<uint32_t>(std::stoul(p));
        if (port >= 0x10000) return ipaddr4();
        s.resize(colon);
    }
    in_addr v4{};
    if (inet_pton(AF_INET, s.c_str(), &v4) != 1) return ipaddr4();
    return ipaddr4(ntohl(v4.s_addr), port);
}

uint32_t ipaddr4::network_address() const noexcept { return htonl(addr_); }

ustring ipaddr4::to_string() const {
    if (addr_ == 0) return ustring("(none)");
    ustring out = ustring::format("%u.%u.%u.%u", addr_ >> 24, (addr_ >> 16) & 0xFF, (addr_ >> 8) & 0xFF, addr_ & 0xFF);
    if (port_ != 0) out += ustring::format(":%d", int(port_));
    return out;
}

void ipaddr4::store(uint8_t (&out)[stored_size]) const noexcept {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(addr_ >> (8 * i));
    out[4] = static_cast<uint8_t>(port_);
    out[5] = static_cast<uint8_t>(port_ >> 8);
}

ipaddr4 ipaddr4::load(const uint8_t (&in)[stored_size]) noexcept {
    ipaddr4 a;
    a.addr_ = uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
    a.port_ = static_cast<uint16_t>(in[4] | in[5] << 8);
    return a;
}

// ---- stored forms in file objects ----

namespace {

// The n bytes of f into out when f holds exactly n bytes.
bool read_exact(const fileref& f, uint8_t* out, uint32_t n) {
    if (f.isnull() || f.size() != n) return false;
    f->getslice(0, n, out);
    return true;
}

}  // namespace

fileref ipaddr::to_file() const {
    uint8_t b[stored_size];
    store(b);
    fileref f;
    f.newmem_copy(b, stored_size);
    return f;
}

bool ipaddr::from_file(const fileref& f) {
    uint8_t b[stored_size];
    if (!read_exact(f, b, stored_size)) return false;
    *this = load(b);
    return true;
}

fileref ipaddr::address_to_file() const {
    fileref f;
    f.newmem_copy(addr_, addr_size);
    return f;
}

bool ipaddr::address_from_file(const fileref& f) {
    uint8_t b[addr_size];
    if (!read_exact(f, b, addr_size)) return false;
    std::memcpy(addr_, b, addr_size);
    return true;
}

fileref ipaddr4::to_file() const {
    uint8_t b[stored_size];
    store(b);
    fileref f;
    f.newmem_copy(b, stored_size);
    return f;
}

bool ipaddr4::from_file(const fileref& f) {
    uint8_t b[stored_size];
    if (!read_exact(f, b, stored_size)) {
        debug::assert_fail("f.size() == sizeof(*this)", __FILE__, __LINE__);
        return false;
    }
    *this = load(b);
    return true;
}
