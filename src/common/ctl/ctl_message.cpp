#include "ctl/ctl_message.h"

#include <cstdarg>

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>

#include "ctl/ctl_mask.h"
#include "diag/debug.h"
#include "diag/threadbase.h"
#include "diag/xflag.h"
#include "util/sha1.h"

bool ctl_tracing() { return (xflag[14] & 0x10u) != 0; }

void ctl_trace(const char* fmt, ...) {
    if (!ctl_tracing()) return;
    va_list ap;
    va_start(ap, fmt);
    debug::vlog(debug::current(), fmt, ap);
    va_end(ap);
}

namespace {

constexpr const char* type_names[] = {
#define CTL_TYPE(id, name) name,
#include "ctl/ctl_vocab.inc"
#undef CTL_TYPE
};
constexpr const char* attr_names[] = {
#define CTL_ATTR(id, name) name,
#include "ctl/ctl_vocab.inc"
#undef CTL_ATTR
};
static_assert(std::size(type_names) == ctl_message::type::last + 1);
static_assert(std::size(attr_names) == ctl_message::attr::last + 1);
static_assert(ctl_message::type::end_of_mtype_enum == 64 && ctl_message::attr::end_of_attr_enum == 146);

// Name to number, letter case ignored: one locked table per vocabulary, filled on first use.
class name_table {
public:
    name_table(const char* const* names, int count) : table_(32, true) {
        for (int i = 0; i < count; ++i) table_.set(ustring(names[i]), i);
    }
    int lookup(const ustring& name) {
        int number = 1;
        return table_.lookup(name, number) ? number : 1;
    }

private:
    tassoc<ustring, int> table_;
};

name_table& type_table() {
    static name_table* t = new name_table(type_names, ctl_message::type::last + 1);
    return *t;
}
name_table& attr_table() {
    static name_table* t = new name_table(attr_names, ctl_message::attr::last + 1);
    return *t;
}

// Shared by every thread that runs no threadbase object; atomic, so two such threads never take
// the same ordinal (replies are paired by "mid").
std::atomic<uint32_t> shared_ordinal{32};
std::atomic<uint32_t> fingerprint_calls{0};

// The process and thread ids of identifiers, each read from the system once (again in the child
// after a fork, whose one thread has an id of its own).
std::atomic<unsigned long> cached_pid{0};
thread_local unsigned long cached_tid = 0;

void forget_ids_after_fork() {
    cached_pid.store(0, std::memory_order_relaxed);
    cached_tid = 0;
}

unsigned long process_id() {
    unsigned long pid = cached_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        static const int registered = ::pthread_atfork(nullptr, nullptr, forget_ids_after_fork);
        (void)registered;
        pid = static_cast<unsigned long>(::getpid());
        cached_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

unsigned long thread_id() {
    if (cached_tid == 0) cached_tid = static_cast<unsigned long>(static_cast<uint32_t>(::gettid()));
    return cached_tid;
}

uint32_t next_shared_ordinal() {
    uint32_t cur = shared_ordinal.load(std::memory_order_relaxed);
    for (;;) {
        const uint32_t next = threadbase::ordinal_after(cur);
        if (shared_ordinal.compare_exchange_weak(cur, next, std::memory_order_relaxed)) return cur;
    }
}

// strtoll over the whole leading number of a text ("%d"-style: blanks skipped, sign, digits,
// stops at the first other byte). False when there is no digit or the value overflows.
bool read_integer(const ustring& text, long long lo, long long hi, long long& out) {
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s, &end, 10);
    if (end == s || errno == ERANGE || v < lo || v > hi) return false;
    out = v;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// vocabulary

const char* ctl_message::type::image(type t) {
    if (t.value_ < first || t.value_ > last) {
        if (ctl_tracing()) debug::log(debug::current(), "ctl_message::type::image() value %d out of range", t.value_);
        return "unassigned";
    }
    return type_names[t.value_];
}

int ctl_message::type::lookup(const ustring& name) { return type_table().lookup(name); }

const char* ctl_message::attr::image(attr a) {
    if (a.value_ < first || a.value_ > last) {
        if (ctl_tracing()) debug::log(debug::current(), "ctl_message::attr::image() value %d out of range", a.value_);
        return "unassigned";
    }
    return attr_names[a.value_];
}

int ctl_message::attr::lookup(const ustring& name) { return attr_table().lookup(name); }

// ---------------------------------------------------------------------------------------
// ctl_messageid

ustring ctl_messageid::allocate_message_ordinal() {
    const unsigned long pid = process_id();
    unsigned long tid;
    uint32_t ordinal;
    if (threadbase* t = threadbase::current()) {
        tid = static_cast<unsigned long>(static_cast<uint32_t>(t->os_tid()));
        ordinal = t->next_message_ordinal();
    } else {
        tid = thread_id();
        ordinal = next_shared_ordinal();
    }
    if (ordinal == 0) debug::log(debug::current(), "ctl_messageid::allocate_message_ordinal Zero ordinal allocated");
    // "%lu/%lu/%lu", written directly (each number has room for its 20 digits).
    char buf[3 * 21];
    char* p = buf;
    for (const unsigned long v : {pid, tid, static_cast<unsigned long>(ordinal)}) {
        if (p != buf) *p++ = '/';
        p = std::to_chars(p, p + 20, v).ptr;
    }
    return ustring(buf, static_cast<int>(p - buf));
}

ctl_messageid::ctl_messageid() : text_(allocate_message_ordinal()) {}

ctl_messageid::ctl_messageid(const ctl_message& message) {
    if (message.hasattr(ctl_message::attr::mid))
        text_ = message.getattr(ctl_message::attr::mid);
    else
        text_ = allocate_message_ordinal();
}

bool ctl_messageid::isnull() const { return text_.equal_nocase(ustring("")) || text_.equal_nocase(ustring("0")); }

// ---------------------------------------------------------------------------------------
// construction

void ctl_message::init_named(const ustring& name, const ustring& mid) {
    element = new xml_message(name);
    setmid(mid);
}

ctl_message::ctl_message(type t) { init_named(ustring(type::image(t)), ctl_messageid::allocate_message_ordinal()); }

ctl_message::ctl_message(type t, const ustring& mid) { init_named(ustring(type::image(t)), mid); }

ctl_message::ctl_message(const ustring& name, const ustring& mid) { init_named(name, mid); }

ctl_message::ctl_message(const ustring& text) { element = new xml_message(text, true, true, false); }

ctl_message::ctl_message(fileref buffer, bool full) {
    element = new xml_message();
    element->parse_fileref(buffer, full);
    buffer.clear();
}

ctl_message::ctl_message(const xml_messagep& e) {
    element = e ? e : xml_messagep(new xml_message(ustring(type::image(type::error))));
}

ctl_message::ctl_message(const ctl_messagep& other) {
    if (!other) {
        element = new xml_message();
        return;
    }
    element = new xml_message(ustring(type::image(other->gettype())));
    copy_identity(*other);
}

ctl_message::~ctl_message() {
    if (ctl_tracing()) debug::log(debug::current(), "ctl_message::~ctl_message");
}

// ---------------------------------------------------------------------------------------
// type

int ctl_message::gettype() const {
    if (!element) return type::error;
    return type::lookup(element->getname());
}

bool ctl_message::check_message_type(type expected) const {
    if (!element) return false;
    if (gettype() == expected.value()) return true;
    if (ctl_tracing())
        debug::log(debug::current(), "ctl_message::check_message_type() expected '%s', but message is '%s'",
                   type::image(expected), element->getname().c_str());
    return false;
}

// ---------------------------------------------------------------------------------------
// identifier, copies, children, text

ustring ctl_message::getmid() const { return getattr(attr::mid); }

void ctl_message::setmid(const ustring& mid) { set_text(attr::mid, mid); }

ctl_messagep ctl_message::copy(bool deep) const {
    if (!element) return ctl_messagep(new ctl_message(xml_messagep()));
    return ctl_messagep(new ctl_message(element->clone(deep)));
}

int ctl_message::child_messages(std::vector<ctl_messagep>& out) const {
    if (!element) return 0;
    int looked = 0;
    for (const xml_messagep& child : element->children) {
        ++looked;
        if (child) out.emplace_back(new ctl_message(child));
    }
    return looked;
}

void ctl_message::add_child(const ctl_messagep& child) {
    if (child && child->element && element) element->children.push_back(child->element);
}

std::vector<xml_messagep> ctl_message::children() const {
    return element ? element->children : std::vector<xml_messagep>();
}

void ctl_message::append_child(const xml_messagep& child) {
    if (child && element) element->children.push_back(child);
}

void ctl_message::set_children(const std::vector<xml_messagep>& list) {
    if (element) element->children = list;
}

void ctl_message::clear_children() {
    if (element) element->children.clear();
}

void ctl_message::print(fileref& out, const ustring& separator, bool pretty) const {
    print(out, separator, pretty, true, ustring());
}

void ctl_message::print(fileref& out, const ustring& separator, bool pretty, bool children,
                        const ustring& indent) const {
    if (!element) return;
    element->flatten_to_fileref(out, children, indent, separator.c_str(), pretty);
}

ustring ctl_message::print_text(const ustring& separator, bool pretty) const {
    if (!element) return ustring();
    std::string out;
    xml_message::write_element(element.get(), out, true, ustring(), separator.c_str(), pretty);
    return ustring(out);
}

ustring ctl_message::fingerprint() const {
    const uint32_t call = fingerprint_calls.fetch_add(1, std::memory_order_relaxed);
    const ustring text = print_text(ustring("\n"), true);
    hashcode h;
    lowhash::hash_buffer(h, text.c_str(), static_cast<size_t>(text.bytelength()));
    return ustring::format("%u-%s", call, h.image().c_str());
}

void ctl_message::dump(const ustring& title) const {
    if (element) element->print_attributes(title);
}

ustring ctl_message::image_masked(const ustring& separator) const {
    if (!element) return ustring();
    return ctl_mask::masked_image(element, separator);
}

// ---------------------------------------------------------------------------------------
// typed writers

void ctl_message::set_text(attr a, const ustring& value) {
    if (element) element->set(ustring(attr::image(a)), value);
}
void ctl_message::set_bool(attr a, bool value) { set_text(a, ustring(value ? "true" : "false")); }
void ctl_message::set_int(attr a, int32_t value) { set_text(a, ustring::format("%d", value)); }
void ctl_message::set_uint(attr a, uint32_t value) { set_text(a, ustring::format("%u", value)); }
void ctl_message::set_long(attr a, int32_t value) { set_text(a, ustring::format("%ld", static_cast<long>(value))); }
void ctl_message::set_ulong(attr a, uint32_t value) {
    set_text(a, ustring::format("%lu", static_cast<unsigned long>(value)));
}
void ctl_message::set_short(attr a, int16_t value) { set_text(a, ustring::format("%hd", value)); }
void ctl_message::set_ushort(attr a, uint16_t value) { set_text(a, ustring::format("%hu", value)); }
void ctl_message::set_real(attr a, double value) { set_text(a, ustring::format("%.0f", value)); }
void ctl_message::set_real(attr a, double value, int digits) {
    const ustring fmt = ustring::format("%%.%df", digits);
    set_text(a, ustring::format(fmt.c_str(), value));
}
void ctl_message::set_int64(attr a, int64_t value) { set_text(a, ustring::format("%I64d", value)); }
void ctl_message::set_uint64(attr a, uint64_t value) { set_text(a, ustring::format("%I64u", value)); }
void ctl_message::set_datetime(attr a, const datetime& value) { set_text(a, value.to_string(true)); }
void ctl_message::set_duration(attr a, uint64_t units) {
    if (units == ~uint64_t{0}) return set_text(a, ustring("IllegalValue"));
    const uint64_t seconds = units / 10000000u;
    set_text(a, ustring::format("%02u:%02u:%02u", static_cast<unsigned>(seconds / 3600),
                                static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60)));
}
void ctl_message::set_hostport(attr a, const ustring& host, int32_t port) {
    set_text(a, ustring::format("%s:%d", host.c_str(), port));
}

// ---------------------------------------------------------------------------------------
// typed readers

ustring ctl_message::getattr(attr a) const {
    if (!element) return ustring();
    return element->getattr(ustring(attr::image(a)));
}

bool ctl_message::hasattr(attr a) const { return element && element->contains(ustring(attr::image(a))); }

int32_t ctl_message::getintattr(attr a, int32_t dflt) const {
    long long v = 0;
    if (!read_integer(getattr(a), INT32_MIN, INT32_MAX, v)) return dflt;
    return static_cast<int32_t>(v);
}

uint32_t ctl_message::getuintattr(attr a, uint32_t dflt) const {
    long long v = 0;
    if (!read_integer(getattr(a), 0, UINT32_MAX, v)) return dflt;
    return static_cast<uint32_t>(v);
}

uint64_t ctl_message::getuint64attr(attr a, uint64_t dflt) const {
    const ustring text = getattr(a);
    const char* s = text.c_str();
    while (*s == ' ' || *s == '\t') ++s;
    if (*s == '-') return dflt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(s, &end, 10);
    if (end == s || errno == ERANGE) return dflt;
    return v;
}

int64_t ctl_message::getint64attr(attr a, int64_t dflt) const {
    long long v = 0;
    if (!read_integer(getattr(a), INT64_MIN, INT64_MAX, v)) return dflt;
    return v;
}

double ctl_message::getrealattr(attr a) const {
    const ustring text = getattr(a);
    double v = 0;
    if (std::sscanf(text.c_str(), "%lf", &v) != 1) return 0;
    return v;
}

bool ctl_message::getboolattr(attr a, bool dflt) const {
    if (!element) return dflt;
    return element->get_bool(ustring(attr::image(a)), dflt);
}

datetime ctl_message::getdatetimeattr(attr a) const {
    if (!hasattr(a)) return datetime(datetime::illegal_value);
    const ustring text = getattr(a);
    if (text.equal_nocase(ustring("NullValue"))) return datetime(datetime::null_value);
    if (text.empty() || text.equal_nocase(ustring("IllegalValue"))) return datetime(datetime::illegal_value);
    return datetime(text);
}

uint64_t ctl_message::getdurationattr(attr a) const {
    if (!hasattr(a)) return datetime_interval::illegal_value;
    return datetime_interval::from_string(getattr(a)).value();
}

bool ctl_message::get_hostport(attr a, ustring& host, int32_t& port) const {
    const ustring text = getattr(a);
    if (text.empty()) return false;
    const int32_t colon = text.rfindchar(':');
    if (colon < 0) {
        host = text;
        port = 0;
        return true;
    }
    host = colon == 0 ? ustring() : ustring(text.c_str(), colon);
    long long v = 0;
    port = read_integer(ustring(text.c_str() + colon + 1), INT32_MIN, INT32_MAX, v) ? static_cast<int32_t>(v) : 0;
    return true;
}

// ---------------------------------------------------------------------------------------

void ctl_message::paramlistiter::visit(const ustring& key, const ustring& value) {
    // "value" is no message attribute: it belongs to the "param" element alone.
    xml_messagep param(new xml_message(ustring(attr::image(attr::param))));
    param->set(ustring(attr::image(attr::key)), key);
    param->set(ustring("value"), value);
    parent_->children.push_back(param);
}
