// The flag classes. Every setvalue decides first and stores last, so a refused text never touches
// the bound variable.
#include "flags/flagclasses.h"
#include "util/backuptype.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <strings.h>

#include "flags/uflags.h"

namespace {

// The C long conversion of the system's platform: 32 bits, automatic base. out is clamped to the
// 32-bit range; overflow tells whether it had to be. Answers where reading stopped.
const char* long_scan(const char* s, int32_t& out, bool& overflow) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s, &end, 0);
    overflow = errno == ERANGE || v < INT32_MIN || v > INT32_MAX;
    out = v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
    return end;
}

ustring bracketed(const ustring& s) { return ustring::format("[%s]", s.c_str()); }

}  // namespace

// ---- boolflag ----

boolflag::boolflag(bool* var, const ustring& name_, const ustring& help_, int level_, bool dflt)
    : baseflag(name_, help_, level_), var_(var) {
    *var_ = dflt;
}

bool boolflag::parse(const ustring& text, bool& out) {
    static const struct {
        const char* word;
        bool value;
    } spellings[] = {{"on", true}, {"true", true}, {"off", false}, {"false", false}};
    if (text.empty()) {
        out = true;
        return true;
    }
    for (const auto& s : spellings)
        if (strcasecmp(text.c_str(), s.word) == 0) {
            out = s.value;
            return true;
        }
    return false;
}

bool boolflag::setvalue(const ustring& text, uflags* table) {
    bool v;
    if (!parse(text, v)) {
        report(table, ustring::format("Invalid boolean value '%s' for '%s' flag", text.c_str(), name.c_str()));
        return false;
    }
    *var_ = v;
    return true;
}

ustring boolflag::helpvalue() const { return *var_ ? ustring("[True]") : ustring(); }
ustring boolflag::getvalue() const { return *var_ ? "true" : "false"; }

showboolflag::showboolflag(bool* var, const ustring& name_, const ustring& help_)
    : boolflag(var, name_, help_, 0, true) {}

ustring showboolflag::helpvalue() const { return *var_ ? "[True]" : "[False]"; }

// ---- intflag ----

intflag::intflag(int32_t* var, const ustring& name_, const ustring& help_, int level_, int32_t dflt,
                 int32_t minimum_, int32_t maximum_)
    : baseflag(name_, help_, level_), minimum(minimum_), maximum(maximum_), var_(var) {
    placeholder = "N";
    *var_ = dflt;
}

bool intflag::setvalue(const ustring& text, uflags* table) {
    int32_t v;
    bool overflow;
    const char* s = text.c_str();
    if (long_scan(s, v, overflow) == s) {
        report(table, ustring::format("Value '%s' is not a valid number for '%s' flag.", s, name.c_str()));
        return false;
    }
    // The range test comes first: an overflowing text yields the range message when a range is set.
    if (maximum != 0 && (v < minimum || v > maximum)) {
        report(table, ustring::format("Value %s is out of range (%d..%d) for '%s' flag.", s, minimum, maximum,
                                      name.c_str()));
        return false;
    }
    if (overflow) {
        report(table, ustring::format("Value %s for '%s' flag can't be represented on this computer (%d..%d).", s,
                                      name.c_str(), INT32_MIN, INT32_MAX));
        return false;
    }
    *var_ = v;
    return true;
}

ustring intflag::helpvalue() const { return *var_ != 0 ? ustring::format("[%d]", *var_) : ustring(); }
ustring intflag::getvalue() const { return ustring::format("%d", *var_); }

// ---- longlongflag ----

longlongflag::longlongflag(uint64_t* var, const ustring& name_, const ustring& help_, int level_, uint64_t dflt)
    : baseflag(name_, help_, level_), var_(var) {
    placeholder = "N";
    *var_ = dflt;
}

bool longlongflag::setvalue(const ustring& text, uflags* table) {
    if (text.empty()) {
        report(table, ustring::format("Value required for '%s' flag.", name.c_str()));
        return false;
    }
    if (!text.is_number()) {
        report(table, ustring::format("Value '%s' is not a valid number for '%s' flag.", text.c_str(), name.c_str()));
        return false;
    }
    *var_ = std::strtoull(text.c_str(), nullptr, 0);
    return true;
}

ustring longlongflag::helpvalue() const {
    return *var_ != 0 ? ustring::format("[%I64u]", *var_) : ustring();
}
ustring longlongflag::getvalue() const { return ustring::format("%I64u", *var_); }

// ---- doubleflag ----

