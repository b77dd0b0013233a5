#include "logs/catalogue.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "logs/catalogue_table.inc"

namespace {

constexpr msgcat::entry coded_table[] = {QV_CATALOGUE_CODED};

struct slot_text {
    uint32_t code;
    const char* text;
};
constexpr slot_text slot_list[] = {QV_CATALOGUE_SLOTS};

// Slot counts of the two tables (each ends with a null entry past its last slot).
constexpr size_t slots1 = 1484;
constexpr size_t slots2 = 16178;

// The slot of a code in table 2, or slots2 when no slot maps it.
constexpr size_t slot2_of(uint32_t code) {
    if (code >= 5000 && code < 20000) return code - 5000;
    if (code >= 40000 && code - 40000 + 15000 < slots2) return code - 40000 + 15000;
    return slots2;
}

template <size_t N, class Pick>
constexpr std::array<const char*, N + 1> build(Pick pick) {
    std::array<const char*, N + 1> t{};
    for (const slot_text& s : slot_list) {
        size_t i = pick(s.code);
        if (i < N) t[i] = s.text;
    }
    return t;
}

constexpr auto table1 = build<slots1>([](uint32_t c) { return c >= 1 && c < slots1 ? size_t{c} : slots1; });
constexpr auto table2 = build<slots2>(slot2_of);

constexpr debug::catalogue catalogue_tables{table1.data(), slots1, table2.data(), slots2};

constexpr bool sorted_by_code() {
    for (size_t i = 1; i < std::size(coded_table); ++i)
        if (coded_table[i - 1].code > coded_table[i].code) return false;
    return true;
}
static_assert(sorted_by_code(), "the generated catalogue must ascend by code");

}  // namespace

namespace msgcat {

const char* entry::text() const {
    const char* close = std::strchr(coded, '>');
    return close ? close + 1 : coded;
}

std::span<const entry> all() { return coded_table; }

std::span<const entry> variants(uint32_t code) {
    auto [lo, hi] = std::equal_range(std::begin(coded_table), std::end(coded_table), entry{code, nullptr},
                                     [](const entry& a, const entry& b) { return a.code < b.code; });
    return {lo, hi};
}

const char* text(uint32_t code) {
    auto v = variants(code);
    return v.empty() ? "" : v.front().coded;
}

bool has(uint32_t code) { return !variants(code).empty(); }

const debug::catalogue& tables() { return catalogue_tables; }

const debug::catalogue* install() { return debug::set_catalogue(&catalogue_tables); }

}  // namespace msgcat
