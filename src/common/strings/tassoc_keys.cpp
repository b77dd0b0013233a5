#include "strings/tassoc_keys.h"

uint32_t tassoc_hash_text_number(const ustring& text, int32_t number) {
    // The number is spread over all 32 bits (multiplication by an odd constant, then a shift
    // fold), so that identifiers with one text and consecutive numbers fill consecutive-looking
    // buckets no more than random ones would.
    uint32_t n = static_cast<uint32_t>(number) * 0x9E3779B1u;
    n ^= n >> 15;
    return tassoc_hash_nocase(text) ^ (n * 0x85EBCA6Bu);
}
