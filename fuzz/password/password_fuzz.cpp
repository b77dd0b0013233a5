// Passwords from configuration: the rules, the hash-code form and the stored form's decoder.
// Input: a configuration value (the password text as given).
// Properties: no crash and no read past the text; a value the decoder accepts is at most 38
// bytes; a password made from any text never holds a well-formed hash-code form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/password.h"
#include "util/pwencode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // a configuration value ends at its first zero byte
    hashcode key;
    char out[pwencode::decode_buffer];
    if (_decodepassword(text.c_str(), out, key) == 0 && std::strlen(out) > pwencode::plain_max) std::abort();
    password p{ustring(text.c_str())};
    (void)p.check();
    (void)p.isvalid();
    if (p.ishashform()) std::abort();
    return 0;
}
