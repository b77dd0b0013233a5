#include "platform/secdesc.h"

#include <cstdlib>
#include <vector>

#include "util/lebytes.h"

namespace secdesc {
namespace {

const unsigned char* u(const void* p) { return static_cast<const unsigned char*>(p); }

// The length of the SID at p (n bytes there), 0 when it is not sound.
size_t sid_length(const unsigned char* p, size_t n) {
    if (n < 8 || p[0] != 1 || p[1] > 15) return 0;
    const size_t len = 8 + 4 * static_cast<size_t>(p[1]);
    return len <= n ? len : 0;
}

// The length of the list at p (n bytes there), 0 when it is not sound.
size_t acl_length(const unsigned char* p, size_t n) {
    if (n < 8 || (p[0] != 2 && p[0] != 4)) return 0;
    const size_t size = lebytes::get16(p + 2);
    const size_t count = lebytes::get16(p + 4);
    if (size < 8 || size > n) return 0;
    size_t at = 8;
    for (size_t i = 0; i < count; ++i) {
        if (size - at < 4) return 0;
        const size_t ace = lebytes::get16(p + at + 2);
        if (ace < 4 || ace > size - at) return 0;
        at += ace;
    }
    return size;
}

void put_sid(std::string& out, const std::vector<uint32_t>& subs, uint8_t authority) {
    out += static_cast<char>(1);
    out += static_cast<char>(subs.size());
    out.append(5, '\0');
    out += static_cast<char>(authority);
    for (uint32_t s : subs) {
        unsigned char b[4];
        lebytes::put32(b, s);
        out.append(reinterpret_cast<char*>(b), 4);
    }
}

}  // namespace

bool parse(const void* bytes, size_t size, parts& out) {
    out = parts();
    const unsigned char* p = u(bytes);
    if (p == nullptr || size < 20 || p[0] != 1) return false;
    const WORD control = static_cast<WORD>(lebytes::get16(p + 2));
    if ((control & SE_SELF_RELATIVE) == 0) return false;
    const size_t offs[4] = {lebytes::get32(p + 4), lebytes::get32(p + 8), lebytes::get32(p + 12), lebytes::get32(p + 16)};
    std::string* sids[2] = {&out.owner, &out.group};
    for (int i = 0; i < 2; ++i) {
        if (offs[i] == 0) continue;
        if (offs[i] < 20 || offs[i] >= size) return false;
        const size_t len = sid_length(p + offs[i], size - offs[i]);
        if (len == 0) return false;
        sids[i]->assign(reinterpret_cast<const char*>(p + offs[i]), len);
    }
    const WORD present[2] = {SE_SACL_PRESENT, SE_DACL_PRESENT};
    std::string* lists[2] = {&out.sacl, &out.dacl};
    bool* has[2] = {&out.has_sacl, &out.has_dacl};
    for (int i = 0; i < 2; ++i) {
        if ((control & present[i]) == 0) continue;
        *has[i] = true;
        const size_t off = offs[2 + i];
        if (off == 0) continue;  // a null list
        if (off < 20 || off >= size) return false;
        const size_t len = acl_length(p + off, size - off);
        if (len == 0) return false;
        lists[i]->assign(reinterpret_cast<const char*>(p + off), len);
    }
    out.control = static_cast<WORD>(control & ~(SE_SACL_PRESENT | SE_DACL_PRESENT));
    return true;
}

bool parse(const std::string& bytes, parts& out) { return parse(bytes.data(), bytes.size(), out); }

std::string build(const parts& p) {
    std::string out(20, '\0');
    auto* h = reinterpret_cast<unsigned char*>(&out[0]);
    h[0] = 1;
    WORD control = static_cast<WORD>(p.control | SE_SELF_RELATIVE);
    if (p.has_sacl) control |= SE_SACL_PRESENT;
    if (p.has_dacl) control |= SE_DACL_PRESENT;
    uint32_t offs[4] = {0, 0, 0, 0};
    auto add = [&](const std::string& part, int slot) {
        if (part.empty()) return;
        offs[slot] = static_cast<uint32_t>(out.size());
        out += part;
    };
    if (p.has_sacl) add(p.sacl, 2);
    if (p.has_dacl) add(p.dacl, 3);
    add(p.owner, 0);
    add(p.group, 1);
    h = reinterpret_cast<unsigned char*>(&out[0]);
    lebytes::put16(h + 2, control);
    for (int i = 0; i < 4; ++i) lebytes::put32(h + 4 + 4 * i, offs[i]);
    return out;
}

std::string select(const std::string& full, DWORD info) {
    parts p;
    if (!parse(full, p)) return std::string();
    parts s;
    s.control = p.control;
    if (info & OWNER_SECURITY_INFORMATION) s.owner = p.owner;
    if (info & GROUP_SECURITY_INFORMATION) s.group = p.group;
    if (info & DACL_SECURITY_INFORMATION) {
        s.has_dacl = p.has_dacl;
        s.dacl = p.dacl;
    }
    if (info & SACL_SECURITY_INFORMATION) {
        s.has_sacl = p.has_sacl;
        s.sacl = p.sacl;
    }
    return build(s);
}

bool merge(const std::string& current, const std::string& given, DWORD info, std::string& out) {
    parts g;
    if (!parse(given, g)) return false;
    parts c;
    if (!parse(current, c)) c = parts();
    if (info & OWNER_SECURITY_INFORMATION) c.owner = g.owner;
    if (info & GROUP_SECURITY_INFORMATION) c.group = g.group;
    if (info & DACL_SECURITY_INFORMATION) {
        c.has_dacl = g.has_dacl;
        c.dacl = g.dacl;
    }
    if (info & SACL_SECURITY_INFORMATION) {
        c.has_sacl = g.has_sacl;
        c.sacl = g.sacl;
    }
    out = build(c);
    return true;
}

std::string sid_from_text(const std::string& text) {
    if (text.size() < 4 || text.compare(0, 4, "S-1-") != 0) return std::string();
    std::vector<uint32_t> nums;
    size_t at = 4;
    while (at <= text.size()) {
        size_t end = text.find('-', at);
        if (end == std::string::npos) end = text.size();
        if (end == at) return std::string();
        unsigned long long v = 0;
        for (size_t i = at; i < end; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::string();
            v = v * 10 + static_cast<unsigned>(text[i] - '0');
            if (v > 0xFFFFFFFFull) return std::string();
        }
        nums.push_back(static_cast<uint32_t>(v));
        at = end + 1;
    }
    if (nums.empty() || nums.size() > 16 || nums[0] > 255) return std::string();
    std::string out;
    put_sid(out, std::vector<uint32_t>(nums.begin() + 1, nums.end()), static_cast<uint8_t>(nums[0]));
    return out;
}

std::string default_descriptor() {
    const std::string system = sid_from_text("S-1-5-18");
    const std::string admins = sid_from_text("S-1-5-32-544");
    const std::string users = sid_from_text("S-1-5-32-545");
    std::string aces;
    auto ace = [&](uint32_t mask, const std::string& sid) {
        unsigned char h[8];
        h[0] = 0;  // ACCESS_ALLOWED_ACE_TYPE
        h[1] = 0;
        lebytes::put16(h + 2, static_cast<uint32_t>(8 + sid.size()));
        lebytes::put32(h + 4, mask);
        aces.append(reinterpret_cast<char*>(h), 8);
        aces += sid;
    };
    ace(0x001F01FF, system);
    ace(0x001F01FF, admins);
    ace(0x001200A9, users);
    std::string acl(8, '\0');
    auto* a = reinterpret_cast<unsigned char*>(&acl[0]);
    a[0] = 2;
    lebytes::put16(a + 2, static_cast<uint32_t>(8 + aces.size()));
    lebytes::put16(a + 4, 3);
    acl += aces;
    parts p;
    p.owner = admins;
    p.group = system;
    p.has_dacl = true;
    p.dacl = acl;
    return build(p);
}

}  // namespace secdesc
