#include "flags/subwid.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/debug.h"
#include "flags/pluginid.h"
#include "platform/uclock.h"

subwid::subwid(const ustring& text) : wid(text) {
    std::string s = text.c_str();
    size_t hash = s.rfind('#');
    if (hash == std::string::npos || hash + 1 == s.size()) return;
    std::string digits = s.substr(hash + 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(digits.c_str(), &end, 10);
    // A suffix too long for 32 bits is no sequence number: the whole text is the wid.
    if (errno == ERANGE || v > INT32_MAX) return;
    wid = ustring(s.c_str(), static_cast<int>(hash));
    seqnum = static_cast<int32_t>(v);
}

subwid subwid::with_seqnum(const ustring& text, int32_t n) {
    QV_ASSERT(n >= 0);
    subwid w(text);
    w.seqnum = n;
    return w;
}

subwid subwid::new_nah() {
    return subwid(ustring::format("NAH-%llu", static_cast<unsigned long long>(uclock::wall_ms())), -1);
}

subwid subwid::new_cod() {
    return subwid(ustring::format("COD-%llu", static_cast<unsigned long long>(uclock::wall_ms())), -1);
}

namespace {

ustring underscored(std::string s) {
    for (char& c : s)
        if (c == '\\' || c == ' ') c = '_';
    return ustring(s.c_str(), static_cast<int>(s.size()));
}

// What follows the text form in a plug-in name (before the blank replacement).
std::string plugin_tail(bool text_empty, const pluginid& pid, int32_t n) {
    std::string t;
    static const pluginid null_id;
    if (!(pid == null_id)) {
        if (!text_empty) t += '-';
        t += pid.name().c_str();
    }
    if (n >= 0) t += "#" + std::to_string(n);
    return t;
}

}  // namespace

ustring subwid::plugin_name(const pluginid& pid, int32_t n) const {
    std::string text = image(true).c_str();
    return underscored(text + plugin_tail(text.empty(), pid, n));
}

ustring subwid::client_plugin_name(const pluginid& pid, const cidset& cids, int32_t n) const {
    ustring target = cids.get(cidset::target_client);
    if (target.empty() || target.equal_nocase(ustring("0"))) return plugin_name(pid, n);
    std::string text = image(true).c_str();
    std::string tail = underscored(plugin_tail(text.empty(), pid, n)).c_str();
    if (text.empty()) return ustring((std::string(target.c_str()) + tail).c_str());
    std::string name = underscored(text + plugin_tail(false, pid, n)).c_str();
    return ustring((text + "-" + target.c_str() + name.substr(text.size())).c_str());
}

ustring subwid::image(bool with_sequence) const {
    if (with_sequence && seqnum >= 0) return ustring::format("%s%s%d", wid.c_str(), "#", seqnum);
    return wid;
}

bool subwid::is_nah() const { return std::strncmp(wid.c_str(), "NAH-", 4) == 0; }

const subwid& subwid::nah() {
    static const subwid id(ustring("NAH"), -1);
    return id;
}

const subwid& subwid::unset() {
    static const subwid id(ustring("0"), -1);
    return id;
}

bool subwid::is_not_nah() const { return !(wid.equal_nocase(nah().wid) && seqnum == nah().seqnum); }

bool subwid::is_unset() const { return wid.empty() || wid.equal_nocase(unset().wid); }
