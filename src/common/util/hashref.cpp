#include "util/hashref.h"

#include <strings.h>

#include <cstring>

#include "diag/debug.h"
#include "files/fileref.h"
#include "strings/stringlist.h"

namespace {

bool allhex(const char* s, size_t n) {
    if (n == 0) return false;
    for (size_t i = 0; i < n; ++i) {
        const char c = s[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

}  // namespace

thashreference::thashreference(const fileref& buf) { frombuffer(buf); }

bool thashreference::frombuffer(const fileref& buf) {
    *this = thashreference();
    const int64_t n = static_cast<int64_t>(buf.size64());
    if (buf.isnull() || n < static_cast<int64_t>(wiresize)) {
        debug::error(debug::current(), "thashreference::frombuffer buffer of %u bytes, 21 needed", static_cast<uint32_t>(n));
        return false;
    }
    unsigned char b[wiresize];
    buf->getslice(0, wiresize, b);
    *this = decode(b);
    return true;
}

void thashreference::tobuffer(fileref& out) const {
    fileref f;
    f.newmem(wiresize);
    encode(f.getbuf());
    out = f;
}

void thashreference::encode(unsigned char* out) const noexcept {
    out[0] = kind_;
    std::memcpy(out + 1, hash_.data(), hashcode::size);
}

thashreference thashreference::decode(const unsigned char* in) noexcept {
    return thashreference(in[0], hashcode::from_bytes(in + 1));
}

bool thashreference::fromtext(const ustring& text) {
    *this = thashreference();
    const stringlist words = text.split(' ', true);
    if (words.size() == 2) {
        const ustring& digits = words[1];
        if (!allhex(digits.c_str(), std::strlen(digits.c_str()))) return false;
        hash_ = hashcode(digits);
        const char* w = words[0].c_str();
        if (strcasecmp(w, "hfs") == 0)
            kind_ = hfs;
        else if (strcasecmp(w, "persistent") == 0)
            kind_ = persistent;
        else if (strcasecmp(w, "user") == 0)
            kind_ = user;
        return true;
    }
    const char* s = text.c_str();
    const size_t n = std::strlen(s);
    if (n < 2 || !allhex(s + 1, n - 1)) return false;
    hash_ = hashcode(ustring(s + 1));
    kind_ = s[0] == 'H' ? hfs : s[0] == 'R' ? persistent : s[0] == 'U' ? user : none;
    return true;
}

ustring thashreference::image() const {
    switch (kind_) {
        case none: return ustring("none");
        case hfs: return ustring("hfs ") + hash_.image();
        case persistent: return ustring("persistent ") + hash_.image();
        case user: return ustring("user ") + hash_.image();
        default: return hash_.image();
    }
}

int32_t thashreference::indexkind() const {
    switch (kind_) {
        case hfs: return 1;
        case persistent: return 4;
        case user: return 7;
        default:
            debug::error(debug::current(), "thashreference::indexkind unknown hash kind");
            return 0;
    }
}
