#include "logs/diagsvc.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>

#include "diag/timers.h"
#include "files/fileref.h"
#include "strings/ufmt.h"
#include "util/hashcode.h"

namespace {

std::mutex g_sender_lock;
basedbmsgsenderref g_sender;

// Texts sent to the server are cut at this many bytes.
constexpr size_t send_limit = 4096;

ustring vtext(const char* fmt, va_list ap) {
    char buf[send_limit];
    va_list ap2;
    va_copy(ap2, ap);
    int n = ufmt::vformat(buf, sizeof buf, fmt, ap2);
    va_end(ap2);
    if (n < 0) return ustring();
    return ustring(buf);
}

void send_one(int kind, const char* name, const ustring& text) {
    basedbmsgsenderref s = diagsvc::sender();
    if (!s) return;
    xml_messagep m(new xml_message(ustring(name)));
    m->value = xml_message::convert_toentity(text, false);
    s->send(kind, ustring(name), {m}, 0, 0);
}

}  // namespace

namespace diagsvc {

basedbmsgsenderref install_sender(basedbmsgsenderref s) {
    std::lock_guard<std::mutex> g(g_sender_lock);
    basedbmsgsenderref old = g_sender;
    g_sender = s;
    debug::error_sender = s ? &send_error : nullptr;
    return old;
}

basedbmsgsenderref sender() {
    std::lock_guard<std::mutex> g(g_sender_lock);
    return g_sender;
}

void send_error(debug*, const char* level, const char* fmt, va_list ap) {
    if (!sender()) return;
    send_one(0, level, vtext(fmt, ap));
}

void send_named(debug*, const char* name, const char* fmt, ...) {
    if (!sender()) return;
    va_list ap;
    va_start(ap, fmt);
    ustring text = vtext(fmt, ap);
    va_end(ap);
    send_one(0, name, text);
}

static void stats(int kind, const ustring& name, xml_messagep first, xml_messagep second, int64_t value) {
    basedbmsgsenderref s = sender();
    if (!s) return;
    std::vector<xml_messagep> v;
    if (first) v.push_back(first);
    if (second) v.push_back(second);
    s->send(kind, name, v, 0, value);
}

void send_stats(debug*, const ustring& name, xml_messagep first, xml_messagep second, int64_t value) {
    stats(0, name, first, second, value);
}

void send_stats_data(debug*, const ustring& name, xml_messagep first, xml_messagep second, int64_t value) {
    stats(1, name, first, second, value);
}

void send_text(debug*, const char* text) {
    if (basedbmsgsenderref s = sender()) s->send_text(0, ustring(text), 0);
}

}  // namespace diagsvc

// ---- the services kept beside the sender

namespace {

std::mutex g_pause_lock;
std::unique_ptr<diagsvc::pause_state> g_pause;

struct ranked {
    double score;
    int seq;
    std::string text;
    bool operator<(const ranked& o) const { return score != o.score ? score < o.score : seq < o.seq; }
};
std::mutex g_tree_lock;
std::set<ranked> g_tree;  // ascending by score, then by arrival
int g_files_seen = 0;
int g_files_inserted = 0;
double g_threshold = 0;

std::mutex g_chunk_lock;
int g_chunks = 0;
bool g_have_seeds = false;
uint32_t g_seed_size = 0, g_seed_content = 0;
bool g_have_hash = false;
hashcode g_hash;
std::mt19937 g_rng{0x5eed};

bool g_sampling = false;
uint32_t g_sample_threshold = 0;
std::set<uint32_t> g_selected;

std::mutex g_counter_lock;
diagsvc::file_counters g_counters{};

uint32_t last_word(const hashcode& h) {
    uint32_t w;
    std::memcpy(&w, h.data() + hashcode::size - 4, 4);
    return w;
}

}  // namespace

