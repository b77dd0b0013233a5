#include "server/accounts.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "flags/uapp.h"
#include "logs/output.h"
#include "server/privileges.h"
#include "util/sha1.h"

namespace accounts {

namespace {

bool ishex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool allhex(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!ishex(s[i])) return false;
    return true;
}

std::string check_digits(const hashcode& h) {
    std::string text = std::string(ref_check_text) + h.image().c_str();
    hashcode d;
    lowhash::hash_buffer(d, text.data(), text.size());
    return std::string(d.image().c_str()).substr(0, 8);
}

std::string slashes(const ustring& t) {
    std::string s = t.c_str();
    for (char& c : s)
        if (c == '\\') c = '/';
    std::string out;
    for (char c : s)
        if (!(c == '/' && !out.empty() && out.back() == '/')) out += c;
    return out;
}

ustring u(const std::string& s) { return ustring(s.c_str(), static_cast<int>(s.size())); }

bool valid_utf8(const unsigned char* s, size_t n) {
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > n) return false;
        for (size_t k = 1; k < len; ++k)
            if ((s[i + k] & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

}  // namespace

bool validAccountName(const ustring& name) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(name.c_str());
    size_t n = std::strlen(name.c_str());
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = s[i];
        if (c <= 44 || c == '/' || (c >= ':' && c <= '@') || (c >= '[' && c <= '^') || c == '`' || (c >= '{' && c <= 127))
            return false;
    }
    return valid_utf8(s, n);
}

bool isRef(const ustring& text) {
    std::string s = text.c_str();
    return s.size() > 4 && s.compare(0, 4, "ref{") == 0 && s.back() == '}';
}

hashcode refHash(const ustring& text) {
    std::string s = text.c_str();
    hashcode h;
    if (s.size() != 45 || !isRef(text) || !allhex(s.c_str() + 4, 40)) return hashcode();
    hashcode::parse(s.c_str() + 4, 40, h);
    return h;
}

hashcode checkedRefHash(const ustring& text) {
    std::string s = text.c_str();
    if (s.size() <= 52 || s.compare(0, 4, "ref{") != 0 || s[52] != '}') return hashcode();
    if (!allhex(s.c_str() + 4, 40) || !allhex(s.c_str() + 44, 8)) return hashcode();
    hashcode h;
    if (!hashcode::parse(s.c_str() + 4, 40, h)) return hashcode();
    return check_digits(h) == s.substr(44, 8) ? h : hashcode();
}

ustring makeRef(const hashcode& h) { return ustring::format("ref{%s}", h.image().c_str()); }

ustring makeCheckedRef(const hashcode& h) {
    return ustring::format("ref{%s%s}", h.image().c_str(), check_digits(h).c_str());
}

ustring accountPath(const ustring& text) { return u(slashes(text)); }

bool splitId(const ustring& id_, ustring& username, ustring& domain, ustring& homeacnt) {
    std::string id = slashes(id_), user = slashes(username), dom = slashes(domain), home = slashes(homeacnt);
    if (id.empty()) return false;
    std::string nu, nd, nh;
    size_t at = id.find('@');
    if (at == std::string::npos) {
        nu = id;
        nd = dom.empty() ? "default" : dom;
        nh = home.empty() ? "/" : home;
        bool warn_user = !user.empty() && user != nu;
        username = u(nu);
        domain = u(nd);
        homeacnt = u(nh);
        if (warn_user)
            user_message(output::WARNING, "Both --id and --username have been specified.  Using \"%s\" for username", nu.c_str());
        return true;
    }
    nu = id.substr(0, at);
    std::string rest = id.substr(at + 1);
    size_t slash = rest.find('/');
    if (slash == std::string::npos) {
        nd = rest;
        nh = "/";
    } else {
        nd = slash == 0 ? "default" : rest.substr(0, slash);
        nh = rest.substr(slash);
    }
    bool wu = !user.empty() && user != nu, wd = !dom.empty() && dom != nd, wh = !home.empty() && home != nh;
    if (nd.empty()) nd = "default";
    username = u(nu);
    domain = u(nd);
    homeacnt = u(nh);
    if (wu) user_message(output::WARNING, "Both --id and --username have been specified.  Using \"%s\" for username", nu.c_str());
    if (wd) user_message(output::WARNING, "Both --id and --domain have been specified.  Using \"%s\" for domain", nd.c_str());
    if (wh) user_message(output::WARNING, "Both --id and --homeacnt have been specified.  Using \"%s\" for homeacnt", nh.c_str());
    return true;
}

bool inAuthDomain(const ustring& domain, ustring& path) {
    std::string d = slashes(domain), p = slashes(path);
    if (!d.empty() && d[0] == '/') d.erase(0, 1);
    if (p.empty() || p[0] != '/') {
        path = u(p);
        return true;
    }
    p.erase(0, 1);
    if (d.empty()) {
        path = u(p);
        return true;
    }
    if (p.compare(0, d.size(), d) != 0 || (p.size() > d.size() && p[d.size()] != '/')) {
        user_message(output::ERROR, "Specified account (%s) does not fall within the current authorization domain (%s).",
                     p.c_str(), d.c_str());
        return false;
    }
    path = u(p.size() > d.size() ? p.substr(d.size() + 1) : std::string());
    return true;
}

void privilege_record::write(uint8_t* out) const noexcept {
    std::memset(out, 0, name_size);
    size_t n = std::strlen(username.c_str());
    std::memcpy(out, username.c_str(), n < name_size - 1 ? n : name_size - 1);
    for (int i = 0; i < 4; ++i) {
        out[32 + i] = static_cast<uint8_t>(domainid >> (8 * i));
        out[36 + i] = static_cast<uint8_t>(privlevel >> (8 * i));
    }
}

privilege_record privilege_record::read(const uint8_t* in) {
    privilege_record r;
    size_t n = 0;
    while (n < name_size && in[n] != 0) ++n;  // a name without its NUL stops at the field's end
    r.username = ustring(reinterpret_cast<const char*>(in), static_cast<int>(n));
    for (int i = 3; i >= 0; --i) {
        r.domainid = r.domainid << 8 | in[32 + i];
        r.privlevel = r.privlevel << 8 | in[36 + i];
    }
    return r;
}

ustring privilege_record::privilegeText() const {
    return ustring::format("username: %s,  domainid: %d,  privilege: %s", username.c_str(), static_cast<int>(domainid),
                           privilege_text(privlevel).c_str());
}

ustring privilege_record::privlevelText() const {
    return ustring::format("username: %s,  domainid: %d,  privlevel: %#x\n", username.c_str(), static_cast<int>(domainid),
                           privlevel);
}

}  // namespace accounts
