#include "server/message.h"

#include <atomic>
#include <cstring>

#include "diag/debug.h"
#include "platform/uclock.h"
#include "util/lebytes.h"

namespace {

void check(bool cond, const char* expr, int line) {
    if (!cond) debug::assert_check(debug::current(), false, expr, "message", line);
}

using namespace lebytes;

std::atomic<uint32_t> g_max{message::default_max_data_size};
std::atomic<uint32_t> g_fluxmax{0};
std::atomic<int64_t> g_fluxend{0};

int64_t now_secs() { return uclock::wall() / uclock::ns_per_sec; }

}  // namespace

// ---- wire fields

void msgprefix::write(uint8_t* out) const noexcept {
    put32(out, checkword);
    put32(out + 4, serial);
    uint64_t bits;
    std::memcpy(&bits, &seq, sizeof bits);
    put64(out + 8, bits);
}

msgprefix msgprefix::read(const uint8_t* in) noexcept {
    msgprefix p;
    p.checkword = get32(in);
    p.serial = get32(in + 4);
    uint64_t bits = get64(in + 8);
    std::memcpy(&p.seq, &bits, sizeof bits);
    return p;
}

uint32_t msgheader::arg32(size_t off) const noexcept {
    return off <= args_size - 4 ? get32(args + off) : 0;
}
void msgheader::setarg32(size_t off, uint32_t v) noexcept {
    if (off <= args_size - 4) put32(args + off, v);
}
uint64_t msgheader::arg64(size_t off) const noexcept {
    return off <= args_size - 8 ? get64(args + off) : 0;
}
void msgheader::setarg64(size_t off, uint64_t v) noexcept {
    if (off <= args_size - 8) put64(args + off, v);
}

void msgheader::write(uint8_t* out) const noexcept {
    put32(out, word0);
    put32(out + 4, flags);
    put16(out + 8, command);
    out[10] = error;
    out[11] = kind;
    std::memcpy(out + args_offset, args, args_size);
}

msgheader msgheader::read(const uint8_t* in) noexcept {
    msgheader h;
    h.word0 = get32(in);
    h.flags = get32(in + 4);
    h.command = get16(in + 8);
    h.error = in[10];
    h.kind = in[11];
    std::memcpy(h.args, in + args_offset, args_size);
    return h;
}

void msgextension::write(uint8_t* out) const noexcept {
    put64(out, stripeid);
    put64(out + 8, targetstripeid);
    put32(out + 16, originnode);
    put32(out + 20, originaddr);
    put16(out + 24, originport);
    put32(out + 26, originthread);
    std::memcpy(out + 30, reserved, reserved_size);
}

msgextension msgextension::read(const uint8_t* in) noexcept {
    msgextension e;
    e.stripeid = get64(in);
    e.targetstripeid = get64(in + 8);
    e.originnode = get32(in + 16);
    e.originaddr = get32(in + 20);
    e.originport = get16(in + 24);
    e.originthread = get32(in + 26);
    std::memcpy(e.reserved, in + 30, reserved_size);
    return e;
}

// ---- handle and body

message::message(int32_t command) : body_(new msg) {
    check(body_ != nullptr, "base != 0", __LINE__);
    body_->addref();
    check(body_->refcount() == 1, "refcount == 1", __LINE__);
    check(static_cast<uint32_t>(command) < 0x10000u, "int(command) < 0x10000", __LINE__);
    body_->header.command = static_cast<uint16_t>(command);
}

message::message(msg* body) : body_(body) {
    if (body_ == nullptr) return;
    body_->addref();
    int32_t n = body_->refcount();
    if (n <= 1) debug::error_marked(debug::current(), "message::message refcount too small count=%d this=%p", n, static_cast<void*>(this));
}

message::message(const message& o) noexcept : body_(o.body_) {
    if (body_ != nullptr) body_->addref();
}

message& message::operator=(const message& o) noexcept {
    if (this == &o || body_ == o.body_) return *this;
    msg* old = body_;
    body_ = o.body_;
    if (body_ != nullptr) body_->addref();
    if (old != nullptr) {
        int left = old->delref();
        check(left >= 0, "refcount >= 0", __LINE__);
    }
    return *this;
}

message& message::operator=(message&& o) noexcept {
    if (this != &o) {
        release();
        body_ = o.body_;
        o.body_ = nullptr;
    }
    return *this;
}

void message::release() noexcept {
    msg* b = body_;
    body_ = nullptr;
    if (b != nullptr) {
        int left = b->delref();
        check(left >= 0, "refcount >= 0", __LINE__);
    }
}

msg* message::makebody() const {
    if (body_ == nullptr) {
        body_ = new msg;
        body_->addref();
        check(body_->refcount() == 1, "refcount == 1", __LINE__);
    }
    return body_;
}

message message::low(int32_t command) {
    message m(command);
    m.setpriority(0);
    return m;
}
message message::high(int32_t command) {
    message m(command);
    m.setpriority(2);
    return m;
}
message message::low() {
    message m;
    m.setpriority(0);
    return m;
}
message message::high() {
    message m;
    m.setpriority(2);
    return m;
}

