// Scaling on many cores: SHA-1, zlib, LZO and AES-256-CBC of 64 KiB buffers through the file
// objects, each thread on its own buffer, on 1 and on 16 threads (real time). With the time per
// buffer of all threads together, threads:16 over threads:1 is the inverse of the speed-up: 1/16
// when nothing is shared, 1 when the threads take turns.
#include <benchmark/benchmark.h>

#include <vector>

#include "files/fileref.h"
#include "util/hashcode.h"

namespace {

constexpr size_t buffer_size = 65536;

// Text-like bytes that compress, different per thread.
fileref thread_buffer(int thread) {
    static const char words[] = "virtual disk block 0000 of the backup set, owner Administrator; ";
    std::vector<unsigned char> b(buffer_size);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(words[i % (sizeof words - 1)]);
    for (size_t i = 0; i < b.size(); i += 61) b[i] = static_cast<unsigned char>('0' + (i / 61 + thread) % 10);
    fileref f;
    f.newmem_copy(b.data(), static_cast<uint32_t>(b.size()));
    return f;
}

void BM_scale_sha1_64k(benchmark::State& st) {
    const fileref src = thread_buffer(st.thread_index());
    for (auto _ : st) {
        hashcode h = src.hash();
        benchmark::DoNotOptimize(h);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(buffer_size));
}

void compress_loop(benchmark::State& st, int32_t mode, int32_t level) {
    const fileref src = thread_buffer(st.thread_index());
    for (auto _ : st) {
        fileref f = src;
        bool compressed = false;
        benchmark::DoNotOptimize(f.compress(100, level, mode, 0, compressed, fileref()));
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(buffer_size));
}

void BM_scale_zlib_64k(benchmark::State& st) { compress_loop(st, fileref::compmode_zlib, 6); }
void BM_scale_lzo_64k(benchmark::State& st) { compress_loop(st, fileref::compmode_lzo, 0); }

void BM_scale_aes256cbc_64k(benchmark::State& st) {
    const int32_t enc = fileref::encmode_aes_256_cbc;
    fileref src = thread_buffer(st.thread_index());
    fileref key;
    const std::vector<unsigned char> k(static_cast<size_t>(fileref::enckeysize[enc]), 0x5A);
    key.newmem_copy(k.data(), static_cast<uint32_t>(k.size()));
    fileref out;
    out.newmem(src.size() + 16);
    for (auto _ : st) {
        fileref d = out;
        benchmark::DoNotOptimize(src.encrypt(d, enc, key));
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(buffer_size));
}

}  // namespace

BENCHMARK(BM_scale_sha1_64k)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_scale_zlib_64k)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_scale_lzo_64k)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_scale_aes256cbc_64k)->Threads(1)->Threads(16)->UseRealTime();
