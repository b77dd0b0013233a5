#include "platform/platerror.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "util/exitcodes.h"

namespace {

// Without the trailing run of '.', CR and LF.
std::string stripped(const char* text) {
    std::string s = text != nullptr ? text : "";
    while (!s.empty() && (s.back() == '.' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

// The C library's message for an errno value (the GNU strerror_r may answer its own static text
// or fill the buffer; either is copied before return).
std::string errno_text(int value) {
    char buf[256] = {};
    const char* text = strerror_r(value, buf, sizeof buf);
    return stripped(text);
}

}  // namespace

platerror::platerror() : code_(static_cast<int32_t>(GetLastError())), kind_(PLATERR_WIN32) {}

platerror::platerror(kind_t kind) : code_(0), kind_(kind) {
    switch (kind) {
        case PLATERR_CODE: code_ = -1; break;
        case PLATERR_ERRNO: code_ = errno; break;
        case PLATERR_SOCKET:
        case PLATERR_WIN32:
        default: code_ = static_cast<int32_t>(GetLastError()); break;
    }
}

platerror::platerror(int32_t code) : code_(code), kind_(PLATERR_CODE) {}

ustring platerror::text() const {
    const uint32_t ucode = static_cast<uint32_t>(code_);
    if (ucode == 0 || (ucode >= 0x20000001u && ucode <= 0x20000040u))
        return ustring::format("code %lu: %s", static_cast<unsigned long>(ucode), exitcode_text(ucode).c_str());
    std::string description =
        kind_ == PLATERR_ERRNO ? errno_text(code_) : stripped(win_error_message(static_cast<DWORD>(ucode)));
    if (description.empty()) description = "No error description string";
    if (code_ < 0) return ustring::format("code 0x%lx: %s", static_cast<unsigned long>(ucode), description.c_str());
    return ustring::format("code %ld: %s", static_cast<long>(code_), description.c_str());
}
