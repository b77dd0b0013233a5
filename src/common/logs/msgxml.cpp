// The XML form of user messages and the error summary of the user-message channel.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/debug.h"
#include "logs/output.h"
#include "platform/uclock.h"
#include "strings/datetime.h"

namespace {

// Other agents of the product family that write localisable logs; none of this system's programs.
constexpr const char* xml_programs[] = {"qvagent", "qvexchangedb", "qvexchange", "qvlotus",   "qvmoss",
                                        "qvndmp",  "qvoracle",     "qvrunner",   "qvsql",     "qvtar",
                                        "qvhxbimage", "qvvss",     "ostrandfs",  "qvexvss",   "qvsqlvss",
                                        "plovwire", "qvdb2",       "qvhvnfile"};

ustring num(long long v) { return ustring::format("%lld", v); }

// 100-ns units since 1601 of the process clock's wall time.
long long filetime_now() { return uclock::wall() / 100 + static_cast<long long>(datetime::unix_epoch); }

xml_messagep element(const char* name) { return xml_messagep(new xml_message(ustring(name))); }

// The readers of a log take each argument from the log record's attributes "arg1", "arg2", ...
void add_param(xml_message& entry, int index, const ustring& value) {
    entry.set(ustring::format("arg%d", index + 1), value);
}

// The version text every log record of this build carries.
constexpr const char* record_version = "7.2.101-32";

}  // namespace

bool output::xml_mode_allowed(const char* progname) {
    if (!progname) return false;
    for (const char* p : xml_programs)
        if (strcasecmp(p, progname) == 0) return true;
    return false;
}

void output::decide_xml_mode() {
    const char* env = getenv("OKT_LOG_L10N");
    xml_mode_ = xml_mode_allowed(progname_.c_str()) && env && strcasecmp(env, "true") == 0;
}

ustring output::strip_precision_markers(const char* fmt) {
    std::string s = fmt ? fmt : "";
    for (const char* marker : {"%.999s", "%.888s"})
        for (size_t at = s.find(marker); at != std::string::npos; at = s.find(marker, at + 2))
            s.replace(at, 6, "%s");
    return ustring(s.c_str());
}

ustring output::log_header_xml() const {
    xml_messagep h = element("logheader");
    h->set("process_id", progname_);
    h->set("version", ustring(record_version));
    time_t now = static_cast<time_t>(uclock::wall() / uclock::ns_per_sec);
    tm t{};
    localtime_r(&now, &t);
    h->set("tz", ustring(t.tm_zone ? t.tm_zone : "UTC"));
    h->set("platform", version_.os_name);
    return h->flatten("", false);
}

// The log entry of one message with a parameter per argument, preceded by the description of
// each code not described before. Called under the log lock.
ustring output::xml_form(int cls, int level, const char* fmt, va_list ap) {
    if (!xml_mode_) return ustring();
    debug* d = debug::current();
    const char* rest = fmt;
    unsigned code = debug::split_code(d, fmt, &rest, nullptr);
    std::string out;
    auto describe = [&](unsigned c, const char* text) {
        if (c != 0 && !described_.insert(c).second) return;
        xml_messagep desc = element("msg");
        desc->set("id", num(c));
        desc->set("txt", ustring(text));
        out += desc->flatten("", false).c_str();
        out += "\n";
    };
    describe(code, rest);
    xml_messagep entry = element("log");
    entry->set("id", num(code));
    entry->set("sev", num(cls));
    entry->set("timestamp", num(filetime_now()));
    if (level > 0) entry->set("level", num(level));

    va_list args;
    va_copy(args, ap);
    int index = 0;
    for (const char* p = rest; *p; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        ++p;
        while (*p && strchr("-+0123456789#", *p)) ++p;
        long precision = -1;
        if (*p == '.') {
            precision = 0;
            int digits = 0;
            for (++p; *p >= '0' && *p <= '9'; ++p)
                if (digits++ < 9) precision = precision * 10 + (*p - '0');
        }
        bool wide = false;
        for (;;) {
            if (strncmp(p, "I64", 3) == 0) {
                wide = true;
                p += 3;
            } else if (p[0] == 'l' && p[1] == 'l') {
                wide = true;
                p += 2;
            } else if (*p && strchr("lLzthj", *p)) {
                ++p;
            } else {
                break;
            }
        }
        if (!*p) break;
        switch (*p) {
        case 'e': case 'f': case 'g': case 'E': case 'F': case 'G': {
            double v = va_arg(args, double);
            add_param(*entry, index++,
                      precision >= 0 ? ustring::format("%.*f", static_cast<int>(precision), v)
                                     : ustring::format("%f", v));
            break;
        }
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
            if (wide)
                add_param(*entry, index++, num(va_arg(args, long long)));
            else
                add_param(*entry, index++, num(va_arg(args, int)));
            break;
        case 'c':
            add_param(*entry, index++, num(va_arg(args, int)));
            break;
        case 'p':
            add_param(*entry, index++, num(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(va_arg(args, void*)))));
            break;
        case 's': {
            const char* s = va_arg(args, const char*);
            if (!s) s = "";
            if (precision == 999) {
                const char* inner = s;
                unsigned c = debug::split_code(d, s, &inner, nullptr);
                describe(c, inner);
                add_param(*entry, index++, ustring(inner));
            } else if (precision == 888) {
                datetime t{ustring(s)};
                long long v = t.value() == datetime::illegal_value ? -1 : static_cast<long long>(t.value());
                add_param(*entry, index++, num(v));
            } else {
                add_param(*entry, index++, ustring(s));
            }
            break;
        }
        default:
            break;
        }
    }
    va_end(args);
    out += entry->flatten("", false).c_str();
    out += "\n";
    return ustring(out.c_str());
}

xml_messagep output::error_summary() const {
    debug* d = debug::current();
    xml_messagep sum = element("errorsummary");
    sum->set("warnings", num(count_[WARNING].value() + debug::warning_count(d)));
    sum->set("errors", num(count_[FATAL].value() + count_[ERROR].value() + debug::error_count(d)));
    sum->set("fatals", num(count_[FATAL].value()));
    for (bool warnings : {false, true}) {
        for (auto [code, n] : debug::counted_codes(d, warnings)) {
            xml_messagep c = element(warnings ? "warning" : "error");
            c->set("code", num(code));
            c->set("count", num(n));
            sum->children.push_back(c);
        }
    }
    return sum;
}
