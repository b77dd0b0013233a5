#include "diag/diagsvc.h"

#include <mutex>

#include "strings/ufmt.h"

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
