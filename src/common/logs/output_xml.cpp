#include "logs/output_xml.h"

#include <strings.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "diag/debug.h"
#include "platform/winlocale.h"
#include "strings/tassoc.h"

namespace {

constexpr const char* type_names[] = {"none", "unknown", "msgheader", "logheader", "msg", "log",
                                      "end_of_mtype_enum"};
constexpr const char* attr_names[] = {"none",     "id",        "platform", "process_id", "version",
                                      "tz",       "language",  "region",   "txt",        "sev",
                                      "timestamp", "level",    "arg",      "encoding",   "path",
                                      "interim",  "env-locale-cs", "end_of_mattr_enum"};
constexpr int32_t type_count = static_cast<int32_t>(std::size(type_names));
constexpr int32_t attr_count = static_cast<int32_t>(std::size(attr_names));

// Element name -> record type, built once on first use (thread-safe) and kept for the process.
tassoc<ustring, int32_t>& type_table() {
    static tassoc<ustring, int32_t>* table = [] {
        auto* t = new tassoc<ustring, int32_t>(32, true);
        t->addref();
        for (int32_t i = 0; i < type_count; ++i) t->set(ustring(type_names[i]), i);
        return t;
    }();
    return *table;
}

// Decimal text of an integer (what "%I64d", "%d", "%u", "%hu" and "%hd" write).
template <class T>
ustring decimal(T v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return ustring(buf, static_cast<int>(r.ptr - buf));
}

// The attribute names as texts, made once (a record sets several of them).
const ustring& attr_text(int32_t i) {
    static const std::vector<ustring>* names = [] {
        auto* v = new std::vector<ustring>;
        for (const char* n : attr_names) v->emplace_back(n);
        return v;
    }();
    return (*names)[static_cast<size_t>(i)];
}

ustring arg_name(int32_t n) {
    char buf[24];
    snprintf(buf, sizeof buf, "arg%d", n);
    return ustring(buf);
}

}  // namespace

output_xml::output_xml(type ty) : element_(new xml_message(type_name(ty))) {}

output_xml::output_xml(type ty, int32_t code) : output_xml(ty) {
    QV_ASSERT(ty == type::log);
    set(mattr::id, code);
}

output_xml::output_xml(type ty, int32_t code, int32_t severity, int64_t timestamp, int32_t level)
    : output_xml(ty) {
    QV_ASSERT(ty == type::log);
    set(mattr::id, code);
    set(mattr::sev, severity);
    set(mattr::timestamp, timestamp);
    if (level > 0) set(mattr::level, level);
}

output_xml::output_xml(type ty, const ustring& process_id, const ustring& tz, const ustring& platform)
    : output_xml(ty) {
    QV_ASSERT(ty == type::logheader);
    set(mattr::process_id, process_id);
    set(mattr::version, ustring(version_text));
    set(mattr::tz, tz);
    std::string cs = winlocale::env_codeset();
    if (!cs.empty()) set(mattr::env_locale_cs, ustring(cs));
    set(mattr::platform, platform);
}

output_xml::output_xml(type ty, int32_t code, const ustring& text) : output_xml(ty) {
    QV_ASSERT(ty == type::msg);
    set(mattr::id, code);
    set(mattr::txt, text);
}

output_xml::output_xml(type ty, const ustring& version, const ustring& encoding,
                       const ustring& language, const ustring& region)
    : output_xml(ty) {
    QV_ASSERT(ty == type::msgheader);
    set(mattr::version, version);
    set(mattr::encoding, encoding);
    set(mattr::language, language);
    set(mattr::region, region);
}

output_xml::output_xml(const ustring& text) : element_(new xml_message()) {
    if (text.bytelength() >= 3) element_->parse_string(text);
}

// The names of the vocabulary are valid XML names, so values go straight into stored form
// (numbers hold no reserved character and are stored as they are).
void output_xml::setraw(mattr a, const ustring& text, bool plain) {
    ustring stored = plain ? text : xml_message::convert_toentity(text, false);
    if (a == mattr::arg) {
        element_->setattr(arg_name(next_arg_), stored);
        ++next_arg_;
    } else if (static_cast<int32_t>(a) >= 0 && static_cast<int32_t>(a) < attr_count) {
        element_->setattr(attr_text(static_cast<int32_t>(a)), stored);
    } else {
        element_->set(attr_name(a), text);  // "unassigned": checked and stored as any name
    }
}

