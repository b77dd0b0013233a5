// message: one request or reply of the backup server's wire protocol.
//
// The handle is one pointer to a shared, reference-counted body (msg). Copies share the body and a
// write through any handle is seen by all of them; clone() makes an independent copy. A handle copy
// is one atomic increment; a body is one allocation. Every field accessor first attaches a fresh
// body to a null handle (makebody), so reading a field of a null message gives a fresh message;
// isnull(), image() and clone() never attach one.
//
// The body keeps routing information that never travels (info), the 16-byte prefix, the 40-byte
// header and the 38-byte extension (present on the wire when flag X is set), and the data (a
// fileref). The wire image of prefix, header and extension is written and read field by field,
// little-endian (write_wire / read_wire); the socket layer adds framing, padding and compression.
//
// The process-wide maximum message data size (65412 at start) and its flux window are atomics
// shared by all threads; the window's clock is the process clock (platform/uclock.h) in wall
// seconds, held in 64 bits.
//
// Threads: a body's count changes atomically; its fields are filled by one thread before the body
// is handed on, and two threads never write one body at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diag/graphable.h"
#include "files/fileref.h"
#include "net/ipaddr.h"
#include "server/msgtables.h"
#include "server/stripeid.h"
#include "strings/queue.h"
#include "strings/ustring.h"
#include "util/nodeid.h"

// Flag bits of the header's flags word.
namespace msgflag {
constexpr uint32_t A = 0x1;        // expects no reply
constexpr uint32_t N = 0x2;        // no redirect
constexpr uint32_t B = 0x4;
constexpr uint32_t S = 0x8;
constexpr uint32_t P = 0x10;       // data compressed
constexpr uint32_t W = 0x20;
constexpr uint32_t R = 0x40;       // response
constexpr uint32_t D = 0x80;
constexpr uint32_t E = 0x100;      // failure made up on this side
constexpr uint32_t X = 0x200;      // extension present
constexpr uint32_t priority_mask = 0xC00;
constexpr int priority_shift = 10;
constexpr uint32_t C = 0x1000;     // check word covers header and extension only
constexpr uint32_t T = 0x2000;
constexpr uint32_t bit14 = 0x4000;
constexpr uint32_t U = 0x8000;     // account-manager request
constexpr uint32_t M = 0x10000;
constexpr uint32_t F = 0x20000;
constexpr uint32_t pad_mask = 0xC0000;
constexpr int pad_shift = 18;
constexpr int thread_shift = 20;
constexpr uint32_t thread_max = 0xFFF;
}  // namespace msgflag

// Error codes the message layer itself names.
namespace msgerr {
constexpr uint8_t misc = 0;
constexpr uint8_t none = 1;
constexpr uint8_t unnecessary = 2;
constexpr uint8_t invalid_parameters = 3;
constexpr uint8_t corrupt_data = 19;
constexpr uint8_t enter_incomplete = 22;
constexpr uint8_t recvfailed = 89;
}  // namespace msgerr

// Routing information of a body; never sent.
struct msgroute {
    uint64_t owner = 0;       // the requester the reply belongs to
    int32_t connection = -1;  // server connection index; -1 none
    ipaddr peer;              // where a datagram came from or goes to
};

struct msgprefix {
    static constexpr size_t size = 16;
    uint32_t checkword = 0;
    uint32_t serial = 0;
    double seq = 0;

    void write(uint8_t* out) const noexcept;
    static msgprefix read(const uint8_t* in) noexcept;
};

struct msgheader {
    static constexpr size_t size = 40;
    static constexpr size_t args_size = 28;
    static constexpr size_t args_offset = 12;
    uint32_t word0 = 0;
    uint32_t flags = 0;
    uint16_t command = 0;
    uint8_t error = 0;
    uint8_t kind = 0;
    uint8_t args[args_size] = {};

    // Little-endian argument words at an argument offset (header offset 12 + off); an area that
    // does not fit reads 0 and is not written.
    uint32_t arg32(size_t off) const noexcept;
    void setarg32(size_t off, uint32_t v) noexcept;
    uint64_t arg64(size_t off) const noexcept;
    void setarg64(size_t off, uint64_t v) noexcept;