message message::clone(bool withdata) const {
    if (body_ == nullptr) return message();
    message c;
    msg* b = c.makebody();
    b->info = body_->info;
    b->prefix = body_->prefix;
    b->header = body_->header;
    b->ext = body_->ext;
    if (withdata) b->data = body_->data;
    return c;
}

void message::setrequestcode(int32_t command) {
    msg* b = makebody();
    check(static_cast<uint32_t>(command) < 0x10000u, "int(command) < 0x10000", __LINE__);
    b->header.flags &= ~msgflag::R;
    b->header.command = static_cast<uint16_t>(command);
}

int message::priority() const {
    uint32_t p = (flags() & msgflag::priority_mask) >> msgflag::priority_shift;
    return p == 0 ? 1 : static_cast<int>(p) - 1;
}

void message::setpriority(int p) const {
    if (p < 0) p = 0;
    if (p > 2) p = 2;
    msg* b = makebody();
    b->header.flags = (b->header.flags & ~msgflag::priority_mask) | (uint32_t(p + 1) << msgflag::priority_shift);
}

void message::setthread(uint32_t t) const {
    check(t <= msgflag::thread_max, "thread_ <= ((1<<(12))-1)", __LINE__);
    msg* b = makebody();
    b->header.flags = (b->header.flags & 0xFFFFFu) | ((t & msgflag::thread_max) << msgflag::thread_shift);
}

bool message::setwflag(bool on) const {
    msg* b = makebody();
    bool was = (b->header.flags & msgflag::W) != 0;
    if (on)
        b->header.flags |= msgflag::W;
    else
        b->header.flags &= ~msgflag::W;
    return was;
}

msgextension& message::extension() const {
    msg* b = makebody();
    b->header.flags |= msgflag::X;
    return b->ext;
}

uint32_t& message::header_word_ref(message m) { return m.makebody()->header.word0; }

// ---- command table queries

ustring message::commandname(int32_t command) {
    const commandrecord& r = messageinfo(command);
    if (r.name.empty()) return ustring::format("UNKNOWN(%d)", command);
    return r.name;
}

bool message::isok() const {
    const msgheader& h = header();
    if ((h.flags & msgflag::E) != 0) return false;
    if (h.error == msgerr::none) return true;
    switch (h.command) {
    case 1: return h.error == msgerr::misc;
    case 2: return h.error == msgerr::unnecessary;
    case 368: return h.error == msgerr::enter_incomplete;
    default: return false;
    }
}

bool message::isclientonly(int32_t c) {
    return c == 280 || c == 357 || c == 373 || c == 407 || (c >= 410 && c <= 416);
}

bool message::isupdatemessage() const {
    const commandrecord& r = messageinfo();
    if (!r.update()) return false;
    if (!r.controller())
        debug::error(debug::current(), "message::isupdatemessage should also be a controller msg %s", image().c_str());
    return true;
}

bool message::iscontrollermessage() const {
    const commandrecord& r = messageinfo();
    if (!r.controller()) return false;
    if (r.waitforstripetosync())
        debug::error(debug::current(), "message::iscontrollermessage is also waitforstripetosync msg %s", image().c_str());
    if (r.manage()) debug::error(debug::current(), "message::iscontrollermessage is also manage msg %s", image().c_str());
    if ((flags() & msgflag::N) != 0)
        debug::error(debug::current(), "message::iscontrollermessage with NOREDIRECT %s", image().c_str());
    return true;
}

// ---- error codes

ustring message::errorname(uint32_t code) {
    const char* n = msgtables::error_name(code);
    return n != nullptr ? ustring(n) : ustring::format("error (%d)", static_cast<int>(code));
}

ustring message::errortext(uint32_t code) {
    const char* t = msgtables::error_text(code);
    return t != nullptr ? ustring(t) : errorname(code);
}

// ---- text

ustring message::flagsimage() const {
    static constexpr struct {
        uint32_t bit;
        char letter;
    } letters[] = {{msgflag::A, 'A'}, {msgflag::N, 'N'}, {msgflag::B, 'B'}, {msgflag::S, 'S'}, {msgflag::P, 'P'},
                   {msgflag::W, 'W'}, {msgflag::R, 'R'}, {msgflag::D, 'D'}, {msgflag::E, 'E'}, {msgflag::X, 'X'},
                   {msgflag::C, 'C'}, {msgflag::T, 'T'}, {msgflag::U, 'U'}, {msgflag::M, 'M'}, {msgflag::F, 'F'}};
    uint32_t f = flags();
    char buf[24];
    size_t n = 0;
    for (const auto& l : letters)
        if ((f & l.bit) != 0) buf[n++] = l.letter;
    buf[n] = '\0';
    static const char* const pri[3] = {":L", ":N", ":H"};
    uint32_t num = (f & msgflag::X) != 0 ? originthread() : thread();
    return ustring::format("%s%s:%u", buf, pri[priority()], num);
}