doubleflag::doubleflag(double* var, const ustring& name_, const ustring& help_, int level_, double dflt)
    : baseflag(name_, help_, level_), var_(var) {
    placeholder = "N";
    *var_ = dflt;
}

bool doubleflag::setvalue(const ustring& text, uflags* table) {
    double v;
    char after;
    if (std::sscanf(text.c_str(), "%lf%c", &v, &after) != 1) {
        report(table, ustring::format("Invalid floating point value '%s' for '%s' flag", text.c_str(), name.c_str()));
        return false;
    }
    *var_ = v;
    return true;
}

ustring doubleflag::helpvalue() const { return *var_ != 0 ? ustring::format("[%.3f]", *var_) : ustring(); }

ustring doubleflag::getvalue() const {
    double v = *var_;
    if (v < -2147483648.0 || v > 2147483647.0 || v == std::trunc(v)) return ustring::format("%.0f", v);
    return ustring::format("%.3f", v);
}

// ---- text flags ----

stringflag::stringflag(ustring* var, const ustring& name_, const ustring& help_, int level_, const ustring& dflt)
    : baseflag(name_, help_, level_), var_(var) {
    placeholder = "NAME";
    *var_ = dflt;
}

bool stringflag::setvalue(const ustring& text, uflags*) {
    *var_ = text;
    return true;
}

ustring stringflag::helpvalue() const {
    if (var_->empty() || *var_ == no_default) return ustring();
    return bracketed(*var_);
}

stringnflag::stringnflag(ustring* var, const ustring& name_, const ustring& help_, const ustring& dflt)
    : stringflag(var, name_, help_, 2, dflt) {}

bool stringnflag::setvalue(const ustring& text, uflags*) {
    if (maxlength > 0 && text.bytelength() > maxlength) {
        flag_message(2, 1, 0, ustring::format("Flag --%s=\"%s\" (%d characters) exceeds maximum length of %d, truncated.",
                                           name.c_str(), text.c_str(), text.bytelength(), maxlength));
        *var_ = text.substr(0, static_cast<unsigned>(maxlength));
        return true;
    }
    *var_ = text;
    return true;
}

hiddenstringflag::hiddenstringflag(ustring* var, const ustring& name_, const ustring& help_, int level_,
                                   const ustring& dflt)
    : stringflag(var, name_, help_, level_, dflt) {}

ustring hiddenstringflag::helpvalue() const {
    // One fixed mask whatever the text: stars per byte would tell a short secret's length.
    return var_->empty() ? ustring() : bracketed(flag_secret_mask);
}

ustring hiddenstringflag::getvalue() const { return var_->empty() ? ustring() : ustring(flag_secret_mask); }

pathflag::pathflag(ustring* var, const ustring& name_, const ustring& help_, int level_, const ustring& dflt)
    : stringflag(var, name_, help_, level_, dflt) {}

bool pathflag::setvalue(const ustring& text, uflags*) {
    *var_ = text.to_backslashes(true);
    return true;
}

// ---- lists and levels ----

listflag::listflag(stringlist* var, const ustring& name_, const ustring& help_, bool split_, int level_,
                   const ustring& dflt)
    : baseflag(name_, help_, level_), split(split_), var_(var) {
    placeholder = "STRING";
    if (!dflt.empty()) var_->append(dflt);
}

void listflag::parse_list(const ustring& text, stringlist& list) {
    for (const ustring& raw : text.split_path(',')) {
        ustring piece = raw.trim(2, ' ');
        int32_t n = piece.bytelength();
        unsigned q = piece.first_char();
        if (n > 2 && (q == '"' || q == '\'') && piece.last_char() == q) piece = piece.substr(1, static_cast<unsigned>(n - 2));
        list.append(piece);
    }
}

bool listflag::setvalue(const ustring& text, uflags*) {
    if (split)
        parse_list(text, *var_);
    else
        var_->append(text);
    return true;
}

ustring listflag::helpvalue() const { return var_->empty() ? ustring() : bracketed(var_->join(',')); }

singlelistflag::singlelistflag(stringlist* var, const ustring& name_, const ustring& help_, int level_,
                               const ustring& dflt)
    : baseflag(name_, help_, level_), var_(var), default_(dflt) {
    placeholder = "STRING";
    if (!default_.empty()) listflag::parse_list(default_, *var_);
}

bool singlelistflag::setvalue(const ustring& text, uflags*) {
    var_->clear();
    if (!default_.empty()) listflag::parse_list(default_, *var_);
    listflag::parse_list(text, *var_);
    return true;
}

ustring singlelistflag::helpvalue() const { return var_->empty() ? ustring() : bracketed(var_->join(',')); }

