#include "strings/entities.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "diag/debug.h"
#include "strings/utfhelp.h"

namespace {

// A string holding exactly these bytes (zero bytes included).
ustring exact(std::string_view v) {
    if (v.empty()) return ustring();
    ustring s;
    char* p = s.getbuffer(static_cast<int>(v.size()));
    if (p != nullptr) std::memcpy(p, v.data(), v.size());
    return s;
}

std::string_view view(const ustring& s) { return std::string_view(s.c_str(), static_cast<size_t>(s.bytelength())); }

// The messages name the element tree's operation, which is where callers meet entity decoding.
void refuse(const char* what, const ustring& entity) {
    debug::error(debug::current(), "xml_message::convert_fromentity('%s') invalid %s", entity.c_str(), what);
}

}  // namespace

ustring entity_to_text(const ustring& entity) {
    std::string_view e = view(entity);
    if (e.size() <= 2 || e.front() != '&' || e.back() != ';') {
        refuse("xml entity", entity);
        return "?";
    }
    if (e[1] == '#') {
        std::string digits(e.substr(2, e.size() - 3));
        long v = 0;
        int got;
        if (!digits.empty() && digits[0] == 'x') {
            unsigned int u = 0;
            got = std::sscanf(digits.c_str() + 1, "%x", &u);
            v = static_cast<long>(u);
        } else {
            int d = 0;
            got = std::sscanf(digits.c_str(), "%d", &d);
            v = d;
        }
        if (got != 1) {
            refuse("numeric entity", entity);
            return "?";
        }
        if (v < 128) return ustring(static_cast<char>(v), 1);
        // Characters beyond the 16-bit range are decoded too: the writer puts them out as numeric
        // entities, so a text set and read back keeps them. Surrogates and values beyond Unicode
        // are not characters.
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
            refuse("numeric entity", entity);
            return "?";
        }
        char buf[8];
        int n = 0;
        utfhelp::encode_utf8_char(static_cast<uint32_t>(v), n, buf);
        return exact(std::string_view(buf, static_cast<size_t>(n)));
    }
    struct candidate {
        char second;
        const char* text;
        char result;
    };
    static constexpr candidate candidates[] = {
        {'a', "&amp;", '&'}, {'a', "&apos;", '\''}, {'g', "&gt;", '>'}, {'l', "&lt;", '<'}, {'q', "&quot;", '"'}};
    for (const candidate& c : candidates) {
        if (e[1] != c.second || e.size() != std::strlen(c.text)) continue;
        if (strncasecmp(e.data(), c.text, e.size()) == 0) return ustring(c.result, 1);
    }
    refuse("predefined entity", entity);
    return "?";
}

ustring unentify_text(const ustring& text) {
    std::string_view in = view(text);
    size_t amp = in.find('&');
    if (amp == std::string_view::npos) return text;
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    while (amp != std::string_view::npos) {
        size_t semi = in.find(';', amp);
        if (semi == std::string_view::npos) break;
        out.append(in.data() + i, amp - i);
        ustring decoded = entity_to_text(exact(in.substr(amp, semi - amp + 1)));
        out.append(decoded.c_str(), static_cast<size_t>(decoded.bytelength()));
        i = semi + 1;
        amp = in.find('&', i);
    }
    out.append(in.data() + i, in.size() - i);
    return exact(out);
}
