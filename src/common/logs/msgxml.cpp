// The XML form of user messages and the error summary of the user-message channel.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/debug.h"
#include "logs/output.h"
#include "logs/output_xml.h"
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

using mattr = output_xml::mattr;
using rtype = output_xml::type;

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
    time_t now = static_cast<time_t>(uclock::wall() / uclock::ns_per_sec);
    tm t{};
    localtime_r(&now, &t);
    output_xml h(rtype::logheader, progname_, ustring(t.tm_zone ? t.tm_zone : "UTC"), version_.os_name);
    // The header writer ends the line itself.
    return h.element()->flatten("", false);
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
        output_xml(rtype::msg, static_cast<int32_t>(c), ustring(text)).append_to(out);
    };
    describe(code, rest);
    output_xml entry(rtype::log, static_cast<int32_t>(code), cls, static_cast<int64_t>(filetime_now()), level);

    va_list args;
    va_copy(args, ap);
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
            if (precision >= 0)
                entry.set(mattr::arg, v, static_cast<int>(precision));
            else
                entry.set(mattr::arg, v);
            break;
        }
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
            if (wide)
                entry.set(mattr::arg, static_cast<int64_t>(va_arg(args, long long)));
            else
                entry.set(mattr::arg, static_cast<int32_t>(va_arg(args, int)));
            break;
        case 'c':
            entry.set(mattr::arg, static_cast<int32_t>(va_arg(args, int)));
            break;
        case 'p':
            entry.set(mattr::arg, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(va_arg(args, void*))));
            break;
        case 's': {
            const char* s = va_arg(args, const char*);
            if (!s) s = "";
            if (precision == 999) {
                const char* inner = s;
                unsigned c = debug::split_code(d, s, &inner, nullptr);
                describe(c, inner);
                entry.set(mattr::arg, ustring(inner));
            } else if (precision == 888) {
                datetime t{ustring(s)};
                int64_t v = t.value() == datetime::illegal_value ? -1 : static_cast<int64_t>(t.value());
                entry.set(mattr::arg, v);
            } else {
                entry.set(mattr::arg, ustring(s));
            }
            break;
        }
        default:
            break;
        }
    }
    va_end(args);
    entry.append_to(out);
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
