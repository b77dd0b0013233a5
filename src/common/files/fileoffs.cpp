#include "files/fileoffs.h"

#include <cstdarg>

#include "diag/debug.h"

uint32_t fileoffset::to32() const {
    if (!fits32()) {
        debug::assert_fail("offset <= 0xFFFFFFFF", __FILE__, __LINE__);
        debug::error(debug::current(), "fileoffset problem");
    }
    return static_cast<uint32_t>(offset);
}

uint16_t fileoffset::to16() const {
    QV_ASSERT(offset <= 0xFFFF);
    return static_cast<uint16_t>(offset);
}

ustring fileoffset::str() const { return ustring::from_int64(offset, 10); }

fileoffset fileoffset::divide(int64_t value) const {
    QV_ASSERT(value > 0);
    return value > 0 ? fileoffset(offset / value) : fileoffset(0);
}

fileoffset fileoffset::divide(const fileoffset& other) const {
    QV_ASSERT(other.offset > 0);
    return other.offset > 0 ? fileoffset(offset / other.offset) : fileoffset(0);
}

void fileoffset::check_range(const char* who, int64_t off, int64_t len, int64_t size) {
    if (!in_range(off, len, size))
        file_error::raise("%s range offset=%I64d length=%I64d outside size %I64d", who,
                          static_cast<long long>(off), static_cast<long long>(len),
                          static_cast<long long>(size));
}

void file_error::raise(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    ustring text = ustring::sprintfva(fmt, ap);
    va_end(ap);
    debug::error(debug::current(), "%s", text.c_str());
    throw file_error(std::move(text));
}

void iovector::add(const void*, uint32_t) {
    debug::error(debug::current(), "iovector::add: vectored writes are not supported");
    QV_ASSERT(false);
}

int32_t iovector::write(int) {
    debug::error(debug::current(), "iovector::write: vectored writes are not supported");
    QV_ASSERT(false);
    return -1;
}