levelflag::levelflag(int32_t* var, const ustring& name_, const ustring& help_, int level_)
    : intflag(var, name_, help_, level_, 0, 0, 0) {
    placeholder = ustring();
}

bool levelflag::setvalue(const ustring& text, uflags* table) {
    if (text.empty()) {
        ++*var_;
        return true;
    }
    return intflag::setvalue(text, table);
}

// ---- special purpose ----

obsoleteflag::obsoleteflag(const ustring& name_) : baseflag(name_, ustring(), 31) {}

bool obsoleteflag::setvalue(const ustring&, uflags*) {
    flag_message(3, 1, 0, ustring::format("The flag --%s is no longer supported and will be ignored.", name.c_str()));
    return true;
}

debugflag::debugflag(int32_t* var, const ustring& name_, const ustring& help_, int32_t dflt)
    : intflag(var, name_, help_, 30, dflt, 0, 0) {}

bool debugflag::setvalue(const ustring& text, uflags*) {
    bool add = text.first_char() == '+';
    ustring rest = add ? text.substr(1) : text;
    int32_t value = *var_;
    bool first = !add;
    for (const ustring& piece : rest.split('+')) {
        int32_t v;
        bool overflow;
        long_scan(piece.c_str(), v, overflow);
        // An overflowing piece is never applied; the pieces after it still are.
        if (!overflow) value = first ? v : (value | v);
        first = false;
    }
    *var_ = value;
    return true;
}

boolstreamformatflag::boolstreamformatflag(int32_t* shared, const ustring& name_, const ustring& help_,
                                           int32_t code)
    : boolflag(&own, name_, help_, 13, false), truecode(code), shared_(shared) {}

bool boolstreamformatflag::setvalue(const ustring& text, uflags* table) {
    if (!boolflag::setvalue(text, table)) return false;
    *shared_ = own ? truecode : falsecode;
    return true;
}

// ---- keyword flags ----

keywordflag::keywordflag(int32_t* var, const ustring& name_, const ustring& help_, int level_, int32_t initial)
    : intflag(var, name_, help_, level_, initial, 0, 0) {}

bool keywordflag::lookup(ustring& text, int32_t& out) const {
    for (const keyword* k = keywords(); k->name != nullptr; ++k)
        if (text == k->name) {
            out = k->value;
            return true;
        }
    return false;
}

ustring keywordflag::keyword_of(int32_t value) const {
    for (const keyword* k = keywords(); k->name != nullptr; ++k)
        if (k->value == value) return k->name;
    return "unknown";
}

bool keywordflag::setvalue(const ustring& text, uflags* table) {
    ustring shown = text;
    int32_t v;
    if (!lookup(shown, v)) {
        report(table, ustring::format(refusal(), shown.c_str()));
        return false;
    }
    *var_ = v;
    return true;
}

ustring keywordflag::helpvalue() const { return bracketed(getvalue()); }
ustring keywordflag::getvalue() const { return keyword_of(*var_); }

namespace {

// Every name of the engine's stream formats; the first name of a code is the one shown.
const keywordflag::keyword stream_formats[] = {
    {"tar", 1},          {"ndmp-kvz", 4},     {"okttar", 4},  {"pax", 5},   {"qvpax", 7},
    {"savestream", 8},   {"ndmp-netapp", 9},  {"dump", 9},    {"ndmp-ferrant", 10},
    {"ferrant", 10},     {"zadi", 11},        {"raw", 12},    {"ndmp-zfs", 13},
    {"zfs", 13},         {nullptr, 0},
};

}  // namespace

#define QV_KEYWORDS(CLASS, REFUSAL, ...)                                                  \
    const keywordflag::keyword* CLASS::keywords() const {                                \
        static const keyword table[] = {__VA_ARGS__, {nullptr, 0}};                       \
        return table;                                                                     \
    }                                                                                     \
    const char* CLASS::refusal() const { return REFUSAL; }

QV_KEYWORDS(backstateflag,
            "\"%s\" is not a valid snapup state option.  Choices are \"begin\", \"partial\", \"final\", \"onetime\" "
            "(default).",
            {"begin", 0}, {"partial", 1}, {"onetime", 2}, {"final", 3})
QV_KEYWORDS(bmcflag,
            "\"%s\" is not a valid bmc option.  Choices are \"none\", \"sqlserver\", \"udb\", \"sybase\", \"oracle\".",
            {"none", 0}, {"sqlserver", 1}, {"udb", 2}, {"sybase", 3}, {"oracle", 4})