    void write(uint8_t* out) const noexcept;
    static msgheader read(const uint8_t* in) noexcept;
};

struct msgextension {
    static constexpr size_t size = 38;
    static constexpr size_t reserved_size = 8;
    uint64_t stripeid = 0;
    uint64_t targetstripeid = 0;
    uint32_t originnode = 0xFFFFFFFFu;  // tnodeid; none
    uint32_t originaddr = 0;            // IPv4, first octet most significant; 0 none
    uint16_t originport = 0;
    uint32_t originthread = 0;
    uint8_t reserved[reserved_size] = {};

    void write(uint8_t* out) const noexcept;
    static msgextension read(const uint8_t* in) noexcept;
};

class msg : public countptr {
public:
    QV_TAGGED_NEW("msg")
    msg() = default;
    msgroute info;
    msgprefix prefix;
    msgheader header;
    msgextension ext;
    fileref data;
};

class message {
public:
    static constexpr size_t prefix_size = msgprefix::size;
    static constexpr size_t header_size = msgheader::size;
    static constexpr size_t extension_size = msgextension::size;
    static constexpr uint32_t max_framing = 94;  // prefix + header + extension
    static constexpr uint32_t default_max_data_size = 65412;
    static constexpr int64_t flux_window_secs = 300;

    // The null message.
    message() noexcept = default;
    // A fresh body for the command (assertion "int(command) < 0x10000" above 0xFFFF).
    explicit message(int32_t command);
    // A handle on an existing body; takes a reference.
    explicit message(msg* body);
    message(const message& o) noexcept;
    message(message&& o) noexcept : body_(o.body_) { o.body_ = nullptr; }
    message& operator=(const message& o) noexcept;
    message& operator=(message&& o) noexcept;
    ~message() { release(); }

    // A message for the command with priority low (0) / high (2); a fresh command-0 message with
    // that priority.
    static message low(int32_t command);
    static message high(int32_t command);
    static message low();
    static message high();

    // Empties the handle, dropping its reference.
    void release() noexcept;
    // A null handle gets a fresh body with count 1.
    msg* makebody() const;
    bool isnull() const noexcept { return body_ == nullptr; }
    // The body without attaching one (null for a null handle).
    msg* body() const noexcept { return body_; }
    // An independent copy (null from null); the data is shared unless withdata is false.
    message clone(bool withdata = true) const;

    // ---- fields (each attaches a body to a null handle)
    msgroute& info() const { return makebody()->info; }
    msgprefix& prefix() const { return makebody()->prefix; }
    msgheader& header() const { return makebody()->header; }
    fileref& data() const { return makebody()->data; }
    uint32_t datasize() const { return makebody()->data.size(); }

    int32_t requestcode() const { return makebody()->header.command; }
    // Clears R and stores the number: setting a command makes a request.
    void setrequestcode(int32_t command);
    uint8_t error() const { return makebody()->header.error; }
    void seterror(uint8_t e) const { makebody()->header.error = e; }
    uint8_t kind() const { return makebody()->header.kind; }
    void setkind(uint8_t k) const { makebody()->header.kind = k; }
    uint32_t flags() const { return makebody()->header.flags; }
    void setflags(uint32_t bits) const { makebody()->header.flags |= bits; }
    void clearflags(uint32_t bits) const { makebody()->header.flags &= ~bits; }
    uint8_t* args() const { return makebody()->header.args; }

    bool isrequest() const { return (flags() & msgflag::R) == 0; }
    bool isresponse() const { return (flags() & msgflag::R) != 0; }
    void setresponse() const { setflags(msgflag::R); }
    void setresponse(uint8_t err) const {
        setflags(msgflag::R);
        seterror(err);
    }
    // 0 low, 1 normal, 2 high; bits 10-11 minus one, 1 when they are 0.
    int priority() const;
    // p from 0 to 2 (larger values are taken as 2).
    void setpriority(int p) const;
    uint32_t thread() const { return flags() >> msgflag::thread_shift; }
    // Assertion "thread_ <= ((1<<(12))-1)" above 4095; the low 12 bits are stored.
    void setthread(uint32_t t) const;
    // Sets or clears W; returns the state W had.
    bool setwflag(bool on) const;

