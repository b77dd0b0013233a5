// The client flag classes. Each decides before it stores, so a refused value never changes the
// bound variable (a list flag checks the list it would have before adding to the real one).
#include "flags/clientflags.h"

#include <strings.h>

#include <cstring>

#include "diag/debug.h"
#include "flags/retention.h"
#include "flags/uapp.h"
#include "flags/uflags.h"

namespace {

struct word {
    const char* text;
    int32_t value;
};

constexpr word tristate_words[] = {{"disable", 0}, {"no", 0}, {"enable", 1}, {"yes", 1}, {"default", 2}, {"", 2}};
constexpr word parallel_words[] = {{"parallel-off", 0}, {"by-target", 1}, {"by-volume", 2}};
constexpr const char* encrypt_words[] = {"proprietary", "tcp", "ssl", "sslverify", "tls", "tls-sa"};

ustring bracketed(const ustring& s) { return ustring::format("[%s]", s.c_str()); }

// The number test of the period and expire flags: an optional sign that does not stand alone,
// then hexadecimal digits, with "x" allowed as the second character after a leading "0".
bool number_text(const ustring& text) { return !text.empty() && text.is_number(); }

}  // namespace

// ---- tristateflag ----

tristateflag::tristateflag(int32_t* var, const ustring& name_, const ustring& help_)
    : intflag(var, name_, help_, 23, 2, 0, 0) {
    placeholder = "N";
}

bool tristateflag::setvalue(const ustring& text, uflags* table) {
    ustring lower = text.tolower();
    for (const word& w : tristate_words)
        if (std::strcmp(lower.c_str(), w.text) == 0) {
            *var_ = w.value;
            return true;
        }
    report(table, ustring::format("\"%s\" is not a valid tri-state value.  Choices are \"disable\", \"enable\", \"default\"",
                                  lower.c_str()));
    return false;
}

ustring tristateflag::getvalue() const {
    switch (*var_) {
    case 0: return "disable";
    case 1: return "enable";
    case 2: return "default";
    default: return "unknown";
    }
}

ustring tristateflag::helpvalue() const { return bracketed(getvalue()); }

// ---- paralleltypeflag ----

paralleltypeflag::paralleltypeflag(int32_t* var, const ustring& name_, const ustring& help_)
    : intflag(var, name_, help_, 13, 1, 0, 0) {
    placeholder = "N";
}

bool paralleltypeflag::setvalue(const ustring& text, uflags* table) {
    for (const word& w : parallel_words)
        if (std::strcmp(text.c_str(), w.text) == 0) {
            *var_ = w.value;
            return true;
        }
    report(table, ustring::format("\"%s\" is not a valid parallel-type flag.  Choices are \"%s\", \"%s\".",
                                  text.c_str(), "by-target", "by-volume"));
    return false;
}

ustring paralleltypeflag::getvalue() const {
    switch (*var_) {
    case 1: return "by-target";
    case 2: return "by-volume";
    default: return "parallel-off";
    }
}

ustring paralleltypeflag::helpvalue() const { return bracketed(getvalue()); }

// ---- outmodflag ----

outmodflag::outmodflag(bool* var, const ustring& name_, const ustring& help_, int level_)
    : boolflag(var, name_, help_, level_, false) {}

bool outmodflag::setvalue(const ustring& text, uflags* table) {
    if (!boolflag::setvalue(text, table)) return false;
    const bool v = *var_;
    debug* d = debug::current();
    if (name == "debug") {
        if (d != nullptr) {
            d->debug_lines = v;
            d->flush_every_line = true;
        }
    } else if (name == "quiet") {
        if (v && d != nullptr) d->debug_lines = false;
    }
    channel_modes::apply(name.c_str(), v);
    return true;
}

// ---- verbflag ----

verbflag::verbflag(int32_t* var, const ustring& name_, const ustring& help_)
    : levelflag(var, name_, help_, 2) {
    placeholder = ustring();
}

bool verbflag::setvalue(const ustring& text, uflags* table) {
    if (!text.empty()) {
        if (!intflag::setvalue(text, table)) return false;
    } else {
        ++*var_;
    }
    channel_modes::level(name.c_str(), *var_);
    return true;
}

// ---- periodflag ----

