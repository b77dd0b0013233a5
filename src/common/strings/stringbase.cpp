#include "strings/stringbase.h"

#include <cstring>
#include <new>

stringbase* stringbase::create(int32_t n) {
    if (n < 0 || n > max_length) return nullptr;
    char* bytes = static_cast<char*>(safemalloc(static_cast<uint64_t>(n) + 1, "stringbasedata", 1));
    if (bytes == nullptr) return nullptr;
    stringbase* b = new (std::nothrow) stringbase;
    if (b == nullptr) {
        safefree(bytes, 1);
        return nullptr;
    }
    bytes[n] = 0;
    b->str = bytes;
    b->len = n;
    return b;
}

stringbase* stringbase::create(const char* s, int32_t n) {
    stringbase* b = create(n);
    if (b != nullptr && n > 0) std::memcpy(b->str, s, static_cast<size_t>(n));
    return b;
}

stringbase::~stringbase() { safefree(str, 1); }
