#include "strings/ustring.h"

#include <algorithm>
#include <cstring>

#include "diag/debug.h"

namespace {

// Length of a C text as a body length; a text too long for a body is an internal error and gives
// -1 (the caller then leaves the string empty rather than keep a cut copy).
int32_t text_length(const char* s) {
    size_t n = std::strlen(s);
    if (n > static_cast<size_t>(stringbase::max_length)) {
        debug::assert_fail("i < 2147483647", __FILE__, __LINE__);
        return -1;
    }
    return static_cast<int32_t>(n);
}

stringbase* body_from_text(const char* s) {
    if (s == nullptr || *s == 0) return nullptr;
    int32_t n = text_length(s);
    return n < 0 ? nullptr : stringbase::create(s, n);
}

}  // namespace

void ustring::adopt(stringbase* b) noexcept {
    if (b != nullptr) b->addref();
    stringbase* old = body_;
    body_ = b;
    if (old != nullptr) old->delref();
}

ustring::ustring(const char* s) : body_(nullptr) { adopt(body_from_text(s)); }

ustring::ustring(const char* s, int n) : body_(nullptr) {
    if (s == nullptr || n <= 0 || *s == 0) return;
    stringbase* b = stringbase::create(n);
    if (b == nullptr) return;
    std::strncpy(b->str, s, static_cast<size_t>(n));
    adopt(b);
}

ustring::ustring(char c, int n) : body_(nullptr) {
    if (n <= 0) return;
    stringbase* b = stringbase::create(n);
    if (b == nullptr) return;
    std::memset(b->str, c, static_cast<size_t>(n));
    adopt(b);
}

ustring::ustring(const std::string& s) : body_(nullptr) { adopt(body_from_text(s.c_str())); }

ustring& ustring::operator=(const char* s) {
    // The new body is built before the old one is dropped: s may point into this string's text.
    adopt(body_from_text(s));
    return *this;
}

unsigned ustring::at(int i) const {
    if (i < 0 || i >= bytelength()) {
        debug::assert_fail("i < bytelength()", __FILE__, __LINE__);
        return 0;
    }
    return data()[i];
}

ustring ustring::in_arena(blockarena* arena, const char* s, int32_t n) { return in_arena_prepaid(arena, s, n, 0); }

ustring ustring::in_arena_prepaid(blockarena* arena, const char* s, int32_t n, int32_t extra) {
    ustring r;
    if (n <= 0) return r;
    stringbase* b = stringbase::create_in(arena, s, n);
    if (b == nullptr) return r;
    b->first_refs(1 + extra);  // a new body: no other thread sees it yet
    r.body_ = b;
    return r;
}

char* ustring::getbuffer(int n) {
    stringbase* b = stringbase::create(n);
    adopt(b);
    return b != nullptr ? b->str : nullptr;
}

void ustring::wipe() {
    if (body_ != nullptr) {
        std::memset(body_->str, '*', static_cast<size_t>(body_->len));
        body_->foldhash.store(0, std::memory_order_relaxed);
    }
    release();
}

const ustring& ustring::empty_string() {
    // Never destroyed: lists hand out references to it until the very end of the process.
    static const ustring* const e = new ustring;
    return *e;
}

ustring ustring::concat_sep(const ustring& a, const ustring& b, char sep) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    int64_t la = a.bytelength();
    int64_t lb = b.bytelength();
    bool insert = sep != 0 && a.c_str()[la - 1] != sep && b.c_str()[0] != sep;
    int64_t total = la + lb + (insert ? 1 : 0);
    ustring r;
    if (total > stringbase::max_length) {
        debug::assert_fail("la + lb < 2147483647", __FILE__, __LINE__);
        return r;
    }
    char* p = r.getbuffer(static_cast<int>(total));
    if (p == nullptr) return r;
    std::memcpy(p, a.c_str(), static_cast<size_t>(la));
    if (insert) p[la] = sep;
    std::memcpy(p + la + (insert ? 1 : 0), b.c_str(), static_cast<size_t>(lb));
    return r;
}

ustring operator+(const ustring& a, const ustring& b) { return ustring::concat_sep(a, b, 0); }

ustring ustring::plus_char(char c) const {
    if (c == 0) return *this;
    char one[2] = {c, 0};
    return concat_sep(*this, ustring(one), 0);
}

// Appending: when this handle is the body's only holder and the body has room, the bytes go in
// place; otherwise a new body is made with room to spare (half as much again), so a text built
// by repeated appends costs linear time, not quadratic. The text is the same as concat_sep's.
ustring& ustring::append_bytes(const char* s, int64_t n) {
    if (n <= 0) return *this;
    int64_t len = bytelength();
    int64_t total = len + n;
    if (total > stringbase::max_length) {
        debug::assert_fail("la + lb < 2147483647", __FILE__, __LINE__);
        release();
        return *this;
    }
    if (body_ != nullptr && body_->cap >= total && body_->unshared()) {
        std::memcpy(body_->str + len, s, static_cast<size_t>(n));
        body_->str[total] = 0;
        body_->len = static_cast<int32_t>(total);
        body_->utfflags.store(0, std::memory_order_relaxed);
        body_->foldhash.store(0, std::memory_order_relaxed);
        return *this;
    }
    if (len == 0) {  // a first text gets no spare room: most texts are never appended to
        adopt(stringbase::create(s, static_cast<int32_t>(n)));
        return *this;
    }
    int64_t cap = std::min<int64_t>(stringbase::max_length, std::max<int64_t>(total, len + len / 2 + 16));
    stringbase* b = stringbase::create_reserved(static_cast<int32_t>(total), static_cast<int32_t>(cap));
    if (b == nullptr) {
        release();
        return *this;
    }
    std::memcpy(b->str, c_str(), static_cast<size_t>(len));
    std::memcpy(b->str + len, s, static_cast<size_t>(n));
    adopt(b);
    return *this;
}

ustring& ustring::operator+=(const ustring& o) {
    if (empty()) return *this = o;  // share the body, as concat_sep does
    if (o.body_ == body_) return *this = concat_sep(*this, o, 0);  // appending to itself
    return append_bytes(o.c_str(), o.bytelength());
}

ustring& ustring::operator+=(const char* s) {
    if (s == nullptr) return *this;
    return append_bytes(s, static_cast<int64_t>(std::strlen(s)));
}

ustring& ustring::operator+=(char c) {
    if (c == 0) return *this;
    return append_bytes(&c, 1);
}

ustring ustring::substr(unsigned pos, unsigned n) const {
    uint64_t len = static_cast<uint64_t>(bytelength());
    if (pos >= len) return ustring();
    if (n == 0 || pos + static_cast<uint64_t>(n) > len) n = static_cast<unsigned>(len - pos);
    if (pos == 0 && n == len) return *this;
    ustring r;
    char* p = r.getbuffer(static_cast<int>(n));
    if (p != nullptr) std::memcpy(p, c_str() + pos, n);
    return r;
}