void output_xml::set(mattr a, double v, int decimals) {
    ustring fmt = ustring::format("%%.%df", decimals);
    setraw(a, ustring::format(fmt.c_str(), v), true);
}
void output_xml::set(mattr a, double v) { setraw(a, ustring::format("%f", v), true); }
void output_xml::set(mattr a, int64_t v) { setraw(a, decimal(v), true); }
void output_xml::set(mattr a, uint32_t v) { setraw(a, decimal(v), true); }
void output_xml::set(mattr a, uint16_t v) { setraw(a, decimal(v), true); }
void output_xml::set(mattr a, int32_t v) { setraw(a, decimal(v), true); }
void output_xml::set(mattr a, int16_t v) { setraw(a, decimal(v), true); }
void output_xml::set(mattr a, bool v) { setraw(a, ustring(v ? "true" : "false"), true); }
void output_xml::set(mattr a, const ustring& v) { setraw(a, v, false); }

ustring output_xml::raw(const ustring& name) const { return element_->getattr(name); }

double output_xml::get_double(mattr a) const { return raw(attr_name(a)).to_double(); }
uint32_t output_xml::get_uint(mattr a) const { return raw(attr_name(a)).to_uint(10); }
int32_t output_xml::get_int(mattr a) const { return raw(attr_name(a)).to_int(10); }
int64_t output_xml::get_int64(mattr a) const { return raw(attr_name(a)).to_int64(10); }
ustring output_xml::get_text(mattr a) const { return raw(attr_name(a)); }

bool output_xml::get_bool(mattr a, bool dflt) const {
    if (!has(a)) return dflt;
    ustring v = raw(attr_name(a)).trim(2, ' ');
    if (strcasecmp(v.c_str(), "true") == 0) return true;
    if (strcasecmp(v.c_str(), "false") == 0) return false;
    return dflt;
}

double output_xml::get_arg_double(int32_t n) const { return raw(attr_name(mattr::arg, n)).to_double(); }
int32_t output_xml::get_arg_int(int32_t n) const { return raw(attr_name(mattr::arg, n)).to_int(10); }
int64_t output_xml::get_arg_int64(int32_t n) const { return raw(attr_name(mattr::arg, n)).to_int64(10); }
ustring output_xml::get_arg_text(int32_t n) const { return raw(attr_name(mattr::arg, n)); }

bool output_xml::get_arg_bool(int32_t n, bool dflt) const {
    if (!has_arg(n)) return dflt;
    ustring v = raw(attr_name(mattr::arg, n)).trim(2, ' ');
    if (strcasecmp(v.c_str(), "true") == 0) return true;
    if (strcasecmp(v.c_str(), "false") == 0) return false;
    return dflt;
}

bool output_xml::has(mattr a) const { return element_->contains(attr_name(a)); }
bool output_xml::has_arg(int32_t n) const { return element_->contains(attr_name(mattr::arg, n)); }

ustring output_xml::type_name(type ty) {
    int32_t i = static_cast<int32_t>(ty);
    return ustring(i >= 0 && i < type_count ? type_names[i] : "unassigned");
}

ustring output_xml::attr_name(mattr a, int32_t n) {
    int32_t i = static_cast<int32_t>(a);
    if (a == mattr::arg) return arg_name(n);
    return i >= 0 && i < attr_count ? attr_text(i) : ustring("unassigned");
}

output_xml::type output_xml::type_of_name(const ustring& name) {
    int32_t v = 0;
    return type_table().lookup(name, v) ? static_cast<type>(v) : type::unknown;
}

output_xml::type output_xml::get_type() const { return type_of_name(element_->getname()); }

bool output_xml::is_valid() const { return get_type() != type::unknown && element_->valid; }

void output_xml::append_to(std::string& out) const { element_->flatten_into(out, true, "\n", false); }

ustring output_xml::text() const {
    std::string out;
    append_to(out);
    return ustring(out);
}
