#include "server/timeutil.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "platform/uclock.h"

namespace timeutil {

namespace {

std::atomic<uint8_t> g_order{1};

uint64_t read_order(const uint8_t* p, int n) {
    uint64_t v = 0;
    if (g_order.load(std::memory_order_relaxed) == 1)
        for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    else
        for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

void write_order(uint8_t* p, uint64_t v, int n) {
    if (g_order.load(std::memory_order_relaxed) == 1)
        for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    else
        for (int i = 0; i < n; ++i) p[n - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t read_le(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

void write_le(uint8_t* p, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

ustring strip_newline(const char* s) {
    size_t n = std::strlen(s);
    while (n > 0 && (s[n - 1] == '\n' || s[n - 1] == '\r')) --n;
    return ustring(s, static_cast<int>(n));
}

// Puts the terminal's saved mode back when it goes out of scope.
class mode_guard {
public:
    mode_guard(int fd, const termios& saved) : fd_(fd), saved_(saved) {}
    ~mode_guard() { tcsetattr(fd_, TCSANOW, &saved_); }
    mode_guard(const mode_guard&) = delete;
    mode_guard& operator=(const mode_guard&) = delete;

private:
    int fd_;
    termios saved_;
};

}  // namespace

int64_t now64() { return uclock::wall() / uclock::ns_per_sec; }

int32_t now32() {
    int64_t t = now64();
    return t >= now32_limit ? -1 : static_cast<int32_t>(t);
}

std::mutex& time_lock() {
    static std::mutex m;
    return m;
}

bool local_time(int64_t t, std::tm& out) {
    std::lock_guard<std::mutex> g(time_lock());
    time_t tt = static_cast<time_t>(t);
    return localtime_r(&tt, &out) != nullptr;
}

bool utc_time(int64_t t, std::tm& out) {
    std::lock_guard<std::mutex> g(time_lock());
    time_t tt = static_cast<time_t>(t);
    return gmtime_r(&tt, &out) != nullptr;
}

bool local_now(std::tm& out) { return local_time(now64(), out); }
bool utc_now(std::tm& out) { return utc_time(now64(), out); }

int32_t make_time(const std::tm& local) {
    std::tm copy = local;
    std::lock_guard<std::mutex> g(time_lock());
    time_t t = mktime(&copy);
    if (t == static_cast<time_t>(-1) || t < INT32_MIN || t > INT32_MAX) return -1;
    return static_cast<int32_t>(t);
}

ustring asctime_text(const std::tm& t) {
    char buf[64];
    std::lock_guard<std::mutex> g(time_lock());
    if (asctime_r(&t, buf) == nullptr) return ustring();
    return strip_newline(buf);
}

ustring ctime_text(int64_t t) {
    if (t < 0) return ustring();
    std::tm tm{};
    if (!local_time(t, tm)) return ustring();
    return asctime_text(tm);
}

ustring local_time_text(int64_t t, int32_t& bias, bool& has_daylight, ustring& zone) {
    std::tm tm{};
    if (!local_time(t, tm)) return ustring();
    ustring text = asctime_text(tm);
    std::lock_guard<std::mutex> g(time_lock());
    tzset();
    bias = static_cast<int32_t>(timezone);
    has_daylight = daylight != 0;
    zone = ustring(tzname[has_daylight ? 1 : 0]);
    return text;
}

uint8_t stream_byte_order() { return g_order.load(std::memory_order_relaxed); }
void set_stream_byte_order(uint8_t order) { g_order.store(order, std::memory_order_relaxed); }

uint64_t read_bigendian64(const uint8_t* p) { return read_order(p, 8); }
void write_bigendian64(uint8_t* p, uint64_t v) { write_order(p, v, 8); }
int64_t read_bigendian64s(const uint8_t* p) { return static_cast<int64_t>(read_order(p, 8)); }
void write_bigendian64s(uint8_t* p, int64_t v) { write_order(p, static_cast<uint64_t>(v), 8); }
uint32_t read_bigendian32(const uint8_t* p) { return static_cast<uint32_t>(read_order(p, 4)); }
void write_bigendian32(uint8_t* p, uint32_t v) { write_order(p, v, 4); }
uint16_t read_bigendian16(const uint8_t* p) { return static_cast<uint16_t>(read_order(p, 2)); }
void write_bigendian16(uint8_t* p, uint16_t v) { write_order(p, v, 2); }

uint64_t read_littleendian56(const uint8_t* p) { return read_le(p, 7); }
void write_littleendian56(uint8_t* p, uint64_t v) { write_le(p, v, 7); }
uint64_t read_littleendian48(const uint8_t* p) { return read_le(p, 6); }
void write_littleendian48(uint8_t* p, uint64_t v) { write_le(p, v, 6); }
uint64_t read_littleendian40(const uint8_t* p) { return read_le(p, 5); }
void write_littleendian40(uint8_t* p, uint64_t v) { write_le(p, v, 5); }
uint32_t read_littleendian24(const uint8_t* p) { return static_cast<uint32_t>(read_le(p, 3)); }
void write_littleendian24(uint8_t* p, uint32_t v) { write_le(p, v, 3); }

ustring llong_image(uint64_t v) { return ustring::format("%llu", static_cast<unsigned long long>(v)); }
ustring llong_image_signed(int64_t v) { return ustring::format("%lld", static_cast<long long>(v)); }

bool read_console_line(int infd, FILE* echo, const char* prompt, ustring& result) {
    if (!isatty(infd)) return false;
    termios saved{};
    if (tcgetattr(infd, &saved) != 0) return false;
    mode_guard restore(infd, saved);
    termios quiet = saved;
    quiet.c_lflag |= ICANON;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    if (tcsetattr(infd, TCSANOW, &quiet) != 0) return false;
    if (echo != nullptr && prompt != nullptr) {
        std::fputs(prompt, echo);
        std::fflush(echo);
    }
    char buf[1024];
    ssize_t n;
    do {
        n = read(infd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (echo != nullptr) {
        std::fputc('\n', echo);
        std::fflush(echo);
    }
    if (n < 0) return false;
    size_t len = static_cast<size_t>(n);
    if (len > 0 && buf[len - 1] == '\n') --len;
    if (len > 0 && buf[len - 1] == '\r') --len;
    result = ustring(buf, static_cast<int>(len));
    return true;
}

namespace {
std::atomic<uint64_t> g_next_slot{1};
std::unordered_map<uint64_t, void*>& thread_slots() {
    thread_local std::unordered_map<uint64_t, void*> slots;
    return slots;
}
}  // namespace

tls_slot::tls_slot() : id_(g_next_slot.fetch_add(1, std::memory_order_relaxed)) {}

void tls_slot::set(void* v) const {
    auto& slots = thread_slots();
    if (v == nullptr)
        slots.erase(id_);
    else
        slots[id_] = v;
}

void* tls_slot::get() const {
    const auto& slots = thread_slots();
    auto it = slots.find(id_);
    return it == slots.end() ? nullptr : it->second;
}

void* tls_value(const tls_slot& slot, void* dflt) {
    void* v = slot.get();
    return v != nullptr ? v : dflt;
}

}  // namespace timeutil
