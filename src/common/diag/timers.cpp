#include "diag/timers.h"

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "diag/debug.h"
#include "diag/ulock.h"
#include "diag/xflag.h"
#include "platform/uclock.h"

namespace {

// The one process clock, in the two forms the timers need.
double clock_wall_seconds() {
    // Whole milliseconds, as the C run-time's current-time call gives them.
    const int64_t wall = uclock::wall();
    const int64_t ms = wall / uclock::ns_per_ms - (wall % uclock::ns_per_ms < 0 ? 1 : 0);
    return static_cast<double>(ms) / 1000.0;
}

// The stopwatch ticks are the clock's monotonic nanoseconds.
uint64_t clock_ticks() { return static_cast<uint64_t>(uclock::now()); }
constexpr double tick_frequency = static_cast<double>(uclock::ns_per_sec);

// Reports a failed internal check under the text the system logs for it.
void check(bool cond, const char* text, int line) {
    if (!cond) debug::assert_fail(text, __FILE__, line);
}

// Taken when the program is loaded, on the monotonic side of the clock so that setting the
// wall clock does not move it; the function-local static keeps the order of static
// initialisation across files from mattering.
int64_t process_start() {
    static const int64_t start = uclock::now();
    return start;
}
const int64_t g_start_at_load = process_start();

constexpr uint32_t cpu_off_bit = 0x20000;  // xflag[10]: no CPU readings

double seconds_of(const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Clock helpers

double timer::now() { return clock_wall_seconds(); }

double timer::since_start() {
    const int64_t ms = (uclock::now() - process_start()) / uclock::ns_per_ms;
    return static_cast<double>(ms) / 1000.0;
}

bool timer::local_fields(time_t t, struct tm& out) { return localtime_r(&t, &out) != nullptr; }

bool timer::utc_fields(time_t t, struct tm& out) { return gmtime_r(&t, &out) != nullptr; }

ustring timer::format_hms(double seconds) {
    const long long s = static_cast<long long>(std::floor(seconds));
    char buf[64];
    snprintf(buf, sizeof buf, "%04dh:%02dm:%02ds", static_cast<int>(s / 3600),
             static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
    return ustring(buf);
}

ustring timer::format_time(double t) {
    char buf[64];
    return ustring(format_log_time(t, buf, sizeof buf, 0, 0));
}

ustring timer::format_now() { return format_time(now()); }

char* timer::format_log_time(double t, char* buf, size_t size, int style, int zone) {
    if (buf == nullptr || size == 0) return buf;
    struct tm tm {};
    double whole = std::floor(t);
    bool ok = std::isfinite(t) && whole >= -9.2e18 && whole <= 9.2e18;
    if (ok) {
        const time_t secs = static_cast<time_t>(whole);
        ok = zone == 1 ? local_fields(secs, tm) : utc_fields(secs, tm);
    }
    if (!ok) {
        // A time the C run-time cannot split prints as time 0.
        t = whole = 0;
        const time_t zero = 0;
        if (zone == 1 ? !local_fields(zero, tm) : !utc_fields(zero, tm)) tm = {};
    }
    const double frac = t - whole;
    char tmp[96];
    if (style == 1) {
        const int ms = static_cast<int>(frac * 1000);
        const long off = zone == 1 ? tm.tm_gmtoff : 0;
        if (off != 0) {
            snprintf(tmp, sizeof tmp, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%+.2d:%02d", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms,
                     static_cast<int>(off / 3600), static_cast<int>(std::labs(off) / 60 % 60));
        } else {
            snprintf(tmp, sizeof tmp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
        }
    } else {
        snprintf(tmp, sizeof tmp, "%04d/%02d/%02d-%02d:%02d:%02d.%05d", tm.tm_year + 1900,
                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                 static_cast<int>(frac * 100000));
    }
    snprintf(buf, size, "%s", tmp);
    return buf;
}

double timer::thread_cpu_seconds() {
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// ---------------------------------------------------------------------------------------
// CPU accounting

double timer::cpu_seconds() {
    if (xflag[10] & cpu_off_bit) return 0;
    cpuwall_ = since_start();
    rusage ru{};
    if (getrusage(RUSAGE_SELF, &ru) != 0) return 0;
    cpusecs_ = seconds_of(ru.ru_utime) + seconds_of(ru.ru_stime);
    return cpusecs_;
}

double timer::cpu_percent() {
    if (xflag[10] & cpu_off_bit) return 0;
    const double oldwall = cpuwall_;
    const double oldcpu = cpusecs_;
    const double cpu = cpu_seconds();
    if (cpu == 0) return 0;
    double dcpu = cpu - oldcpu;
    if (dcpu <= 0) dcpu = 0;
    const double dtime = cpuwall_ - oldwall;
    if (dtime <= 0) return 0;
    debug::log(debug::current(), "Getting Windows CPU time, deltatime=%0.2f, deltaCpu=%0.2f", dtime, dcpu);
    return dcpu * 100 / dtime;
}

// ---------------------------------------------------------------------------------------
// Category profiler

void timer::stopwatch::reset() {
    start = clock_ticks();
    elapsed = 0;
}

double timer::stopwatch::lap() {
    const uint64_t t = clock_ticks();
    elapsed += t - start;
    start = t;
    const double secs = static_cast<double>(elapsed) / tick_frequency;
    elapsed = 0;
    return secs;
}

timer::timer() {
    InitializeCriticalSection(&lock_);
    watch_.reset();
    cpuwall_ = since_start();
    rusage ru{};
    if (getrusage(RUSAGE_SELF, &ru) == 0) cpusecs_ = seconds_of(ru.ru_utime) + seconds_of(ru.ru_stime);
}

timer::timer(tassoc<ustring, int>* namemap, bool enabled) : timer() {
    if (namemap != nullptr) {
        map_ = namemap;
        map_->foreach(*this);
    } else if (enabled) {
        map_ = new tassoc<ustring, int>(32, true);
        ownsmap_ = true;
    }
    enabled_ = enabled;
}

timer::~timer() {
    if (ownsmap_) delete map_;
    DeleteCriticalSection(&lock_);
}

sum_timer::~sum_timer() = default;

void timer::visit(const ustring& key, const int& index) {
    // Indices outside the table cannot come from a map this class filled; ignore them.
    if (index <= 0 || index >= maxcategories) return;
    names_[index] = key;
    if (index > numseen_) numseen_ = index;
}

ustring timer::fullname(const ustring& leaf, int depth) const {
    ustring full;
    for (int i = 0; i < depth; ++i) {
        full += stack_[i];
        full += ".";
    }
    full += leaf;
    return full;
}

int timer::lookup(const ustring& full) {
    if (map_ == nullptr) return 0;
    int index = 0;
    if (map_->lookup(full, index)) return index;
    if (numseen_ + 1 >= maxcategories) {
        check(false, "numseen < 200", __LINE__);  // category 0 absorbs the rest
        return 0;
    }
    index = ++numseen_;
    map_->set(full, index);
    names_[index] = full;
    return index;
}

void timer::switch_low(const ustring& leaf, const ustring& full, bool counts) {
    const int n = lookup(full);
    if (n == current_) return;
    times_[current_] += watch_.lap();
    if (counts) ++counts_[n];
    current_ = n;
    leaf_ = leaf;
}

void timer::enter(const ustring& name) {
    if (!enabled_) return;
    critsec_guard g(&lock_);
    const bool room = depth_ < maxdepth;
    check(room, "reportinx < 10", __LINE__);
    if (room) stack_[depth_++] = leaf_;
    switch_low(name, fullname(name, depth_), true);
}

void timer::leave() {
    if (!enabled_) return;
    critsec_guard g(&lock_);
    const bool any = depth_ > 0;
    check(any, "reportinx > 0", __LINE__);
    if (!any) return;
    const ustring leaf = stack_[--depth_];
    stack_[depth_] = ustring();
    switch_low(leaf, fullname(leaf, depth_), false);
}

void timer::switch_to(const ustring& name) {
    if (!enabled_) return;
    critsec_guard g(&lock_);
    switch_low(name, fullname(name, depth_), true);
}

double timer::average(const ustring& name) {
    if (!enabled_) return 1;
    critsec_guard g(&lock_);
    const int i = lookup(fullname(name, depth_));
    return times_[i] / counts_[i];
}

int timer::count(const ustring& name) {
    if (!enabled_) return 1;
    critsec_guard g(&lock_);
    return counts_[lookup(fullname(name, depth_))];
}

double timer::total(const ustring& name) {
    if (!enabled_) return 1;
    critsec_guard g(&lock_);
    return times_[lookup(fullname(name, depth_))];
}

ustring timer::report(const ustring& prefix) {
    if (!enabled_) return ustring();
    critsec_guard g(&lock_);
    times_[current_] += watch_.lap();
    ++counts_[current_];
    ustring out = prefix;
    out += "\ntimer name   calls   ms/self\n-------- ---------- --------";
    char buf[96];
    for (int i = 1; i <= numseen_; ++i) {
        const ustring& name = names_[i];
        if (name.empty()) continue;
        check(name.bytelength() <= 100, "names[i].bytelength() <= 100", __LINE__);
        out += " ";
        out += name;
        if (counts_[i] > 0)
            snprintf(buf, sizeof buf, ":%d=%3.3fms", counts_[i], times_[i] / counts_[i] * 1000);
        else
            snprintf(buf, sizeof buf, ":%d=---", counts_[i]);
        out += buf;
    }
    return out;
}

void timer::add(const timer& other) {
    if (map_ == nullptr) return;  // nothing to add into: a disabled timer keeps no categories
    for (int i = 1; i <= other.numseen_; ++i) {
        const int n = lookup(other.names_[i]);
        counts_[n] += other.counts_[i];
        times_[n] += other.times_[i];
    }
}

timer::scope::scope(timer* tim, const ustring& name) : tim_(tim) {
    check(tim != nullptr, "tim != 0", __LINE__);
    if (tim_ != nullptr) tim_->enter(name);
}

timer::scope::~scope() {
    if (tim_ != nullptr) tim_->leave();
}
