#include "paths/paxrec.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "diag/debug.h"

namespace paxrec {

namespace {

// The block's bytes in one piece: its own buffer when contiguous, else a copy (kept in hold).
const unsigned char* bytes_of(const fileref& block, fileref& hold) {
    if (block.isnull()) return nullptr;
    if (block.contiguous()) return block.getconstbuf();
    hold.newmem_copyof(block);
    return hold.getconstbuf();
}

// parse_record over the block's bytes p[0, n).
int32_t parse_at(const fileref& block, const unsigned char* p, uint64_t n, uint64_t c, ustring& key,
                 fileref& value) {
    if (p == nullptr || c >= n) return 0;
    const unsigned char* sp = static_cast<const unsigned char*>(std::memchr(p + c, ' ', n - c));
    if (sp == nullptr) return 0;
    const uint64_t space = static_cast<uint64_t>(sp - p);
    // LEN: leading spaces and zero bytes skipped, then decimal digits up to the first other byte.
    uint64_t i = c;
    while (i < space && (p[i] == ' ' || p[i] == 0)) ++i;
    uint64_t len = 0;
    for (; i < space && p[i] >= '0' && p[i] <= '9'; ++i) {
        len = len * 10 + (p[i] - '0');
        if (len > 0xFFFFFFFFu) return 0;  // digits that overflow are no length
    }
    if (len == 0) return 0;
    const uint64_t end = c + len;  // one past the newline
    if (end > n || end <= space + 1) return 0;
    if (p[end - 1] != '\n') return 0;
    const unsigned char* eq = static_cast<const unsigned char*>(std::memchr(sp + 1, '=', end - 1 - (space + 1)));
    if (eq == nullptr) return 0;  // no "=" inside this record
    const uint64_t eqpos = static_cast<uint64_t>(eq - p);
    ustring k;
    const uint64_t klen = eqpos - (space + 1);
    if (klen != 0) block.getslice_text(static_cast<uint32_t>(space + 1), static_cast<uint32_t>(klen), k);
    fileref v;
    const uint64_t vlen = end - 1 - (eqpos + 1);
    if (vlen != 0) v.newslice32(block, static_cast<uint32_t>(eqpos + 1), static_cast<uint32_t>(vlen));
    key = k;
    value = std::move(v);
    return static_cast<int32_t>(len);
}

}  // namespace

int32_t parse_record(const fileref& block, uint32_t offset, ustring& key, fileref& value) {
    fileref hold;
    const unsigned char* p = bytes_of(block, hold);
    return parse_at(hold.isnull() ? block : hold, p, block.isnull() ? 0 : block.size(), offset, key, value);
}

bool parse(paxtable& table, const fileref& block) {
    fileref hold;
    const unsigned char* p = bytes_of(block, hold);
    const fileref& src = hold.isnull() ? block : hold;
    const uint64_t n = block.isnull() ? 0 : block.size();
    uint64_t off = 0;
    while (off < n) {
        ustring key;
        fileref value;
        const int32_t len = parse_at(src, p, n, off, key, value);
        if (len < 1) return false;
        table.set(key, value);
        off += static_cast<uint64_t>(len);
    }
    return true;
}

namespace {

// Two passes over the table: the first sizes the block, the second writes every record straight
// into its one buffer (a lock and a call per record part would cost more than the bytes).
class sizer : public paxtable::iterator {
public:
    void visit(const ustring& key, const fileref& value) override {
        if (key.empty()) return;
        total += record_length(static_cast<uint64_t>(key.bytelength()), value.isnull() ? 0 : value.size());
    }
    uint64_t total = 0;
};

class writer : public paxtable::iterator {
public:
    writer(unsigned char* buf, uint64_t room) : p(buf), left(room) {}
    void visit(const ustring& key, const fileref& value) override {
        if (key.empty()) return;
        const uint64_t klen = static_cast<uint64_t>(key.bytelength());
        const uint64_t vlen = value.isnull() ? 0 : value.size();
        uint64_t len = record_length(klen, vlen);
        if (len > left) return;  // the table changed between the passes: never write past the block
        left -= len;
        char digits[24];
        int i = 24;
        do {
            digits[--i] = static_cast<char>('0' + len % 10);
            len /= 10;
        } while (len != 0);
        std::memcpy(p, digits + i, static_cast<size_t>(24 - i));
        p += 24 - i;
        *p++ = ' ';
        std::memcpy(p, key.c_str(), klen);
        p += klen;
        *p++ = '=';
        if (vlen != 0) {
            value->getslice(0, static_cast<uint32_t>(vlen), p);
            p += vlen;
        }
        *p++ = '\n';
    }
    unsigned char* p;
    uint64_t left;
};

}  // namespace

bool pack(paxtable& table, fileref& out) {
    sizer s;
    table.foreach(s);
    if (s.total > 0x7FFFFFFFu) return false;  // no list file holds it
    const uint32_t total = static_cast<uint32_t>(s.total);
    fileref block;
    block.newfilelist_sized(total != 0 ? static_cast<int32_t>(total) : 1);
    if (total != 0) {
        block->append(nullptr, total);
        writer w(block.getbuf(), total);
        table.foreach(w);
    }
    out = std::move(block);
    return true;
}

void set(paxtable& table, const ustring& key, const ustring& value) {
    if (key.empty()) return;
    fileref f;
    f.newmem_copy(value.c_str(), static_cast<uint32_t>(value.bytelength()));
    table.set(key, f);
}

void set_file(paxtable& table, const ustring& key, const fileref& value) {
    if (key.empty()) return;
    table.set(key, value);
}

void set_number(paxtable& table, const ustring& key, uint64_t value) {
    if (key.empty()) return;
    set(table, key, ustring::from_uint64(value));
}

void remove(paxtable& table, const ustring& key) {
    if (key.empty()) return;
    table.remove(key);
}

bool has(paxtable& table, const ustring& key) { return table.contains(key); }

bool get(paxtable& table, const ustring& key, ustring& out) {
    fileref v;
    out = ustring();
    if (table.lookup(key, v) && !v.isnull() && v.size() != 0) v.gettext(out);
    return true;
}

bool get_file(paxtable& table, const ustring& key, fileref& out) {
    fileref v;
    table.lookup(key, v);
    out = std::move(v);
    return true;
}

bool get_number(paxtable& table, const ustring& key, uint64_t& out) {
    fileref v;
    if (!table.lookup(key, v) || v.isnull() || v.size() == 0) return false;
    ustring text;
    v.gettext(text);
    out = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

namespace {

class logger : public paxtable::iterator {
public:
    void visit(const ustring& key, const fileref& value) override {
        ustring text;
        if (!value.isnull() && value.size() != 0) value.gettext(text);
        if (text.utfkind() == 2 || std::memchr(text.c_str(), 0, static_cast<size_t>(text.bytelength())) != nullptr)
            debug::log(debug::current(), "paxrec::log  pax record '%s' with binary value", key.c_str());
        else
            debug::log(debug::current(), "paxrec::log  pax record '%s'='%s'", key.c_str(), text.c_str());
    }
};

}  // namespace

void log(paxtable& table, const ustring& name) {
    debug::log(debug::current(), "paxrec::log pax records for '%s'", name.c_str());
    logger l;
    table.foreach(l);
}

uint32_t digit_count(uint64_t v) noexcept {
    uint32_t n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

uint64_t record_length(uint64_t k, uint64_t v) noexcept {
    const uint64_t d = k + v + 3;
    uint64_t l = d + digit_count(d);
    while (l < d + digit_count(l)) ++l;
    return l;
}

}  // namespace paxrec
