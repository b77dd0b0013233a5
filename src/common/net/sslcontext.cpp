// The record of the TLS state and the small helpers of the context.
#include "net/sslcontext.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <mutex>

#include "diag/debug.h"

namespace sslstate {
// The record (one per process). Written by libinit / libterm only.
sslcontext::holder* global_sslctx = nullptr;
bool verifypeer = false;
ustring encrypt_strength;
ustring pemdir;
bool trace_switch = false;
bool check_switch = false;
int min_version = TLS1_2_VERSION;
}  // namespace sslstate

namespace {
std::once_flag index_once;
int32_t index_value = -1;
}  // namespace

bool sslcontext::set_min_version(const ustring& version) {
    static const struct {
        const char* name;
        int value;
    } versions[] = {{"1.0", TLS1_VERSION}, {"1.1", TLS1_1_VERSION}, {"1.2", TLS1_2_VERSION}, {"1.3", TLS1_3_VERSION}};
    for (const auto& v : versions)
        if (version == v.name) {
            sslstate::min_version = v.value;
            return true;
        }
    return false;
}

int sslcontext::min_version() { return sslstate::min_version; }

SSL_CTX* sslcontext::gctx() {
    sslcontext::holder* h = sslstate::global_sslctx;
    if (h == nullptr) return nullptr;
    if (h->ctx == nullptr) debug::log(debug::current(), "sslcontext::gctx: global_sslctx->ctx==NULL!");
    return h->ctx;
}

ustring sslcontext::getpemdir() { return sslstate::pemdir; }

void sslcontext::setpemdir(const ustring& pemdir) { sslstate::pemdir = pemdir.empty() ? ustring(".") : pemdir; }

void sslcontext::certpaths(ustring& cert, ustring& key, ustring& chain) {
    cert = sslstate::pemdir.path_concat("cert.pem");
    key = sslstate::pemdir.path_concat("key.pem");
    chain = sslstate::pemdir.path_concat("chain.pem");
}

bool sslcontext::verifypeer() { return sslstate::verifypeer; }
ustring sslcontext::encrypt_strength() { return sslstate::encrypt_strength; }
bool sslcontext::tracing() { return sslstate::trace_switch; }
bool sslcontext::structure_check_on() { return sslstate::check_switch; }

int32_t sslcontext::appdataindex() {
    std::call_once(index_once, [] { index_value = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
    return index_value;
}

int sslcontext::print_errors(FILE* f) {
    BIO* b = BIO_new_fp(f, BIO_NOCLOSE);
    if (b == nullptr) return 0;
    ERR_print_errors(b);
    return BIO_free(b);
}

void sslcontext::free_ctx(holder* h) {
    if (h == nullptr) return;
    SSL_CTX_free(h->ctx);
    h->ctx = nullptr;
}

bool sslcontext::is_low_cipher_level(const ustring& name) { return name.equal_nocase("low"); }

void sslcontext::reset_for_tests() {
    sslstate::verifypeer = false;
    sslstate::encrypt_strength.clear();
    sslstate::pemdir.clear();
    sslstate::trace_switch = false;
    sslstate::check_switch = false;
    sslstate::min_version = TLS1_2_VERSION;
}
