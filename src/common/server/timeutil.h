// Clock, calendar and byte-order helpers shared by the server protocol and the stream code.
//
// Time: now32/now64 read the process clock's wall time (platform/uclock.h). now32 is -1 from
// 2038-01-19 00:00:00 UTC (2147472000) on; code that compares times uses now64. Calendar
// conversions run under one process-wide time lock (time_lock()), which other code that touches
// the C library's time-zone state takes too.
//
// Byte order: the stream readers and writers use the process-wide stream byte order: 1 (the
// start value) is little-endian, anything else big-endian; the dump-stream reader sets it. The
// fixed little-endian readers and writers ignore it. Every reader assembles bytes one by one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "strings/ustring.h"

namespace timeutil {

constexpr int64_t now32_limit = 2147472000;  // 2038-01-19 00:00:00 UTC

int32_t now32();
int64_t now64();

std::mutex& time_lock();

// Broken-down local / UTC time of t under the time lock; false when the library cannot convert.
bool local_time(int64_t t, std::tm& out);
bool utc_time(int64_t t, std::tm& out);
bool local_now(std::tm& out);
bool utc_now(std::tm& out);
// Seconds since 1970 of a broken-down local time (the record is not changed); -1 when not
// representable in 32 bits.
int32_t make_time(const std::tm& local);
// "Www Mmm dd hh:mm:ss yyyy" without a line end.
ustring asctime_text(const std::tm& t);
// The same for the local time of t; empty for a negative time.
ustring ctime_text(int64_t t);
// asctime_text of the local time of t, with the zone's bias (seconds west of UTC), whether it has
// daylight-saving rules, and its name (the daylight name when it has them).
ustring local_time_text(int64_t t, int32_t& bias, bool& has_daylight, ustring& zone);

// ---- byte order
uint8_t stream_byte_order();
void set_stream_byte_order(uint8_t order);

uint64_t read_bigendian64(const uint8_t* p);
void write_bigendian64(uint8_t* p, uint64_t v);
int64_t read_bigendian64s(const uint8_t* p);
void write_bigendian64s(uint8_t* p, int64_t v);
uint32_t read_bigendian32(const uint8_t* p);
void write_bigendian32(uint8_t* p, uint32_t v);
uint16_t read_bigendian16(const uint8_t* p);
void write_bigendian16(uint8_t* p, uint16_t v);

uint64_t read_littleendian56(const uint8_t* p);
void write_littleendian56(uint8_t* p, uint64_t v);
uint64_t read_littleendian48(const uint8_t* p);
void write_littleendian48(uint8_t* p, uint64_t v);
uint64_t read_littleendian40(const uint8_t* p);
void write_littleendian40(uint8_t* p, uint64_t v);
uint32_t read_littleendian24(const uint8_t* p);
void write_littleendian24(uint8_t* p, uint32_t v);

// ---- texts
ustring llong_image(uint64_t v);
ustring llong_image_signed(int64_t v);

// Reads one line from the terminal on descriptor infd without echo: false (result unchanged) when
// infd is not a terminal or the read fails. The prompt and then a line end go to echo when given.
// The line end read ("\n" or "\r\n") is dropped; the terminal's mode is restored on every path.
bool read_console_line(int infd, FILE* echo, const char* prompt, ustring& result);

// ---- thread-local slots
// A slot holds one pointer per thread; a thread that never set it, or set it to null, has none.
// Each slot is told apart by a process-wide number, so a new slot never sees an old slot's values.
// A thread's values go when the thread ends; a destroyed slot's values stay with each thread that
// set one until that thread ends.
class tls_slot {
public:
    tls_slot();
    tls_slot(const tls_slot&) = delete;
    tls_slot& operator=(const tls_slot&) = delete;
    // The calling thread's value.
    void set(void* v) const;
    void* get() const;

private:
    uint64_t id_;
};

// The calling thread's value in the slot, or dflt when the thread has none.
void* tls_value(const tls_slot& slot, void* dflt);

}  // namespace timeutil