    // Sets X and returns the extension for writing.
    msgextension& extension() const;
    // The extension without touching the flags.
    msgextension& stripeinfo() const { return makebody()->ext; }
    uint32_t originthread() const { return makebody()->ext.originthread; }
    bool hastargetstripe() const { return stripeinfo().targetstripeid != stripeinfo().stripeid; }
    // word0 of the message's body; the caller holds another handle on the body.
    static uint32_t& header_word_ref(message m);

    // ---- command table
    static const commandrecord& messageinfo(int32_t command) { return msgtables::command(command); }
    const commandrecord& messageinfo() const { return messageinfo(requestcode()); }
    ustring commandname() const { return commandname(requestcode()); }
    static ustring commandname(int32_t command);
    uint32_t commandpriority() const { return messageinfo().priority; }
    bool commandprop(int n) const { return messageinfo().prop(n); }

    // Error code 1 and E clear; or, with E clear, HASH_IS_PRESENT with 0, ADD_HASH_DATA with 1 or
    // 2, ADD_COMP_DATA with 22. A message with E is never ok.
    bool isok() const;
    // Commands 280, 357, 373, 407, 410-416.
    bool isclientonly() const { return isclientonly(requestcode()); }
    static bool isclientonly(int32_t command);
    bool isupdatemessage() const;
    bool iscontrollermessage() const;

    // ---- error codes
    static ustring errorname(uint32_t code);
    static ustring errortext(uint32_t code);
    ustring errorimage() const { return errorname(error()); }

    // ---- text (no body is attached by image)
    ustring flagsimage() const;
    ustring image() const;

    // ---- wire image: prefix, header and (with X) extension, field by field, little-endian
    // The number of bytes write_wire writes: 56, or 94 with X.
    size_t wiresize() const { return (flags() & msgflag::X) ? max_framing : prefix_size + header_size; }
    // Writes wiresize() bytes to out (which must have room for 94).
    size_t write_wire(uint8_t* out) const;
    // A fresh message from n bytes of prefix, header and extension; `used` is set to the bytes
    // taken. Fewer than 56 bytes, or fewer than 94 with X set, give the null message.
    static message read_wire(const uint8_t* in, size_t n, size_t& used);

    // ---- maximum message data size (process-wide)
    static bool checkmaxmessagedatasize(uint32_t size);
    static bool checkmaxmessagesize(uint32_t size);
    static bool changingmaxmessagedatasize(uint32_t size);
    static void setmaxmessagedatasize(uint32_t size);
    static uint32_t maxmessagedatasize();
    static uint64_t maxmessagesize();
    // The flux window, for diagnostics and tests: its larger size (0: none) and end (wall seconds;
    // 0 or less: none).
    static uint32_t fluxmaxmessagedatasize();
    static int64_t fluxendtime();
    // Puts the three values back as they were (for tests).
    static void restoremaxmessagedatasize(uint32_t max, uint32_t fluxmax, int64_t fluxend);

private:
    mutable msg* body_ = nullptr;
};

// What the message queues need of a message.
template <>
struct msgqueue_message<message> {
    static void ensure_body(message& h) { h.makebody(); }
    static uint32_t data_size(const message& h) { return h.datasize(); }
    static bool size_acceptable(uint32_t n) { return message::checkmaxmessagedatasize(n); }
    static uint32_t max_data_size() { return message::maxmessagedatasize(); }
    static bool size_exempt(const message& h) { return h.requestcode() == 346; }
    // The serial number, signed, orders queued messages.
    static int32_t order(const message& h) { return static_cast<int32_t>(h.prefix().serial); }
    static unsigned raw_priority(const message& h) {
        return (h.flags() & msgflag::priority_mask) >> msgflag::priority_shift;
    }
    static message empty_error(uint8_t kind, uint32_t seq) {
        message m(0);
        m.setflags(msgflag::E);
        m.setkind(kind);
        m.prefix().seq = static_cast<double>(seq);
        return m;
    }
    static ustring text(const message& h) { return h.image(); }
};

using msgqueue = basic_msgqueue<message>;
using dbmsgqueue = basic_dbmsgqueue<message>;
