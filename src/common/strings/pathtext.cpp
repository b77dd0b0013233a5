#include "strings/pathtext.h"

#include <cstring>
#include <string>

namespace {

using name64 = std::array<char, 64>;

// At most 63 bytes of text in a zero-filled field.
name64 field64(const char* p, size_t n) {
    name64 f{};
    if (n > f.size() - 1) n = f.size() - 1;
    if (n > 0) std::memcpy(f.data(), p, n);
    return f;
}

bool is_account_byte(unsigned char c) {
    return c == '-' || c == '.' || c == '/' || c == '_' || (c >= '0' && c <= '9') ||
           (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80;
}

}  // namespace

ustring ustring::basename() const {
    int32_t n = bytelength();
    if (n <= 1) return *this;
    int32_t at = rfindchar('\\');
    if (at < 0) return *this;
    return at + 1 >= n ? ustring() : substr_bytes(at + 1, n - at - 1);
}

ustring ustring::dirname() const {
    int32_t at = rfindchar('\\');
    return at <= 0 ? ustring() : substr_bytes(0, at);
}

ustring ustring::extension() const {
    int32_t dot = rfindchar('.');
    if (dot < 0 || dot < rfindchar('\\')) return ustring();
    return substr_bytes(dot, bytelength() - dot);
}

ustring ustring::without_extension() const {
    int32_t dot = rfindchar('.');
    return dot <= 0 ? *this : substr_bytes(0, dot);
}

ustring ustring::path_concat(const ustring& b) const {
    if (last_char() == '\\' && b.first_char() == '\\') return *this + b.substr(1);
    char sep = (is_lone_backslash() || last_char() == '/') ? 0 : '\\';
    return concat_sep(*this, b, sep);
}

ustring ustring::to_backslashes(bool collapse) const {
    int32_t n = bytelength();
    if (n == 0) return ustring();
    std::string out;
    out.reserve(static_cast<size_t>(n));
    const char* s = c_str();
    if (!collapse) {
        for (int32_t i = 0; i < n; ++i) out.push_back(s[i] == '/' ? '\\' : s[i]);
    } else {
        // A UNC prefix keeps both its backslashes; every other run of separators becomes one.
        if (n >= 2 && s[0] == '\\' && s[1] == '\\') out.push_back('\\');
        bool in_run = false;
        for (int32_t i = 0; i < n; ++i) {
            bool sep = s[i] == '/' || s[i] == '\\';
            if (!sep) {
                out.push_back(s[i]);
                in_run = false;
            } else if (!in_run) {
                out.push_back('\\');
                in_run = true;
            }
        }
    }
    ustring r;
    if (char* p = r.getbuffer(static_cast<int>(out.size()))) std::memcpy(p, out.data(), out.size());
    return r;
}

ustring ustring::to_forward_slashes() const {
    return replace_char('\\', '/').replace_repeated("//", "/");
}

void ustring::slashify_in_place() {
    if (body_ == nullptr || body_->str == nullptr) return;
    // A body held by other handles is never changed under them: this handle takes its own copy
    // first. With a count of 1 no other handle can appear meanwhile (only this one could share
    // it), so the test cannot race.
    if (body_->refcount() > 1) {
        stringbase* copy = stringbase::create(body_->str, body_->len);
        if (copy == nullptr) return;
        adopt(copy);
    }
    for (int32_t i = 0; i < body_->len; ++i)
        if (body_->str[i] == '\\' || body_->str[i] == ':') body_->str[i] = '/';
    body_->foldhash.store(0, std::memory_order_relaxed);
}

bool ustring::is_lone_backslash() const { return bytelength() == 1 && c_str()[0] == '\\'; }
bool ustring::is_lone_backslash_text() const { return ::is_lone_backslash(c_str()); }
bool ustring::is_dot_or_dotdot() const { return ::is_dot_or_dotdot(c_str()) && text_length() == bytelength(); }

int32_t ustring::count_slashes() const {
    int32_t n = 0;
    for (const char* p = c_str(); *p != 0; ++p) n += *p == '/' ? 1 : 0;
    return n;
}

void ustring::append_server_path(const char* t) {
    if (t == nullptr || *t == 0) return;
    std::string copy(t);
    for (char& c : copy)
        if (c == '\\' || c == ':') c = '/';
    if (copy[0] != '/') *this += '/';
    *this += copy.c_str();
    if (bytelength() == 1 && c_str()[0] == '/') clear();
}

ustring ustring::from_server_path(const ustring& t) {
    ustring r;
    if (!t.empty()) r.append_server_path(t.c_str());
    return r;
}

ustring ustring::from_server_path(const char* t) {
    ustring r;
    r.append_server_path(t);
    return r;
}

bool ustring::is_valid_account_path() const {
    const unsigned char* p = data();
    for (int32_t i = 0; i < bytelength(); ++i)
        if (!is_account_byte(p[i])) return false;
    return utfkind() != 2;
}

std::array<char, 64> ustring::last_component64() const {
    int32_t at = rfindchar('/');
    if (at < 0) return name64{};
    return field64(c_str() + at + 1, static_cast<size_t>(bytelength() - at - 1));
}

std::array<char, 64> ustring::component64(int32_t n) const {
    if (n < 1) return name64{};
    int32_t len = bytelength();
    const char* s = c_str();
    int32_t seen = 0;
    for (int32_t i = 0; i < len; ++i) {
        if (s[i] != '/' || ++seen < n) continue;
        int32_t start = i + 1;
        int32_t next = findchar(start, '/');
        // An empty component (two '/' in a row) counts as "to the end", as substr's count 0 does.
        int32_t count = (next < 0 || next == start) ? len - start : next - start;
        return field64(s + start, static_cast<size_t>(count));
    }
    return name64{};
}

bool is_lone_backslash(const char* text) { return text != nullptr && text[0] == '\\' && text[1] == 0; }
bool is_dot(const char* text) { return text != nullptr && text[0] == '.' && text[1] == 0; }
bool is_dot_or_dotdot(const char* text) {
    return text != nullptr && text[0] == '.' && (text[1] == 0 || (text[1] == '.' && text[2] == 0));
}

ustring read_config_line(FILE* file, bool cut_comments) {
    if (file == nullptr) return ustring();
    char buf[2048];
    std::string line;
    for (;;) {
        line.clear();
        // One whole line, however long: the pieces the line reader hands back are joined until
        // the line feed (or the end of the file), so a long line never becomes two settings.
        bool got = false;
        while (fgets(buf, sizeof buf, file) != nullptr) {
            got = true;
            line.append(buf);
            if (!line.empty() && line.back() == '\n') break;
        }
        if (!got) return ustring();
        if (cut_comments) {
            size_t hash = line.find('#');
            if (hash != std::string::npos) line.resize(hash);
        }
        size_t end = line.find_last_not_of(" \t\r\n");
        if (end == std::string::npos) continue;
        size_t begin = line.find_first_not_of(" \t");
        return ustring(line.substr(begin, end + 1 - begin));
    }
}
