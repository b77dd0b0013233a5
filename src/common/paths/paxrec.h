// paxrec: the records of a POSIX.1-2001 pax extended header, and a table of them.
//
// Record (all single bytes): LEN, a space, KEY, "=", VALUE, a newline. LEN is the decimal length
// of the whole record, its own digits included. A block is records one after the other.
//
// The table maps a key (text, compared without regard to case, so "Path" and "path" name one
// record) to its value, a file of bytes (it may hold zero bytes): a view on the parsed block, or
// an in-memory file made by a setter. A table is used by one thread at a time (paxtable is built
// without a lock); values parsed from a block keep the block alive and are valid while its bytes
// are.
#pragma once

#include <cstdint>

#include "files/fileref.h"
#include "strings/tassoc.h"
#include "strings/ustring.h"

class paxtable : public tassoc<ustring, fileref> {
public:
    explicit paxtable(uint32_t nbuckets = 32) : tassoc<ustring, fileref>(nbuckets, false) {}
};

namespace paxrec {

// The length of the record at offset and its key and value (a view on the block), or 0 when
// there is no whole valid record there: no space, LEN 0 or not a number that fits 32 bits, a
// record running past the block, no "=" between the space and the record's newline, or a last
// byte that is not a newline. Outputs are set only for a valid record.
int32_t parse_record(const fileref& block, uint32_t offset, ustring& key, fileref& value);
// Enters every record of the block (replacing earlier values of a key); true when the records
// covered the whole block, false when a bad record stopped the walk (the records before it stay).
bool parse(paxtable& table, const fileref& block);
// out becomes a new list file holding a record for every non-empty key, in the table's order.
// (false, out unchanged, when the block would pass 2 GiB).
bool pack(paxtable& table, fileref& out);

// Setters do nothing for an empty key. set stores a new in-memory file holding the text.
void set(paxtable& table, const ustring& key, const ustring& value);
void set_file(paxtable& table, const ustring& key, const fileref& value);
void set_number(paxtable& table, const ustring& key, uint64_t value);
void remove(paxtable& table, const ustring& key);
bool has(paxtable& table, const ustring& key);
// The value's bytes as text; the empty text for a missing key or empty value. Always true.
bool get(paxtable& table, const ustring& key, ustring& out);
// A handle on the value (empty when missing). Always true.
bool get_file(paxtable& table, const ustring& key, fileref& out);
// False (out untouched) for a missing or empty value; else the value read as an unsigned decimal
// (0 when it holds no number) and true.
bool get_number(paxtable& table, const ustring& key, uint64_t& out);
// Trace lines listing the records.
void log(paxtable& table, const ustring& name);

// Decimal digits of v (1 for 0 to 9).
uint32_t digit_count(uint64_t v) noexcept;
// The length of a record whose key has k bytes and value v bytes: the first L from
// d + digits(d), d = k + v + 3, with L >= d + digits(L) (7 -> 8, 10 -> 12, 98 -> 101).
uint64_t record_length(uint64_t k, uint64_t v) noexcept;

}  // namespace paxrec
