// SHA-1 of a memory file, a slice of one and a concatenation, against raw OpenSSL EVP over the
// same bytes in the same run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "files/fileref.h"
#include "util/sha1.h"

namespace {

std::vector<unsigned char> buffer(size_t n) {
    std::vector<unsigned char> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 131 + 7);
    return b;
}

template <class F>
void run_hash(benchmark::State& st, F&& make) {
    const auto n = static_cast<uint32_t>(st.range(0));
    auto bytes = buffer(n + 64);
    fileref f = make(bytes, n);
    for (auto _ : st) {
        hashcode h = f.hash();
        benchmark::DoNotOptimize(h);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * n);
}

void BM_hash_filemem(benchmark::State& st) {
    run_hash(st, [](const std::vector<unsigned char>& b, uint32_t n) {
        fileref f;
        f.newmem_copy(b.data(), n);
        return f;
    });
}

void BM_hash_fileslice(benchmark::State& st) {
    run_hash(st, [](const std::vector<unsigned char>& b, uint32_t n) {
        fileref src, s;
        src.newmem_copy(b.data(), n + 64);
        s.newslice32(src, 32, n);
        return s;
    });
}

// A header in front of a buffer, the common shape of a concatenation.
void BM_hash_filecat(benchmark::State& st) {
    run_hash(st, [](const std::vector<unsigned char>& b, uint32_t n) {
        fileref c;
        c.newcat(2);
        c.append_buf(b.data(), 16);
        c.append_buf(b.data() + 16, n - 16);
        return c;
    });
}

// A concatenation of many small pieces (a message gathered from records).
void BM_hash_filecat_256pieces(benchmark::State& st) {
    run_hash(st, [](const std::vector<unsigned char>& b, uint32_t n) {
        fileref c;
        c.newcat(256);
        const uint32_t piece = n / 256;
        for (uint32_t i = 0; i < 256; ++i) c.append_buf(b.data() + i * piece, piece);
        return c;
    });
}

// Reference: a reused EVP context over the same bytes in one call.
void BM_raw_EVP_sha1(benchmark::State& st) {
    const auto n = static_cast<size_t>(st.range(0));
    auto b = buffer(n);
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

BENCHMARK(BM_raw_EVP_sha1)->Arg(4096)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_hash_filemem)->Arg(4096)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_hash_fileslice)->Arg(4096)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_hash_filecat)->Arg(4096)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_hash_filecat_256pieces)->Arg(65536)->Arg(1 << 20);
