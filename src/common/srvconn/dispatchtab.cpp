#include "srvconn/dispatchtab.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <string>

#include "diag/debug.h"
#include "net/certfiles.h"
#include "server/xml_message.h"

namespace {

constexpr size_t record_size = 8;

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// A whole signed decimal; false for anything else (empty, trailing bytes, out of range).
bool read_int64(const ustring& text, int64_t& out) {
    const char* b = text.c_str();
    const char* e = b + text.bytelength();
    if (b != e && *b == '+') ++b;
    auto r = std::from_chars(b, e, out);
    return r.ec == std::errc() && r.ptr == e && b != e;
}

// An address text as the table writes it: numeric first, a host name through the resolver.
ipaddr address_of(const ustring& text) {
    if (text.empty() || text == "(none)") return ipaddr();
    ipaddr a = ipaddr::from_numeric(text);
    return a.is_specified() ? a : ipaddr(text);
}

// "hfsdnsaddress": "a.b.c.d", "a.b.c.d:port", "name:port", "[v6]", "[v6]:port", a bare IPv6
// text; "(none)". False when the port is not in 0..65535.
bool read_server_address(const ustring& text, ipaddr& out) {
    const std::string s = text.c_str();
    std::string host = s, port;
    if (!s.empty() && s.front() == '[') {
        const size_t close = s.find(']');
        if (close != std::string::npos && close + 1 < s.size() && s[close + 1] == ':') {
            host = s.substr(0, close + 1);
            port = s.substr(close + 2);
        }
    } else if (s.find(':') != std::string::npos && s.find(':') == s.rfind(':')) {
        host = s.substr(0, s.rfind(':'));
        port = s.substr(s.rfind(':') + 1);
    }
    uint64_t p = 0;
    if (!port.empty()) {
        auto r = std::from_chars(port.data(), port.data() + port.size(), p);
        if (r.ec != std::errc() || r.ptr != port.data() + port.size()) p = 0;
    }
    if (p > 0xFFFF) return false;
    out = ipaddr(address_of(ustring(host.c_str())), static_cast<uint32_t>(p));
    return true;
}

std::vector<unsigned char> bytes_of(const fileref& f) {
    std::vector<unsigned char> b(f.size());
    if (!b.empty()) f->getslice(0, static_cast<uint32_t>(b.size()), b.data());
    return b;
}

}  // namespace

bool dispatchtab::records_from(const unsigned char* data, size_t size, std::vector<noderecord>& out) {
    out.clear();
    if (size % record6_size != 0) return false;
    for (size_t off = 0; off < size; off += record6_size) {
        uint8_t stored[ipaddr::stored_size];
        std::memcpy(stored, data + off, ipaddr::stored_size);
        out.push_back({ipaddr::load(stored), le16(data + off + ipaddr::stored_size)});
    }
    return true;
}

dispatchtab::dispatchtab(const std::vector<noderecord>& records, noderandom& rng) : rng_(&rng) {
    for (const noderecord& r : records) {
        if (r.datacenter >= records.size()) {
            debug::trace(debug::current(), "dispatchtab: node record names datacenter %u of %I64u", unsigned(r.datacenter),
                         uint64_t(records.size()));
            return;
        }
    }
    dcs_.resize(records.size());
    for (const noderecord& r : records) dcs_[r.datacenter].push_back(r.addr);
    nodecount_ = static_cast<uint32_t>(records.size());
    randomize();
}

dispatchtab::dispatchtab(const fileref& data, bool xml, noderandom& rng) : rng_(&rng) {
    const std::vector<unsigned char> b = bytes_of(data);
    if (xml) {
        loadxml(b);
    } else {
        loadbinary(b);
    }
    randomize();
}

void dispatchtab::loadbinary(const std::vector<unsigned char>& b) {
    if (b.size() <= 1) return;
    const uint16_t d = le16(b.data());
    if (d == 0) return;
    // Refused whole, before anything is stored: a cut record or a datacenter outside the table
    // means the data is not a table.
    if ((b.size() - 2) % record_size != 0) {
        debug::trace(debug::current(), "dispatchtab: %I64u bytes do not end on a node record", uint64_t(b.size()));
        return;
    }
    for (size_t off = 2; off < b.size(); off += record_size) {
        if (le16(&b[off + 6]) >= d) {
            debug::trace(debug::current(), "dispatchtab: node record names datacenter %u of %u", le16(&b[off + 6]),
                         unsigned(d));
            return;
        }
    }
    dcs_.resize(d);
    for (size_t off = 2; off < b.size(); off += record_size) {
        dcs_[le16(&b[off + 6])].push_back(ipaddr(ipaddr::from_v4_network(htonl(le32(&b[off]))), le16(&b[off + 4])));
        ++nodecount_;
    }
}

