// bitvect: a fixed-length vector of small unsigned entries (1 to 31 bits each) packed into 32-bit
// words, so that one entry never straddles two words.
//
// Layout: entries per word = 32 / bits (rounded down; for 3 bits 10 entries and 2 unused bits);
// entry i lives in word i / perword at bit (i % perword) * bits, lowest bits first. The vector
// has nwords = (len - 1) / perword + 1 words (at least one). The saved form (save, load) is the
// nwords words, each as 4 little-endian bytes, nothing else: 4 * nwords bytes.
//
// A vector asked for with bits outside 1-31 is refused: it is reported and made with no entries
// (valid() false), so no shift ever passes the word and nothing divides by zero.
//
// Threads: get and set are each atomic on their entry's word, so any number of threads may read
// and write entries at once. fill and find work entry by entry. clear, &=, |=, load and save work
// word by word (each word atomically) and are not one atomic step over the whole vector: the
// owner does not run them beside writers when it needs a consistent picture.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class fileref;

class bitvect {
public:
    bitvect(int32_t entries, int32_t bits);
    ~bitvect();
    bitvect(const bitvect&) = delete;
    bitvect& operator=(const bitvect&) = delete;

    bool valid() const noexcept { return bits_ > 0; }
    int32_t length() const noexcept { return len_; }
    int32_t bits() const noexcept { return bits_; }
    uint32_t mask() const noexcept { return mask_; }
    int32_t words() const noexcept { return nwords_; }
    int32_t nbytes() const noexcept { return 4 * nwords_; }

    // The entry; an index outside [0, len): the assertion "index >= 0 && index < len", 0.
    uint32_t get(int32_t index) const noexcept {
        if (index < 0 || index >= len_) return outside(index);
        uint32_t w, s;
        place(index, w, s);
        return (words_[w].load(std::memory_order_relaxed) >> s) & mask_;
    }
    // Stores the value. A value outside [0, mask]: the assertion "val >= 0 && val <= mask";
    // an index outside [0, len): the error "bitvect::set, index %d out of range [0, %d)". Either
    // way nothing is written and the answer is false.
    bool set(int32_t index, int64_t value) noexcept;
    // Entries 0 .. n-1 set to 1.
    void fill(int32_t n) noexcept;
    // First index i with start <= i < start + n and i < len whose entry equals value; -1 if none.
    int32_t find(uint32_t value, int32_t start, int32_t n) const noexcept;
    // Word-wise AND / OR with a vector of the same shape (the assertions "other.len == len",
    // "other.bits == bits", "other.nwords == nwords"; a vector of another shape changes nothing).
    bitvect& operator&=(const bitvect& other) noexcept;
    bitvect& operator|=(const bitvect& other) noexcept;
    // Every word zero.
    void clear() noexcept;

    // Replaces the words from a saved form. A file of another size than nbytes is refused with
    // the error "bitvect::load file of %u bytes, expected %d" and leaves the vector unchanged.
    bool load(const fileref& file);
    // The saved form in a new in-memory file of nbytes bytes.
    fileref save() const;

private:
    uint32_t outside(int32_t index) const noexcept;
    // Word and shift of an entry. The division by the entries per word is a multiplication by
    // its reciprocal: exact for every index below 2^31 and a divisor of at most 32.
    void place(int32_t index, uint32_t& w, uint32_t& s) const noexcept {
        const auto i = static_cast<uint32_t>(index);
        w = static_cast<uint32_t>((static_cast<unsigned __int128>(i) * recip_) >> 40);
        s = (i - w * perword_) * static_cast<uint32_t>(bits_);
    }

    int32_t len_ = 0;
    int32_t bits_ = 0;
    uint32_t mask_ = 0;
    uint32_t perword_ = 1;
    uint64_t recip_ = (1ULL << 40) + 1;  // 2^40 / perword_, rounded up
    int32_t nwords_ = 0;
    std::atomic<uint32_t>* words_ = nullptr;  // allocated under the tag "bitvectdata"
};
