#include "strings/strassoc.h"

#include <string_view>
#include <vector>

strassoc::~strassoc() = default;
assoc::~assoc() = default;

namespace {

ustring number_key(int32_t key) { return ustring::format("%d", key); }

// Pieces of text cut at sep: separators at the start are skipped, two in a row further on give an
// empty piece, a trailing separator gives no further piece.
std::vector<std::string_view> split_pieces(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size() && text[i] == sep) ++i;
    while (i < text.size()) {
        size_t j = text.find(sep, i);
        if (j == std::string_view::npos) j = text.size();
        out.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

ustring to_ustring(std::string_view v) {
    return v.empty() ? ustring() : ustring(v.data(), static_cast<int>(v.size()));
}

}  // namespace

void strassoc::setint(const ustring& key, int32_t value) { set(key, ustring::format("%d", value)); }
void strassoc::setuint(const ustring& key, uint32_t value) { set(key, ustring::format("%u", value)); }
void strassoc::setint64(const ustring& key, int64_t value) {
    set(key, ustring::format("%I64d", value));
}
void strassoc::putint(const ustring& key, int32_t value) {
    tassoc::set(key, ustring::format("%d", value));
}
void strassoc::putnumber(int32_t key, int32_t value) {
    tassoc::set(number_key(key), ustring::format("%d", value));
}
void strassoc::putnumber(int32_t key, const ustring& value) { tassoc::set(number_key(key), value); }

int32_t strassoc::toint(const ustring& text) { return text.to_int(10); }
uint32_t strassoc::touint(const ustring& text) { return text.to_uint(10); }
double strassoc::todouble(const ustring& text) { return text.to_double(); }

int32_t strassoc::getint(const ustring& key) { return toint(tassoc::get(key)); }
uint32_t strassoc::getuint(const ustring& key) { return touint(tassoc::get(key)); }
double strassoc::getdouble(const ustring& key) {
    return key.empty() ? 0.0 : todouble(tassoc::get(key));
}
ustring strassoc::getnumber(int32_t key) { return tassoc::get(number_key(key)); }
int32_t strassoc::getint(int32_t key) { return getint(number_key(key)); }
uint32_t strassoc::getuint(int32_t key) { return getuint(number_key(key)); }
bool strassoc::getbool(const ustring& key) { return !key.empty() && getint(key) != 0; }
bool strassoc::getbool(int32_t key) { return getint(key) != 0; }

void strassoc::expand(const ustring& text, char sep) {
    std::string_view all(text.c_str(), static_cast<size_t>(text.bytelength()));
    std::vector<std::string_view> items = split_pieces(all, sep);
    for (size_t i = 0; i < items.size(); ++i) {
        std::vector<std::string_view> kv = split_pieces(items[i], '=');
        if (kv.size() == 2) {
            set(to_ustring(kv[0]), to_ustring(kv[1]));
            continue;
        }
        ustring item = to_ustring(items[i]);
        debug::error(debug::current(), "bad argument in expand [%d]=%s (size=%d sep=%c=)",
                     static_cast<int>(i), item.c_str(), static_cast<int>(items.size()), sep);
    }
}

void strassoc::dump(const ustring& title) {
    guard g(lock);
    debug* d = debug::current();
    if (!title.empty()) debug::log(d, "-- dumping %s --", title.c_str());
    for (uint32_t b = 0; b < nbuckets; ++b)
        for (assocelem* e = buckets[b]; e != nullptr; e = e->next)
            debug::log(d, "   %s => %s\n", e->key.c_str(), e->value.c_str());
}