void dispatchtab::loadxml(const std::vector<unsigned char>& b) {
    std::string text(b.begin(), b.end());
    xml_messagep root(new xml_message());
    if (!root->parse(text.c_str(), true)) {
        debug::trace(debug::current(), "Dispatch table is not valid XML");
        return;
    }
    int64_t t = 0;
    hfscreatetime = read_int64(root->getattr("hfscreatetime"), t) ? t : 0;
    const ustring server = root->getattr("hfsdnsaddress");
    if (!server.empty() && !read_server_address(server, hfsdnsaddress)) {
        debug::trace(debug::current(), "dispatchtab: server address '%s' has a port above 65535", server.c_str());
        hfsdnsaddress = ipaddr();
    }
    for (const xml_messagep& dc : root->children) {
        if (!dc) continue;
        std::vector<ipaddr>& nodes = dcs_.emplace_back();
        for (const xml_messagep& n : dc->children) {
            if (!n) continue;
            int64_t port = 0;
            const ustring ptext = n->getattr("port");
            if (!ptext.empty() && !read_int64(ptext, port)) port = 0;
            if (port < 0 || port > 0xFFFF) {
                debug::trace(debug::current(), "dispatchtab: node port %s is not a port; node skipped", ptext.c_str());
                continue;
            }
            const ipaddr a = address_of(n->getattr("addr"));
            // A node the server sent without address and port is written as "(none)" and read
            // back as that node, so the table file keeps every node's place; a node element
            // without them otherwise names nothing.
            if (!a.is_specified() && port == 0 && n->getattr("addr") != "(none)") continue;
            nodes.push_back(ipaddr(a, static_cast<uint32_t>(port)));
            ++nodecount_;
        }
    }
}

void dispatchtab::randomize() {
    if (dcs_.empty()) return;
    nextdc_ = static_cast<int32_t>(rng_->below(static_cast<uint32_t>(dcs_.size())));
    nextnode_.assign(dcs_.size(), -1);
    for (size_t i = 0; i < dcs_.size(); ++i) {
        if (!dcs_[i].empty()) nextnode_[i] = static_cast<int32_t>(rng_->below(static_cast<uint32_t>(dcs_[i].size())));
    }
}

ipaddr dispatchtab::address(int32_t datacenter, int32_t node, bool tlsport) const {
    QV_ASSERT(datacenter >= 0 && node >= 0);
    if (datacenter < 0 || node < 0 || static_cast<size_t>(datacenter) >= dcs_.size()) return ipaddr();
    const std::vector<ipaddr>& nodes = dcs_[static_cast<size_t>(datacenter)];
    if (static_cast<size_t>(node) >= nodes.size()) return ipaddr();
    const ipaddr& a = nodes[static_cast<size_t>(node)];
    return tlsport ? ipaddr(a, static_cast<uint16_t>(a.port() + 2000)) : a;
}

ipaddr dispatchtab::nextin(int32_t datacenter, bool tlsport) {
    QV_ASSERT(datacenter >= 0);
    if (datacenter < 0 || static_cast<size_t>(datacenter) >= dcs_.size()) return ipaddr();
    const size_t d = static_cast<size_t>(datacenter);
    if (dcs_[d].empty()) return ipaddr();
    const int32_t i = nextnode_[d];
    nextnode_[d] = static_cast<int32_t>((static_cast<size_t>(i) + 1) % dcs_[d].size());
    return address(datacenter, i, tlsport);
}

ipaddr dispatchtab::next(bool tlsport) {
    for (size_t tries = 0; tries < dcs_.size(); ++tries) {
        const int32_t d = nextdc_;
        nextdc_ = static_cast<int32_t>((static_cast<size_t>(d) + 1) % dcs_.size());
        if (!dcs_[static_cast<size_t>(d)].empty()) return nextin(d, tlsport);
    }
    return ipaddr();
}

int32_t dispatchtab::nodecount(int32_t datacenter) const {
    QV_ASSERT(datacenter >= 0);
    if (datacenter < 0 || static_cast<size_t>(datacenter) >= dcs_.size()) return 0;
    return static_cast<int32_t>(dcs_[static_cast<size_t>(datacenter)].size());
}

bool dispatchtab::equals(const dispatchtab& other) const {
    return hfscreatetime == other.hfscreatetime && dcs_ == other.dcs_;
}

ustring dispatchtab::toxml() const {
    // The element tree's text form ("\n" line ends, two-space indent), written straight from the
    // table: names and values here never need an entity.
    std::string out = "<dispatchtab hfsdnsaddress=\"";
    out += hfsdnsaddress.to_string(true).c_str();
    out += "\" hfscreatetime=\"";
    // The 32-bit text for every value that fits it; the full value otherwise, so that a create
    // time of 2^31 or more is not cut to its low half.
    out += std::to_string(hfscreatetime);
    out += dcs_.empty() ? "\" />\n" : "\">\n";
    for (size_t d = 0; d < dcs_.size(); ++d) {
        const std::string dc = "dc" + std::to_string(d);
        if (dcs_[d].empty()) {
            out += "  <" + dc + " />\n";
            continue;
        }
        out += "  <" + dc + ">\n";
        for (size_t n = 0; n < dcs_[d].size(); ++n) {
            out += "    <n";
            out += std::to_string(n);
            out += " addr=\"";
            out += dcs_[d][n].to_string(false).c_str();
            out += "\" port=\"";
            out += std::to_string(dcs_[d][n].port());
            out += "\" />\n";
        }
        out += "  </" + dc + ">\n";
    }
    if (!dcs_.empty()) out += "</dispatchtab>\n";
    return ustring(out.c_str());
}

bool dispatchtab::writefile(const ustring& path) const {
    return certfiles::write(path, std::string(toxml().c_str()), certfiles::public_mode);
}

void dispatchtab::dump() const {
    for (size_t d = 0; d < dcs_.size(); ++d) {
        debug::trace(debug::current(), "datacenter=%d", static_cast<int32_t>(d));
        for (size_t n = 0; n < dcs_[d].size(); ++n) {
            debug::trace(debug::current(), "node(%d,%d)=%s", static_cast<int32_t>(d), static_cast<int32_t>(n),
                         dcs_[d][n].to_string(true).c_str());
        }
    }
}
