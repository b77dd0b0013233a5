#include "net/ssllib.h"

#include <atomic>

#include "diag/debug.h"
#include "flags/uapp.h"
#include "logs/output.h"
#include "net/sslcontext.h"
#include "util/exitcodes.h"

namespace ssllib {
namespace {
std::atomic<bool> g_verify_off{false};
}

void set_verify_off(bool off) { g_verify_off.store(off); }
bool verify_off() { return g_verify_off.load(); }

choice choose(const ustring& encrypt) {
    choice c;
    ustring option;
    encrypt.split_at_char(':', false, c.type, option);
    static const char* const plain[] = {"proprietary", "tcp", ""};
    static const char* const tls[] = {"ssl", "tls", "sslverify", "tls-sa"};
    for (const char* p : plain)
        if (c.type.equal_nocase(p)) c.known = true;
    for (const char* t : tls)
        if (c.type.equal_nocase(t)) c.known = c.tls = true;
    c.verify = c.tls && !verify_off();
    return c;
}

int libinit(const ustring& encrypt, const ustring& encrypt_strength, const ustring& pemdir) {
    debug* d = debug::current();
    if (encrypt.contains_char(':')) {
        ustring type, option;
        encrypt.split_at_char(':', false, type, option);
        debug::log(d, "Warning: Discarding old-style cipher option (%s), using '%s' instead", option.c_str(), encrypt_strength.c_str());
    }
    choice c = choose(encrypt);
    debug::log(d, "sock::libinit(enc=\"%s\", encrypt_strength=\"%s\", verify=%d) socktype=\"%s\"", encrypt.c_str(),
               encrypt_strength.c_str(), c.verify ? 1 : 0, c.tls ? "sock_ssl" : c.known ? "sock_tcp" : "sock_unknown");
    if (!c.known) {
        user_message(output::ERROR, "\"%s\" is not a valid encryption type.", encrypt.c_str());
        return static_cast<int>(EXIT_SSL_ERROR);
    }
    ustring dir = pemdir.empty() ? ustring(".") : pemdir;
    debug::log(d, "sockimpl::libinit(usessl=%d, verify=%d, encrypt_strength=\"%s\", pemdir=\"%s\")", c.tls ? 1 : 0, c.verify ? 1 : 0,
               encrypt_strength.c_str(), dir.c_str());
    if (!c.tls) return 0;
    if (!c.verify) user_message(output::WARNING, "ssl: peer verification is turned off by the settings");
    return sslcontext::libinit(c.verify, encrypt_strength, dir);
}

void libterm() {
    sslcontext::libterm();
}

namespace ports {
namespace {
std::atomic<int32_t> g_base1{27000}, g_base2{29000}, g_offset{0};
constexpr int32_t encrypted_offset = 500;
constexpr int32_t fixed_encrypted[] = {15500, 19500, 20500, 21500, 25500, 26500};
}  // namespace

void set_defaults() {
    g_base1 = 27000;
    g_base2 = 29000;
    g_offset = 0;
}

int32_t choose_encryption(bool encrypted) {
    g_offset = encrypted ? encrypted_offset : 0;
    return g_offset;
}

int32_t offset() { return g_offset; }

bool is_encrypted(int32_t port) {
    if (port == g_base1 + encrypted_offset || port == g_base2 + encrypted_offset) return true;
    for (int32_t p : fixed_encrypted)
        if (port == p) return true;
    return false;
}

int32_t plain_port(int32_t port) { return is_encrypted(port) ? port - encrypted_offset : port; }

int32_t encrypted_port(int32_t port) { return is_encrypted(port) ? port : port + encrypted_offset; }

}  // namespace ports

}  // namespace ssllib
