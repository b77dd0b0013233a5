#include "strings/strassoc.h"

#include <string>
#include <string_view>
#include <vector>

#include "files/filemem.h"
#include "files/fileref.h"
#include "strings/entities.h"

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
void strassoc::setulong(const ustring& key, uint32_t value) {
    set(key, ustring::format("%lu", value));
}
void strassoc::setint64(const ustring& key, int64_t value) {
    set(key, ustring::format("%I64d", value));
}
void strassoc::set(int32_t key, const ustring& value) { tassoc::set(number_key(key), value); }
void strassoc::set(const ustring& key, int32_t value) { tassoc::set(key, number_key(value)); }
void strassoc::set(int32_t key, int32_t value) { tassoc::set(number_key(key), number_key(value)); }
void strassoc::putint(const ustring& key, int32_t value) { set(key, value); }
void strassoc::putnumber(int32_t key, int32_t value) { set(key, value); }
void strassoc::putnumber(int32_t key, const ustring& value) { set(key, value); }

int32_t strassoc::toint(const ustring& text) { return text.to_int(10); }
uint32_t strassoc::touint(const ustring& text) { return text.to_uint(10); }
double strassoc::todouble(const ustring& text) { return text.to_double(); }
double strassoc::todouble(uint32_t number) {
    return todouble(ustring::format("%d", static_cast<int32_t>(number)));
}

ustring strassoc::get(int32_t key) { return tassoc::get(number_key(key)); }
int32_t strassoc::getint(const ustring& key) { return toint(tassoc::get(key)); }
uint32_t strassoc::getuint(const ustring& key) { return touint(tassoc::get(key)); }
double strassoc::getdouble(const ustring& key) {
    return key.empty() ? 0.0 : todouble(tassoc::get(key));
}
int32_t strassoc::getint(int32_t key) { return getint(number_key(key)); }
uint32_t strassoc::getuint(int32_t key) { return getuint(number_key(key)); }
bool strassoc::getflag(const ustring& key) { return !key.empty() && getint(key) != 0; }
bool strassoc::getflag(int32_t key) { return getint(key) != 0; }

void strassoc::expand(const ustring& text, char sep) {
    std::string_view all(text.c_str(), static_cast<size_t>(text.bytelength()));
    std::vector<std::string_view> items = split_pieces(all, sep);
    for (size_t i = 0; i < items.size(); ++i) {
        std::vector<std::string_view> kv = split_pieces(items[i], '=');
        if (kv.size() == 2) {
            // Through the virtual set: an element's attributes get their name check and entity
            // form here as from every other writer.
            set(to_ustring(kv[0]), to_ustring(kv[1]));
            continue;
        }
        ustring item = to_ustring(items[i]);
        debug::error(debug::current(), "bad argument in expand [%d]=%s (size=%d sep=%c=)",
                     static_cast<int>(i), item.c_str(), static_cast<int>(kv.size()), sep);
    }
}

void strassoc::read(const fileref& file, char sep) {
    // Every byte of the file, zero bytes inside included (write puts out keys and values whole);
    // zero bytes at the end are padding, not an item.
    if (file.isnull() || file.size() == 0) return;
    ustring text;
    file.gettext(text);
    int32_t n = text.bytelength();
    while (n > 0 && text.data()[n - 1] == 0) --n;
    if (n == 0) return;
    if (n < text.bytelength()) text = text.substr(0, static_cast<unsigned>(n));
    expand(text, sep);
}

fileref strassoc::write(char sep) {
    fileref out;
    out.attach(new filelist(0));
    guard g(lock);
    // An empty key or value is written as one zero byte: expand refuses "key=" and "=value", but
    // takes a piece up to its first zero byte, so "key=\0" reads back as the empty value (expand
    // itself builds such values from text that holds zero bytes).
    std::string line;
    auto piece = [&line](const ustring& t) {
        if (t.empty()) line += '\0';
        else line.append(t.c_str(), static_cast<size_t>(t.bytelength()));
    };
    for_each_element([&](const assocelem* e) {
        line.clear();
        piece(e->key);
        line += '=';
        piece(e->value);
        line += sep;
        out.append_buf(line.data(), static_cast<uint32_t>(line.size()));
    });
    return out;
}

void strassoc::dump(const ustring& title) {
    guard g(lock);
    debug* d = debug::current();
    if (!title.empty()) debug::log(d, "-- dumping %s --", title.c_str());
    for_each_element([d](const assocelem* e) {
        debug::log(d, "   %s => %s\n", e->key.c_str(), e->value.c_str());
    });
}

// ---- assoc ----

void assoc::set_int16(const ustring& key, int32_t value) {
    set(key, ustring::format("%hd", static_cast<int>(static_cast<int16_t>(value))));
}
void assoc::setushort(const ustring& key, uint16_t value) {
    set(key, ustring::format("%hu", static_cast<unsigned>(value)));
}
void assoc::setlong(const ustring& key, int32_t value) { set(key, ustring::format("%ld", value)); }
void assoc::set_double(const ustring& key, double value, int32_t decimals) {
    char fmt[20];
    snprintf(fmt, sizeof fmt, "%%.%df", static_cast<int>(decimals));
    set(key, ustring::format(fmt, value));
}
void assoc::setdatetime(const ustring& key, const datetime& value, bool utc) {
    set(key, value.to_string(utc));
}
void assoc::setduration(const ustring& key, datetime_interval value) { set(key, value.to_string()); }

bool assoc::get_bool(const ustring& key, bool dflt) {
    if (!contains(key)) return dflt;
    ustring v = unentify_text(get(key));
    if (v.empty()) return dflt;
    static const char* const no_words[] = {"no", "false", "0"};
    static const char* const yes_words[] = {"yes", "true", "1"};
    for (const char* w : dflt ? no_words : yes_words)
        if (v.equal_nocase(ustring(w))) return !dflt;
    return dflt;
}
