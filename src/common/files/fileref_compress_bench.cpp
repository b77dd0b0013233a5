// Buffer compression, decompression, checksum and encipherment against the raw library calls on
// the same bytes in the same run: lzo1x_1_compress / lzo1x_decompress_safe, zlib's compress2 /
// uncompress, zlib's crc32, and OpenSSL EVP with a cipher fetched once and a reused context.
#include <benchmark/benchmark.h>
#include <lzo/lzo1x.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "files/bufchecksum.h"
#include "files/bufcipher.h"
#include "files/fileref.h"

namespace {

using bytes = std::vector<unsigned char>;

// Kind 0: text-like data that compresses well; kind 1: random bytes that do not compress.
bytes sample(size_t n, int64_t kind) {
    bytes b(n);
    if (kind == 0) {
        static const char words[] = "virtual disk block 0000 of the backup set, owner Administrator; ";
        std::mt19937 rng(5);
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(words[i % (sizeof words - 1)]);
        for (size_t i = 0; i < n; i += 61) b[i] = static_cast<unsigned char>('0' + rng() % 10);
    } else {
        std::mt19937 rng(9);
        for (auto& c : b) c = static_cast<unsigned char>(rng());
    }
    return b;
}

fileref memfile(const bytes& b) {
    fileref f;
    f.newmem_copy(b.data(), static_cast<uint32_t>(b.size()));
    return f;
}

void sizes_and_kinds(benchmark::internal::Benchmark* b) {
    for (int64_t kind : {0, 1})
        for (int64_t n : {4096, 65536, 1048576}) b->Args({n, kind});
}

void zlib_args(benchmark::internal::Benchmark* b) {
    for (int64_t level : {1, 6, 9})
        for (int64_t kind : {0, 1})
            for (int64_t n : {4096, 65536, 1048576}) b->Args({n, kind, level});
}

// ---- LZO ----

void BM_compress_lzo(benchmark::State& st) {
    const fileref src = memfile(sample(static_cast<size_t>(st.range(0)), st.range(1)));
    for (auto _ : st) {
        fileref f = src;
        bool compressed = false;
        benchmark::DoNotOptimize(f.compress(100, 0, fileref::compmode_lzo, 0, compressed, fileref()));
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(BM_compress_lzo)->Apply(sizes_and_kinds);

void BM_raw_lzo1x_1_compress(benchmark::State& st) {
    const bytes in = sample(static_cast<size_t>(st.range(0)), st.range(1));
    bytes out(in.size() + in.size() / 16 + 67);
    bytes wrk(LZO1X_1_MEM_COMPRESS);
    lzo_init();
    for (auto _ : st) {
        lzo_uint n = out.size();
        benchmark::DoNotOptimize(lzo1x_1_compress(in.data(), in.size(), out.data(), &n, wrk.data()));
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(BM_raw_lzo1x_1_compress)->Apply(sizes_and_kinds);

void BM_uncompress_lzo(benchmark::State& st) {
    fileref packed = memfile(sample(static_cast<size_t>(st.range(0)), st.range(1)));
    bool compressed = false;
    packed.compress(1000, 0, fileref::compmode_lzo, 0, compressed, fileref());  // keep the LZO layout
    packed.tomemory();
    for (auto _ : st) {
        fileref f = packed;
        benchmark::DoNotOptimize(f.uncompress(fileref()));
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(BM_uncompress_lzo)->Apply(sizes_and_kinds);

void BM_raw_lzo1x_decompress_safe(benchmark::State& st) {
    const bytes in = sample(static_cast<size_t>(st.range(0)), st.range(1));
    bytes packed(in.size() + in.size() / 16 + 67), out(in.size()), wrk(LZO1X_1_MEM_COMPRESS);
    lzo_init();
    lzo_uint pn = packed.size();
    lzo1x_1_compress(in.data(), in.size(), packed.data(), &pn, wrk.data());
    for (auto _ : st) {
        lzo_uint n = out.size();
        benchmark::DoNotOptimize(lzo1x_decompress_safe(packed.data(), pn, out.data(), &n, nullptr));
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(BM_raw_lzo1x_decompress_safe)->Apply(sizes_and_kinds);

// ---- zlib ----

void BM_compress_zlib(benchmark::State& st) {
    const fileref src = memfile(sample(static_cast<size_t>(st.range(0)), st.range(1)));
    const int level = static_cast<int>(st.range(2));
    for (auto _ : st) {
        fileref f = src;
        bool compressed = false;
        benchmark::DoNotOptimize(f.compress(100, level, fileref::compmode_zlib, 0, compressed, fileref()));
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(BM_compress_zlib)->Apply(zlib_args);

void BM_raw_compress2(benchmark::State& st) {
    const bytes in = sample(static_cast<size_t>(st.range(0)), st.range(1));
    const int level = static_cast<int>(st.range(2));
    bytes out(compressBound(in.size()));
    for (auto _ : st) {
        uLongf n = out.size();
        benchmark::DoNotOptimize(compress2(out.data(), &n, in.data(), in.size(), level));
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(BM_raw_compress2)->Apply(zlib_args);

void BM_uncompress_zlib(benchmark::State& st) {
    fileref packed = memfile(sample(static_cast<size_t>(st.range(0)), st.range(1)));
    bool compressed = false;
    packed.compress(1000, 6, fileref::compmode_zlib, 0, compressed, fileref());
    packed.tomemory();
    for (auto _ : st) {
        fileref f = packed;
        benchmark::DoNotOptimize(f.uncompress(fileref()));
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(BM_uncompress_zlib)->Apply(sizes_and_kinds);

void BM_raw_uncompress(benchmark::State& st) {
    const bytes in = sample(static_cast<size_t>(st.range(0)), st.range(1));
    bytes packed(compressBound(in.size())), out(in.size());
    uLongf pn = packed.size();
    compress2(packed.data(), &pn, in.data(), in.size(), 6);
    for (auto _ : st) {
        uLongf n = out.size();
        benchmark::DoNotOptimize(uncompress(out.data(), &n, packed.data(), pn));
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(BM_raw_uncompress)->Apply(sizes_and_kinds);

// ---- checksum ----

void BM_checksum64(benchmark::State& st) {
    const bytes in = sample(static_cast<size_t>(st.range(0)), 1);
    for (auto _ : st) benchmark::DoNotOptimize(checksum64(in.data(), static_cast<int32_t>(in.size())));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(BM_checksum64)->Arg(4096)->Arg(65536)->Arg(1048576);

void BM_raw_crc32(benchmark::State& st) {
    const bytes in = sample(static_cast<size_t>(st.range(0)), 1);
    for (auto _ : st) benchmark::DoNotOptimize(crc32(0, in.data(), static_cast<uInt>(in.size())));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(BM_raw_crc32)->Arg(4096)->Arg(65536)->Arg(1048576);

// ---- AES ----

void cipher_args(benchmark::internal::Benchmark* b) {
    for (int64_t enc : {fileref::encmode_aes_128_cbc, fileref::encmode_aes_256_cbc, fileref::encmode_aes_256_ecb})
        for (int64_t n : {4096, 65536, 1048576}) b->Args({n, enc});
}

void BM_encrypt(benchmark::State& st) {
    const int32_t enc = static_cast<int32_t>(st.range(1));
    fileref src = memfile(sample(static_cast<size_t>(st.range(0)), 1));
    const fileref key = memfile(bytes(static_cast<size_t>(fileref::enckeysize[enc]), 0x5A));
    fileref out;
    out.newmem(src.size() + 16);
    for (auto _ : st) {
        fileref d = out;
        benchmark::DoNotOptimize(src.encrypt(d, enc, key));
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(BM_encrypt)->Apply(cipher_args);

void BM_raw_evp_encrypt(benchmark::State& st) {
    const int32_t enc = static_cast<int32_t>(st.range(1));
    const bytes in = sample(static_cast<size_t>(st.range(0)), 1);
    const bytes key(static_cast<size_t>(fileref::enckeysize[enc]), 0x5A);
    bytes out(in.size() + 16);
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, bufcipher::name(enc), nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : st) {
        int n = 0, f = 0;
        EVP_EncryptInit_ex2(ctx, c, key.data(), bufcipher::cbc_iv, nullptr);
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
        EVP_EncryptFinal_ex(ctx, out.data() + n, &f);
        benchmark::DoNotOptimize(n + f);
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(c);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(BM_raw_evp_encrypt)->Apply(cipher_args);

// The whole road of an enciphered chunk: LZO, then AES-256-CBC, and back.
void BM_compress_lzo_aes256cbc_roundtrip(benchmark::State& st) {
    const fileref src = memfile(sample(static_cast<size_t>(st.range(0)), st.range(1)));
    const fileref key = memfile(bytes(32, 0x5A));
    for (auto _ : st) {
        fileref f = src;
        bool compressed = false;
        f.compress(100, 0, fileref::compmode_lzo, fileref::encmode_aes_256_cbc, compressed, key);
        benchmark::DoNotOptimize(f.uncompress(key));
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(BM_compress_lzo_aes256cbc_roundtrip)->Apply(sizes_and_kinds);

}  // namespace
