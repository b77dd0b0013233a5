// The numbered message catalogue.
//
// Every coded user message of the system ("<NNNN>text") lives in one generated table, keyed by its
// code, each text exactly as the system writes it; code logs by code:
//     output::message(1, msgcat::text(5064), name)
// A code may carry more than one text (variants of one message); msgcat::text gives the first in
// table order, msgcat::variants all of them. The table is data: scripts/gen_catalogue.py generates
// logs/catalogue_table.inc from the lists in scripts/catalogue/.
//
// The debug context's catalogue (texts without a code of their own, looked up by text) is built
// from the same generated file; msgcat::install hands it to the debug context.
//
// Everything here is constant data: any thread may call any function.
#pragma once

#include <cstdint>
#include <span>

#include "diag/debug.h"

namespace msgcat {

struct entry {
    uint32_t code;
    const char* coded;  // "<NNNN>text", the form a log entry point splits
    // The text after the code.
    const char* text() const;
};

// Every coded message, ascending by code.
std::span<const entry> all();
// The texts of one code (empty when the code has none).
std::span<const entry> variants(uint32_t code);
// The first coded text ("<NNNN>text") of a code; "" when the catalogue has none, so a caller can
// always pass the result as a format.
const char* text(uint32_t code);
bool has(uint32_t code);

// The debug context's two catalogue tables (slot rules of debug::catalogue).
const debug::catalogue& tables();
// Installs tables() for debug contexts constructed afterwards; returns what was installed before.
const debug::catalogue* install();

}  // namespace msgcat
