#include "util/fipsmode.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <mutex>

#include "diag/debug.h"
#include "flags/uapp.h"
#include "logs/output.h"
#include "util/sha1.h"

namespace {
std::mutex g_lock;
bool g_mode = false;
OSSL_PROVIDER* g_fips = nullptr;

bool switch_library(bool on) {
    if (on) {
        if (g_fips == nullptr) g_fips = OSSL_PROVIDER_load(nullptr, "fips");
        if (g_fips == nullptr) return false;
        return EVP_default_properties_enable_fips(nullptr, 1) == 1;
    }
    return EVP_default_properties_enable_fips(nullptr, 0) == 1;
}
}  // namespace

namespace cryptofuncs {

bool fipsmode() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_mode;
}

void setfipsmode(bool on, const char* caller, bool verbose) {
    {
        std::lock_guard<std::mutex> g(g_lock);
        bool previous = g_mode;
        g_mode = on;
        if (previous == on) return;
    }
    ERR_clear_error();
    if (!switch_library(on)) {
        unsigned long e = ERR_peek_last_error();
        char text[1024] = "the FIPS provider is not available";
        if (e != 0) ERR_error_string_n(e, text, sizeof text);
        std::fprintf(stderr, "cryptofuncs::%s ::FIPS_mode_set() failed: %s\n", caller, text);
        if (output* o = output::current()) o->message(output::FATAL, "cryptofuncs::%s ::FIPS_mode_set() failed: %s", caller, text);
        if (debug* d = debug::current()) debug::fatal(d, "cryptofuncs::%s ::FIPS_mode_set() failed: %s", caller, text);
        uapp::exit_process(1);
    }
    // Digests fetched under the old properties are fetched again under the new ones.
    lowhash::reset();
    if (verbose) user_message(output::INFO, "FIPS mode %s", on ? "enabled" : "disabled");
}

}  // namespace cryptofuncs

void fipslibinit(bool verbose) { cryptofuncs::setfipsmode(true, "fipslibinit", verbose); }
void fipslibfinal(bool verbose) { cryptofuncs::setfipsmode(false, "fipslibfinal", verbose); }
