#include "paths/udirelem_records.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "diag/debug.h"
#include "strings/tassoc.h"

const char* const udirelem_records::longname = "././_LoNg_NaMe_";
const char* const udirelem_records::longname_qd = "././_LoNg_NaMe_qd.fil";

namespace {

const char* const type_names[] = {"nul", "error", "dephash", "backupexport_metainfo", "directory_streamslice",
                                  "pmt_afterlast_value"};
constexpr int32_t type_count = 6;

std::atomic<int32_t> builds{0};

// The name-to-type table: built under the one-time initialisation of a function-local static,
// so threads that reach the first use together wait for the one build.
tassoc<ustring, int>& name_table() {
    static tassoc<ustring, int>* table = [] {
        auto* t = new tassoc<ustring, int>(32, true);
        t->addref();  // lives for the whole process
        for (int32_t i = 0; i < type_count; ++i) t->set(type_names[i], i);
        builds.fetch_add(1);
        return t;
    }();
    return *table;
}

}  // namespace

// ---- meta ----

const char* udirelem_records::meta::typestr(int32_t type) {
    if (type < 0 || type >= type_count) {
        debug::log(debug::current(), "udirelem::meta::typestr() value %d out of range", type);
        return type_names[error];
    }
    return type_names[type];
}

int32_t udirelem_records::meta::typeof_name(const ustring& name) {
    int v = error;
    if (!name_table().lookup(name, v)) return error;
    return v;
}

int32_t udirelem_records::meta::table_builds() { return builds.load(); }

ustring udirelem_records::meta::text() const {
    if (number == -1) return typestr(type);
    return ustring::format("%s[%I64d]", typestr(type), static_cast<long long>(number));
}

udirelem_records::meta udirelem_records::meta::from_text(const ustring& text) {
    meta m;
    ustring typetext = text, numtext;
    const int32_t open = text.bytelength() > 1 ? text.findchar(1, '[') : -1;
    if (open > 0) {
        const int32_t close = text.findchar(open + 1, ']');
        if (close > open) {
            typetext = text.substr(0, static_cast<unsigned>(open));
            numtext = text.substr(static_cast<unsigned>(open + 1), static_cast<unsigned>(close - open - 1));
        }
    }
    if (!typetext.empty()) m.type = typeof_name(typetext);
    if (!numtext.empty()) m.number = static_cast<int64_t>(std::strtoull(numtext.c_str(), nullptr, 10));
    return m;
}

// ---- records ----

udirelem_records::udirelem_records(const udirelem_records& o) {
    fileref block;
    auto& src = const_cast<udirelem_records&>(o);
    paxrec::pack(src.records, block);
    if (!paxrec::parse(records, block))
        debug::log(debug::current(), "udirelem::udirelem(copy constructor) Unable to parse fileref into pax records");
}

uint64_t udirelem_records::getsize(uint64_t fallback) {
    uint64_t v = 0;
    return paxrec::get_number(records, key_size, v) ? v : fallback;
}

uint32_t udirelem_records::getheadflags() {
    uint64_t v = 0;
    paxrec::get_number(records, key_headflags, v);
    return static_cast<uint32_t>(v);
}

uint64_t udirelem_records::getendobj_result() {
    uint64_t v = 0;
    paxrec::get_number(records, key_endobj_result, v);
    return v;
}

void udirelem_records::setendobj_result(uint64_t v) {
    if (v != 0) paxrec::set_number(records, key_endobj_result, v);
}

void udirelem_records::setmeta(const meta& m) {
    paxrec::set(records, key_metadata, meta::typestr(m.type));
    if (m.number != -1) paxrec::set(records, key_metadatanum, ustring::format("%I64d", static_cast<long long>(m.number)));
}

bool udirelem_records::getmeta(meta& m) {
    if (!has_meta()) return false;
    ustring type;
    paxrec::get(records, key_metadata, type);
    if (type.empty()) return true;
    const int32_t t = meta::typeof_name(type);
    if (t == meta::error) return true;
    m.type = t;
    uint64_t n = 0;
    m.number = paxrec::get_number(records, key_metadatanum, n) ? static_cast<int64_t>(n) : -1;
    return true;
}

bool udirelem_records::writerecords(const ustring& name, fileref& out) {
    if (!has(key_globalflags) && !name.empty()) paxrec::set(records, key_objectname, name);
    return paxrec::pack(records, out);
}

ustring udirelem_records::listing_suffix() {
    ustring s;
    const uint32_t flags = getheadflags();
    if ((flags & headflag_ascend) != 0) s += " (ascend)";
    if ((flags & headflag_continue) != 0) s += " (continue)";
    meta m;
    if (getmeta(m)) {
        s += " (meta:";
        s += m.text();
        s += ")";
    }
    return s;
}

ustring udirelem_records::debug_line(const ustring& name, bool is_dir, bool is_file, int64_t abspos) {
    const uint32_t flags = getheadflags();
    return ustring::format("name:%s, isDescend:%c, isAscend:%c, isDir:%c, isFile:%c absPos:%s", name.c_str(),
                           (flags & headflag_descend) != 0 ? 'T' : 'F', (flags & headflag_ascend) != 0 ? 'T' : 'F',
                           is_dir ? 'T' : 'F', is_file ? 'T' : 'F', ustring::from_int64(abspos).c_str());
}

bool udirelem_records::getfile(const char* key, fileref& out) {
    if (!records.lookup(key, out)) {
        out.clear();
        return false;
    }
    return true;
}

bool udirelem_records::path_elements(const ustring& text, bool below_base, std::vector<ustring>& elements,
                                     bool& trailing_sep, ustring& error) {
    elements.clear();
    trailing_sep = false;
    error = ustring();
    const char* p = text.c_str();
    int32_t n = text.bytelength();
    if (n == 0) return true;
    if (n > 1 && p[n - 1] == '/') {
        trailing_sep = true;
        --n;
    }
    int32_t start = 0;
    for (int32_t i = 0; i <= n; ++i) {
        if (i < n && p[i] != '/') continue;
        const int32_t len = i - start;
        const char* e = p + start;
        start = i + 1;
        if (!below_base) {
            if (len != 0) elements.emplace_back(ustring::format("%.*s", len, e));
            continue;
        }
        const char* why = nullptr;
        if (len == 0)
            why = "an empty element";
        else if ((len == 1 && e[0] == '.') || (len == 2 && e[0] == '.' && e[1] == '.'))
            why = "a '.' or '..' element";
        else if (std::memchr(e, '\\', static_cast<size_t>(len)) != nullptr || std::memchr(e, ':', static_cast<size_t>(len)) != nullptr)
            why = "a backslash or colon in an element";
        if (why != nullptr) {
            error = ustring::format("pax path '%s' has %s: refused below the base", text.c_str(), why);
            elements.clear();
            trailing_sep = false;
            return false;
        }
        elements.emplace_back(ustring::format("%.*s", len, e));
    }
    // Zero bytes cut the text short; a path that held one is not the path the record gave.
    if (below_base && text.bytelength() != static_cast<int32_t>(std::strlen(p))) {
        error = ustring::format("pax path '%s' holds a zero byte: refused below the base", p);
        elements.clear();
        trailing_sep = false;
        return false;
    }
    return true;
}