namespace diagsvc {

void pause_state::request_resume() {
    if (state == 1) return;
    state = 1;
    changed = true;
}

bool pause_state::take_changed() {
    bool c = changed;
    changed = false;
    return c;
}

double pause_state::elapsed() const { return timer::now() - began; }

void pause_begin(double max_seconds) {
    std::lock_guard<std::mutex> g(g_pause_lock);
    g_pause = std::make_unique<pause_state>();
    g_pause->max_seconds = max_seconds;
    g_pause->began = timer::now();
}

bool with_pause(void (*fn)(pause_state&, void*), void* user) {
    std::lock_guard<std::mutex> g(g_pause_lock);
    if (!g_pause) return false;
    fn(*g_pause, user);
    return true;
}

bool pause_active() {
    std::lock_guard<std::mutex> g(g_pause_lock);
    return g_pause && g_pause->state == 2;
}

void pause_end() {
    std::lock_guard<std::mutex> g(g_pause_lock);
    g_pause.reset();
}

void filelog(debug* d, double score, int keep, const char* fmt, ...) {
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    ufmt::vformat(text, sizeof text, fmt, ap);
    va_end(ap);
    debug::log(d, "%s", text);
    std::lock_guard<std::mutex> g(g_tree_lock);
    ++g_files_seen;
    if (keep <= 0 || !(score > g_threshold)) return;
    ++g_files_inserted;
    g_tree.insert({score, g_files_inserted, text});
    bool removed = false;
    while (g_tree.size() > static_cast<size_t>(keep)) {
        g_tree.erase(g_tree.begin());
        removed = true;
    }
    if (removed) g_threshold = g_tree.begin()->score;
}

fileref get_topfiles(debug* d, int maxfiles, int threshold) {
    std::lock_guard<std::mutex> g(g_tree_lock);
    debug::log(d, "Logging %ld files to filestats\n", static_cast<long>(g_tree.size()));
    fileref out;
    out.newfilelist_sized(0);
    out.append_string(ustring::format("<filestats maxfiles=\"%d\" threshold=\"%d\" files=\"%ld\" candidates=\"%d\" inserted=\"%d\">\n",
                                      maxfiles, threshold, static_cast<long>(g_tree.size()), g_files_seen,
                                      g_files_inserted));
    for (auto it = g_tree.rbegin(); it != g_tree.rend(); ++it) out.append_buf(it->text.data(), static_cast<uint32_t>(it->text.size()));
    out.append_cstr("</filestats>\n");
    return out;
}

void reset_topfiles() {
    std::lock_guard<std::mutex> g(g_tree_lock);
    g_tree.clear();
    g_files_seen = g_files_inserted = 0;
    g_threshold = 0;
}

bool randchunk(fileref& out, hashcode& hash, int limit, int least, int largest, int reuse) {
    uint32_t r1, r2;
    {
        std::lock_guard<std::mutex> g(g_chunk_lock);
        if (g_chunks >= limit) return false;
        ++g_chunks;
        if (reuse == 1 && g_have_seeds) {
            r1 = g_seed_size;
            r2 = g_seed_content;
        } else {
            r1 = g_rng();
            r2 = g_rng();
            if (reuse == 1) {
                g_seed_size = r1;
                g_seed_content = r2;
                g_have_seeds = true;
            }
        }
    }
    const uint32_t a = static_cast<uint32_t>(least > 0 ? least : 0) / 4;
    const uint32_t b = static_cast<uint32_t>(largest > 0 ? largest : 0) / 4;
    uint32_t words = a < b ? a + r1 % (b - a) : (b > 0 ? r1 % b : 0);
    if (words == 0) words = 1;
    out.newmem(words * 4);
    std::minstd_rand fill(r2 ? r2 : 1);
    for (uint32_t i = 0; i < words; ++i) {
        uint32_t w = static_cast<uint32_t>(fill());
        std::memcpy(out.getbuf() + 4 * i, &w, 4);
    }
    std::lock_guard<std::mutex> g(g_chunk_lock);
    if (reuse && g_have_hash) {
        hash = g_hash;
        return true;
    }
    hash = out.hash();
    if (reuse == 1) {
        g_hash = hash;
        g_have_hash = true;
        debug::log(debug::current(), "debug::randchunk() reuse initialized.");
    }
    return true;
}

void reset_randchunk() {
    std::lock_guard<std::mutex> g(g_chunk_lock);
    g_chunks = 0;
    g_have_seeds = g_have_hash = false;
    g_rng.seed(0x5eed);
}

void trace_sampling(double f) {
    g_sampling = true;
    double t = f * 0.0001 * 4294967296.0;
    g_sample_threshold = t >= 4294967295.0 ? 0xFFFFFFFFu : t <= 0 ? 0 : static_cast<uint32_t>(t);
}

void trace_clear() {
    g_sampling = false;
    g_selected.clear();
}

void trace_add(const hashcode& h) { g_selected.insert(last_word(h)); }
void trace_remove(const hashcode& h) { g_selected.erase(last_word(h)); }

bool trace_selected(const hashcode& h) {
    if (g_sampling && !(h == hashcode::null)) {
        if (g_sample_threshold == 0) return true;
        uint32_t w = last_word(h);
        return w != 0 && w < g_sample_threshold;
    }
    return !g_selected.empty() && g_selected.count(last_word(h)) != 0;
}

void optimer_done(debug* d, optimer& t, double e) {
    if (t.running > 0) --t.running;
    ++t.runs;
    t.total += e;
    if ((t.every > 0 && t.runs % t.every == 0) || e >= t.threshold)
        debug::log(d, "%s elapsed=%.3f total=%.3f count=%d average=%.3f", t.name, e, t.total, t.runs, t.total / t.runs);
}

optimer_scope::optimer_scope(optimer& t) : t_(t), start_(timer::now()) { ++t_.running; }
optimer_scope::~optimer_scope() { optimer_done(debug::current(), t_, timer::now() - start_); }

int memdiffbounds(debug* d, const void* pa, const void* pb, int n, int& lower, int& upper) {
    const auto* a = static_cast<const unsigned char*>(pa);
    const auto* b = static_cast<const unsigned char*>(pb);
    if (n < 0) {
        debug::error(d, "debug::memdiffbounds, buffer size of %d is incomprehensible", n);
        return -1;
    }
    if (n == 0) return 0;
    int l = 0;
    for (int j = n / 2; j > 1; j /= 2) {
        if (l + j >= n) {
            debug::error(d, "debug::memdiffbounds, lowerbound (%d) + jumpsize (%d) >= size (%d)", l, j, n);
            return -1;
        }
        if (std::memcmp(a + l, b + l, static_cast<size_t>(j)) == 0) l += j;
    }
    lower = l;
    int u = n / 2;
    for (int j = n / 2;;) {
        if (j <= 1) {
            upper = u;
            return 1;
        }
        if (u + j > n) {
            debug::error(d, "debug::memdiffbounds, upperbound (%d) + jumpsize (%d) > size (%d)", u, j, n);
            return -1;
        }
        bool differ = std::memcmp(a + u, b + u, static_cast<size_t>(j)) != 0;
        j /= 2;
        u += differ ? j : -j;
    }
}

void range_error(debug* d, const char* name, long value, long upper, bool& ok) {
    debug::error(d, "%s value = %ld out of range %ld .. %ld", name, value, 0L, upper);
    ok = false;
}

void file_opened(int64_t size) {
    std::lock_guard<std::mutex> g(g_counter_lock);
    ++g_counters.curfile;
    g_counters.curbyte += size;
    if (g_counters.curfile > g_counters.maxfile) g_counters.maxfile = g_counters.curfile;
    if (g_counters.curbyte > g_counters.maxbyte) g_counters.maxbyte = g_counters.curbyte;
}

void file_closed(int64_t size) {
    std::lock_guard<std::mutex> g(g_counter_lock);
    --g_counters.curfile;
    g_counters.curbyte -= size;
}

file_counters get_file_counters() {
    std::lock_guard<std::mutex> g(g_counter_lock);
    return g_counters;
}

void reset_file_counters() {
    std::lock_guard<std::mutex> g(g_counter_lock);
    g_counters = {};
}

void print_file_counters(debug* d) {
    file_counters c = get_file_counters();
    debug::log(d, "FILE maxfile = %d, maxbyte = %I64d\n", c.maxfile, c.maxbyte);
    debug::log(d, "FILE curfile = %d, curbyte = %I64d\n", c.curfile, c.curbyte);
}

}  // namespace diagsvc
