#include "logs/syslogentry.h"

#include <time.h>

#include <cctype>
#include <mutex>
#include <sstream>
#include <string>

#include "diag/safemalloc.h"
#include "flags/uapp.h"
#include "platform/uclock.h"
#include "net/netsys.h"
#include "server/xml_message.h"

namespace {

// localtime and the zone names live in the C library's shared state.
std::mutex& time_lock() {
    static std::mutex m;
    return m;
}

}  // namespace

syslogentry::syslogentry(const ustring& logtext)
    : msg_(escape(logtext)), host_(hostname()), time_(localtime_text(uclock::wall() / uclock::ns_per_sec)) {
    if (const uapp* app = uapp::current()) build_ = app->version();
}

ustring syslogentry::escape(const ustring& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    const int32_t n = text.bytelength();
    const unsigned char* p = text.data();
    out.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        if (c >= 0x20 && c <= 0x7E) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return ustring(out.c_str(), static_cast<int>(out.size()));
}

ustring syslogentry::localtime_text(int64_t t) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::lock_guard<std::mutex> hold(time_lock());
    tzset();
    const time_t tt = static_cast<time_t>(t);
    struct tm tm {};
    localtime_r(&tt, &tm);
    const char* zone = tzname[daylight != 0 ? 1 : 0];
    return ustring::format("%.3s %.3s%3d %.2d:%.2d:%.2d %d %s", days[tm.tm_wday % 7], months[tm.tm_mon % 12],
                           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900, zone != nullptr ? zone : "");
}

ustring syslogentry::hostname() { return netsys::currhostname(); }

ustring syslogentry::tostring() const {
    return ustring::format("msg=[%s] host=[%s] time=[%s] build=[%s]", msg_.c_str(), host_.c_str(), time_.c_str(),
                           build_.image().c_str());
}

void syslogentry::store(fileref& f) const {
    memman::tag_scope tag("syslogentrystore");
    xml_messagep e(new xml_message(ustring("syslogentry")));
    e->set(ustring("logmsg"), msg_);
    e->set(ustring("loghost"), host_);
    e->set(ustring("logtime"), time_);
    e->children.push_back(build_.to_xml());
    const ustring text = e->flatten("\n", false);
    f.clear();
    f.newmem_copy(text.c_str(), static_cast<uint32_t>(text.bytelength()));
}

bool syslogentry::load(const fileref& f) {
    memman::tag_scope tag("syslogentryload");
    std::string text(f.isnull() ? 0 : f.size(), '\0');
    if (!text.empty()) f->getslice(0, static_cast<uint32_t>(text.size()), text.data());
    if (!text.empty() && text[0] == '<') return false;
    std::istringstream in(text);
    ustring m, h, t;
    versioninfo b;
    if (!m.deserialize(in) || !h.deserialize(in) || !t.deserialize(in) || !b.read(in)) return false;
    msg_ = m;
    host_ = h;
    time_ = t;
    build_ = b;
    return true;
}