periodflag::periodflag(uint64_t* var, const ustring& name_, const ustring& help_)
    : longlongflag(var, name_, help_, 2, 0) {
    placeholder = "N";
}

bool periodflag::setvalue(const ustring& text, uflags* table) {
    if (text.empty()) {
        report(table, ustring::format("Value required for '%s' flag.", name.c_str()));
        return false;
    }
    if (number_text(text)) return longlongflag::setvalue(text, table);
    int32_t unit = 0, n = 0;
    if (!expireperiod::parse_period(text, unit, n)) {
        report(table, ustring::format("\"%s\" is not a valid period flag.  Choices are DAYS=N, WEEKS=N, MONTHS=N, or YEARS=N",
                                      text.c_str()));
        return false;
    }
    if (n == 0) {
        if (!longlongflag::setvalue("0", table)) return false;
        user_message(3, "No scheduled expiration was set.");
        return true;
    }
    if (name == "expires") {
        if (unit == expireperiod::days || unit == expireperiod::weeks) {
            int64_t days = unit == expireperiod::weeks ? int64_t{7} * n : n;
            return longlongflag::setvalue(ustring::from_int64(days), table);
        }
        if (n < 0) return false;
        int32_t days = 0;
        if (!expireperiod::days_until(unit, n, days)) return false;
        return longlongflag::setvalue(ustring::from_int64(days), table);
    }
    if (n < 0) return false;
    uint64_t moment = 0;
    if (!expireperiod::period_before_now(unit, n, moment)) return false;
    return longlongflag::setvalue(ustring::from_uint64(moment), table);
}

// ---- logflag ----

logflag::logflag(ustring* var, const ustring& name_, const ustring& help_, const ustring& dflt)
    : stringflag(var, name_, help_, 2, dflt) {}

bool logflag::setvalue(const ustring& text, uflags*) {
    if (!text.empty()) *var_ = text;
    channel_modes::raise_info(2);
    return true;
}

// ---- encryptflag ----

encryptflag::encryptflag(ustring* var, const ustring& name_, const ustring& help_, const ustring& dflt)
    : stringflag(var, name_, help_, 13, dflt) {}

bool encryptflag::valid(const ustring& text) {
    for (const char* w : encrypt_words)
        if (std::strcmp(text.c_str(), w) == 0) return true;
    return std::strncmp(text.c_str(), "ssl:", 4) == 0 || std::strncmp(text.c_str(), "sslverify:", 10) == 0;
}

bool encryptflag::setvalue(const ustring& text, uflags* table) {
    if (!valid(text)) {
        report(table, ustring::format("\"%s\" is not a valid encryption type.", text.c_str()));
        return false;
    }
    *var_ = text;
    return true;
}

// ---- ignoreerrorsflag ----

ignoreerrorsflag::ignoreerrorsflag(stringlist* var, const ustring& name_, const ustring& help_, const ustring& dflt)
    : listflag(var, name_, help_, true, 13, dflt) {}

bool ignoreerrorsflag::setvalue(const ustring& text, uflags* table) {
    listflag::setvalue(text, table);
    if (var_->empty()) return true;
    // The logging core takes the decimal items and logs message 7792 for each other one; a bad
    // item is skipped there, never a flag error that would end the program.
    debug::set_downgrade_codes(debug::current(), *var_);
    return true;
}

// ---- expireflag ----

expireflag::expireflag(stringlist* var, const ustring& name_, const ustring& help_, const ustring& dflt)
    : listflag(var, name_, help_, true, 13, dflt) {}

bool expireflag::setvalue(const ustring& text, uflags* table) {
    static constexpr const char* choices =
        "DAILIES=STRING WEEKLIES=STRING, MONTHLIES=STRING, YEARLIES=STRING, NONE=STRING where "
        "STRING=DAYS=N | WEEKS=N | MONTHS=N | YEARS=N";
    if (text.empty()) {
        report(table, ustring::format("Value required for '%s' flag.", name.c_str()));
        return false;
    }
    ustring lower = text.tolower();
    stringlist candidate = *var_;
    listflag::parse_list(lower, candidate);
    if (number_text(text) || !expireperiod::validate_policy_list(candidate)) {
        report(table, ustring::format("\"%s\" is not a valid expire flag.  Choices are \"%s\".", text.c_str(), choices));
        return false;
    }
    *var_ = candidate;
    return true;
}
