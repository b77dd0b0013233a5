#include "util/versionnum.h"

#include <cstring>
#include <string_view>

namespace {

// A non-empty run of decimal digits whose value lies in [low, high]; long runs of leading zeros
// are fine, a value past high is refused without overflowing.
bool digits_value(std::string_view s, uint64_t low, uint64_t high, uint64_t& out) {
    if (s.empty()) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > high) return false;
    }
    if (v < low) return false;
    out = v;
    return true;
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Every character a letter or a digit; a multi-byte UTF-8 character is tested as one character.
bool alnum_text(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            if (!ok) return false;
            ++i;
            continue;
        }
        size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (i + n > s.size()) return false;
        ustring ch(s.data() + i, static_cast<int>(n));
        if (!ch.isalpha() && !ch.isdigit()) return false;
        i += n;
    }
    return true;
}

}  // namespace

bool versionnum::parse(const ustring& text) {
    if (text.empty()) return false;
    std::string_view all(text.c_str(), static_cast<size_t>(text.bytelength()));

    std::string_view parts[4];
    size_t nparts = 0;
    for (size_t start = 0;;) {
        size_t us = all.find('_', start);
        if (nparts == 4) return false;  // more than four parts
        parts[nparts++] = all.substr(start, us == std::string_view::npos ? std::string_view::npos : us - start);
        if (us == std::string_view::npos) break;
        start = us + 1;
    }

    // "a.b.c-d": exactly one '-' and exactly two '.' before it.
    std::string_view head = parts[0];
    size_t dash = head.find('-');
    if (dash == std::string_view::npos || head.find('-', dash + 1) != std::string_view::npos) return false;
    std::string_view dots = head.substr(0, dash);
    size_t p1 = dots.find('.');
    if (p1 == std::string_view::npos) return false;
    size_t p2 = dots.find('.', p1 + 1);
    if (p2 == std::string_view::npos || dots.find('.', p2 + 1) != std::string_view::npos) return false;
    uint64_t n[4];
    if (!digits_value(dots.substr(0, p1), 0, 65535, n[0]) ||
        !digits_value(dots.substr(p1 + 1, p2 - p1 - 1), 0, 65535, n[1]) ||
        !digits_value(dots.substr(p2 + 1), 0, 65535, n[2]) ||
        !digits_value(head.substr(dash + 1), 0, 65535, n[3]))
        return false;

    uint64_t b = 0, hf = 0;
    bool seen_build = false, seen_hotfix = false, seen_tag = false;
    std::string_view tagtext;
    for (size_t i = 1; i < nparts; ++i) {
        std::string_view p = parts[i];
        if (p.size() > 1 && p[0] == 'B' && all_digits(p.substr(1))) {
            if (seen_build || seen_hotfix || seen_tag) return false;
            if (!digits_value(p.substr(1), 1, 65535, b)) return false;
            seen_build = true;
        } else if (p.size() > 2 && p.substr(0, 2) == "HF" && all_digits(p.substr(2))) {
            if (seen_hotfix || seen_tag) return false;
            if (!digits_value(p.substr(2), 1, 4294967295u, hf)) return false;
            seen_hotfix = true;
        } else {
            if (seen_tag) return false;
            if (p.empty() || p.size() > tag_size || !alnum_text(p)) return false;
            tagtext = p;
            seen_tag = true;
        }
    }

    major = static_cast<uint16_t>(n[0]);
    minor = static_cast<uint16_t>(n[1]);
    third = static_cast<uint16_t>(n[2]);
    fourth = static_cast<uint16_t>(n[3]);
    build = static_cast<uint16_t>(b);
    hotfix = static_cast<uint32_t>(hf);
    std::memset(tag, 0, sizeof tag);
    if (!tagtext.empty()) std::memcpy(tag, tagtext.data(), tagtext.size());
    return true;
}

ustring versionnum::base_image() const {
    return ustring::format("%hu.%hu.%hu-%hu", major, minor, third, fourth);
}

ustring versionnum::tag_text() const { return ustring(tag, static_cast<int>(strnlen(tag, sizeof tag))); }

ustring versionnum::image() const {
    ustring out = base_image();
    if (build != 0) out += ustring::format("_B%hu", build);
    if (hotfix != 0) out += ustring::format("_HF%u", hotfix);
    if (tag[0] != 0) {
        out += '_';
        out += tag_text();
    }
    return out;
}

bool versionnum::less(const versionnum& a, const versionnum& b) noexcept {
    const uint16_t x[5] = {a.major, a.minor, a.third, a.fourth, a.build};
    const uint16_t y[5] = {b.major, b.minor, b.third, b.fourth, b.build};
    for (int i = 0; i < 5; ++i)
        if (x[i] != y[i]) return x[i] < y[i];
    return false;
}

bool versionnum::equals(const versionnum& a, const versionnum& b) noexcept {
    return a.major == b.major && a.minor == b.minor && a.third == b.third && a.fourth == b.fourth &&
           a.build == b.build && a.hotfix == b.hotfix && std::strncmp(a.tag, b.tag, tag_size) == 0;
}
