// ssllib: the TLS half of the socket library's set-up: from the `encrypt` setting, whether server
// connections use TLS and whether they verify the peer, and the TLS context when they do.
//
// Types: "proprietary", "tcp" and "" are plain TCP; "ssl", "tls", "sslverify" and "tls-sa" are
// TLS, and every one of them verifies the peer unless the setting set_verify_off turns it off
// (the verification-off setting is the only way to lower it). A text after ':' is an old-style
// cipher option, dropped with a warning. Any other type fails the start with EXIT_SSL_ERROR.
// libinit and libterm run once, on the thread that starts and ends the socket library.
#pragma once

#include <cstdint>

#include "strings/ustring.h"

namespace ssllib {

struct choice {
    bool known = false;   // the type names one of the six
    bool tls = false;
    bool verify = false;
    ustring type;         // the type without its option
};

// The setting that turns peer verification off for every TLS type (default: verification on).
void set_verify_off(bool off);
bool verify_off();

choice choose(const ustring& encrypt);
// 0, or EXIT_SSL_ERROR for an unknown type or a TLS context that cannot start.
int libinit(const ustring& encrypt, const ustring& encrypt_strength, const ustring& pemdir);
void libterm();

// The port record: two base ports and the offset of encrypted ports (process-wide; set at
// start-up). Defaults 27000, 29000 and 0.
namespace ports {
void set_defaults();
// The offset: 500 with encryption, 0 without; stored in the record.
int32_t choose_encryption(bool encrypted);
int32_t offset();
// A base port plus 500, or one of 15500, 19500, 20500, 21500, 25500, 26500.
bool is_encrypted(int32_t port);
int32_t plain_port(int32_t port);
int32_t encrypted_port(int32_t port);
}  // namespace ports

}  // namespace ssllib