QV_KEYWORDS(existingfileflag,
            "\"%s\" is not a valid existing file option.  Choices are \"never\" (default), \"always\", \"newname\", "
            "\"modified\", \"newest\".",
            {"never", 0}, {"always", 1}, {"newname", 2}, {"modified", 3}, {"newest", 4})
// "deferred" and "newest" were refused only on Windows 9x; every supported release accepts them.
QV_KEYWORDS(openfileflag,
            "\"%s\" is not a valid open file option.  Choices are \"never\" (default), \"deferred\", \"newname\", "
            "\"newest\".",
            {"never", 0}, {"deferred", 1}, {"newest", 3}, {"newname", 2})
QV_KEYWORDS(reparserestoreflag,
            "\"%s\" is not a valid reparse restore option.  Choices are \"linksandtargets\" (default), "
            "\"linksonly\", \"linksasfilesfolders\".",
            {"linksandtargets", 0}, {"linksonly", 1}, {"linksasfilesfolders", 2})
QV_KEYWORDS(primarybackupdirflag,
            "\"%s\" is not a valid schedule kind.  Choices are \"by-date\", \"by-hextime\", \"by-label\", "
            "\"by-number\", \"by-week\", \"by-month\".",
            {"by-date", 0}, {"by-hextime", 1}, {"by-label", 2}, {"by-number", 3}, {"by-week", 4}, {"by-month", 5})
#undef QV_KEYWORDS

const keywordflag::keyword* streamformatflag::keywords() const { return stream_formats; }

const char* streamformatflag::refusal() const {
    // The first name of each code 1 to 13, built once.
    static const std::string text = [] {
        std::string s = "\"%s\" is not a valid streamformat option.  Choices are ";
        int last = 0;
        for (const keyword* k = stream_formats; k->name != nullptr; ++k) {
            if (k->value == last) continue;
            if (last != 0) s += ", ";
            s += '"';
            s += k->name;
            s += '"';
            last = k->value;
        }
        return s + ".";
    }();
    return text.c_str();
}

bool streamformatflag::lookup(ustring& text, int32_t& out) const {
    text = text.tolower();
    return keywordflag::lookup(text, out);
}

ustring streamformatflag::keyword_of(int32_t value) const {
    for (const keyword* k = stream_formats; k->name != nullptr; ++k)
        if (k->value == value) return k->name;
    return value == 0 ? "none" : "";
}

bool primarybackupdirflag::lookup(ustring& text, int32_t& out) const {
    // A number or a name, then the range check; an out-of-range number is refused like a name
    // that is no kind at all, and the variable keeps its value.
    int32_t v = -1;
    int n = 0;
    if (std::sscanf(text.c_str(), "%d%n", &v, &n) != 1 || n == 0) v = -1;
    keywordflag::lookup(text, v);
    if (v < 0 || v > 5) return false;
    out = v;
    return true;
}

// ---- inverted booleans and the stream name ----

deprecatedkeepoldfilesflag::deprecatedkeepoldfilesflag(int32_t* var, const ustring& name_, const ustring& help_)
    : intflag(var, name_, help_, 11, 0, 0, 0) {}

bool deprecatedkeepoldfilesflag::setvalue(const ustring& text, uflags* table) {
    bool v;
    if (!boolflag::parse(text, v)) {
        report(table, "bad boolean flag");
        return false;
    }
    *var_ = v ? 0 : 1;
    return true;
}

streamfdbackcompatflag::streamfdbackcompatflag(ustring* var, const ustring& name_, const ustring& help_,
                                               const ustring& dflt)
    : stringflag(var, name_, help_, 11, dflt) {}

bool streamfdbackcompatflag::setvalue(const ustring& text, uflags* table) {
    if (!var_->empty() || text.empty()) return true;
    if (!text.is_number()) {
        report(table, ustring::format("The value of --%s must be numeric (\"%s\").", name.c_str(), text.c_str()));
        return false;
    }
    *var_ = ustring::format("%d", static_cast<int>(std::strtol(text.c_str(), nullptr, 10)));
    return true;
}

// ---- bkuptypeflag ----

bool bkuptypeflag::setvalue(const ustring& text, uflags* table) {
    const char* s = text.c_str();
    if (*s >= '0' && *s <= '9') return intflag::setvalue(text, table);
    backuptype t;
    t.parse(text);
    if (!t.valid()) {
        report(table, t.error());
        return false;
    }
    *var_ = t.type();
    return true;
}

ustring bkuptypeflag::helpvalue() const { return *var_ == 0 ? ustring() : "[" + backuptype::name(*var_) + "]"; }

ustring bkuptypeflag::getvalue() const { return *var_ == 0 ? ustring() : backuptype::name(*var_); }