ustring message::image() const {
    if (body_ == nullptr) return ustring("null message");
    const msg* b = body_;
    const msgheader& h = b->header;
    ustring out;
    if ((h.flags & msgflag::X) != 0) {
        const msgextension& e = b->ext;
        out = ustring::format("%s=%d %s stripeid=%s targetstripeid=%s origin=[%s,%s] seq=%.0f flags=%s kind=%d pri=%u",
                              commandname(h.command).c_str(), int(h.command), (h.flags & msgflag::R) ? "FROM" : "TO",
                              tstripeid(e.stripeid).image().c_str(), tstripeid(e.targetstripeid).image().c_str(),
                              tnodeid(e.originnode).image().c_str(), ipaddr4(e.originaddr, e.originport).to_string().c_str(),
                              b->prefix.seq, flagsimage().c_str(), int(h.kind), messageinfo(h.command).priority);
    } else {
        out = ustring::format("%s=%d serial=%u seq=%.0f flags=%s kind=%d", commandname(h.command).c_str(), int(h.command),
                              b->prefix.serial, b->prefix.seq, flagsimage().c_str(), int(h.kind));
    }
    if ((h.flags & msgflag::R) != 0) out += ustring::format(" rsp=%s", errorname(h.error).c_str());
    return out;
}

// ---- wire image

size_t message::write_wire(uint8_t* out) const {
    const msg* b = makebody();
    b->prefix.write(out);
    b->header.write(out + prefix_size);
    if ((b->header.flags & msgflag::X) == 0) return prefix_size + header_size;
    b->ext.write(out + prefix_size + header_size);
    return max_framing;
}

message message::read_wire(const uint8_t* in, size_t n, size_t& used) {
    used = 0;
    if (in == nullptr || n < prefix_size + header_size) return message();
    msgheader h = msgheader::read(in + prefix_size);
    size_t need = (h.flags & msgflag::X) != 0 ? max_framing : prefix_size + header_size;
    if (n < need) return message();
    message m;
    msg* b = m.makebody();
    b->prefix = msgprefix::read(in);
    b->header = h;
    if (need == max_framing) b->ext = msgextension::read(in + prefix_size + header_size);
    used = need;
    return m;
}

// ---- maximum message data size

bool message::checkmaxmessagedatasize(uint32_t size) {
    uint32_t max = g_max.load(std::memory_order_relaxed);
    if (size <= max) return true;
    int64_t end = g_fluxend.load(std::memory_order_relaxed);
    uint32_t fluxmax = g_fluxmax.load(std::memory_order_relaxed);
    if (end <= 0 || size > fluxmax) return false;
    if (end <= now_secs()) {
        g_fluxend.store(0, std::memory_order_relaxed);
        g_fluxmax.store(0, std::memory_order_relaxed);
        return false;
    }
    debug::log(debug::current(), "message::checkmaxmessagedatasize maxsize=%u mmaxmessagedatasize=%u fluxmaxmessagedatasize=%u",
               size, max, fluxmax);
    return true;
}

bool message::checkmaxmessagesize(uint32_t size) {
    if (size <= max_framing) return true;
    return checkmaxmessagedatasize(size - max_framing);
}

bool message::changingmaxmessagedatasize(uint32_t size) {
    int64_t now = now_secs();
    int64_t end = g_fluxend.load(std::memory_order_relaxed);
    uint32_t max = g_max.load(std::memory_order_relaxed);
    if (end > 0 && now < end) {
        debug::log(debug::current(), "message::changingmaxmessagedatasize in progress maxsize=%u mmaxmessagedatasize=%u fluxendtime=%lld",
                   size, max, static_cast<long long>(end));
        return false;
    }
    uint32_t fluxmax = size > max ? size : max;
    g_fluxmax.store(fluxmax, std::memory_order_relaxed);
    g_fluxend.store(now + flux_window_secs, std::memory_order_relaxed);
    debug::log(debug::current(),
               "message::changingmaxmessagedatasize maxsize=%u mmaxmessagedatasize=%u fluxmaxmessagedatasize=%u fluxendtime=%lld",
               size, max, fluxmax, static_cast<long long>(now + flux_window_secs));
    return true;
}

void message::setmaxmessagedatasize(uint32_t size) { g_max.store(size, std::memory_order_relaxed); }
uint32_t message::maxmessagedatasize() { return g_max.load(std::memory_order_relaxed); }
uint64_t message::maxmessagesize() { return uint64_t(g_max.load(std::memory_order_relaxed)) + max_framing; }
uint32_t message::fluxmaxmessagedatasize() { return g_fluxmax.load(std::memory_order_relaxed); }
int64_t message::fluxendtime() { return g_fluxend.load(std::memory_order_relaxed); }

void message::restoremaxmessagedatasize(uint32_t max, uint32_t fluxmax, int64_t fluxend) {
    g_max.store(max, std::memory_order_relaxed);
    g_fluxmax.store(fluxmax, std::memory_order_relaxed);
    g_fluxend.store(fluxend, std::memory_order_relaxed);
}
