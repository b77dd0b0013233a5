// SHA-1 of 64 KiB buffers: lowhash against raw OpenSSL EVP calls in the same run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "util/sha1.h"

namespace {

std::vector<unsigned char> buffer(size_t n) {
    std::vector<unsigned char> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 131 + 7);
    return b;
}

void BM_lowhash_buffer(benchmark::State& st) {
    auto b = buffer(static_cast<size_t>(st.range(0)));
    hashcode h;
    for (auto _ : st) {
        lowhash::hash_buffer(h, b.data(), b.size());
        benchmark::DoNotOptimize(h);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

void BM_lowhash_incremental(benchmark::State& st) {
    auto b = buffer(static_cast<size_t>(st.range(0)));
    hashcode h;
    for (auto _ : st) {
        lowhash lh;
        lh.update(b.data(), b.size());
        lh.final(h);
        benchmark::DoNotOptimize(h);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

// Reference: one-shot EVP_Digest with the implicitly fetched EVP_sha1().
void BM_raw_EVP_Digest(benchmark::State& st) {
    auto b = buffer(static_cast<size_t>(st.range(0)));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    for (auto _ : st) {
        EVP_Digest(b.data(), b.size(), md, &len, EVP_sha1(), nullptr);
        benchmark::DoNotOptimize(md);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

// Reference: a reused context and a fetched digest, the cheapest raw EVP form.
void BM_raw_EVP_reused_ctx(benchmark::State& st) {
    auto b = buffer(static_cast<size_t>(st.range(0)));
    EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    for (auto _ : st) {
        EVP_DigestInit_ex2(ctx, sha1, nullptr);
        EVP_DigestUpdate(ctx, b.data(), b.size());
        EVP_DigestFinal_ex(ctx, md, &len);
        benchmark::DoNotOptimize(md);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(sha1);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

}  // namespace

BENCHMARK(BM_lowhash_buffer)->Arg(64)->Arg(64 << 10);
BENCHMARK(BM_lowhash_incremental)->Arg(64)->Arg(64 << 10);
BENCHMARK(BM_raw_EVP_Digest)->Arg(64)->Arg(64 << 10);
BENCHMARK(BM_raw_EVP_reused_ctx)->Arg(64)->Arg(64 << 10);
