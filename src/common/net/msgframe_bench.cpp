// Message frames beside their references, in the same run:
//   - the scramble pass over 64 KiB against a plain loop XORing the same words with one key;
//   - the compression step (the buffer format at zlib level 9) against compress2 at level 9;
//   - a 64 KiB message encoded and decoded, scrambled and not, against memcpy of its bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "net/msgframe.h"

namespace {

constexpr uint32_t size64k = message::default_max_data_size;  // the largest default data, a multiple of 4

std::vector<uint8_t> sample(size_t n) {
    // Text-like data that compresses moderately, as server payloads often do.
    std::vector<uint8_t> b(n);
    uint32_t x = 7;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245 + 12345;
        b[i] = static_cast<uint8_t>("abcdefghij klmnop\n"[(x >> 16) % 18]);
    }
    return b;
}

void BM_scramble_pass(benchmark::State& st) {
    std::vector<uint8_t> b = sample(size64k);
    for (auto _ : st) {
        benchmark::DoNotOptimize(msgframe::scramble(b.data(), b.size(), 0x32ded8f3));
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * size64k);
}

void BM_plain_xor_loop(benchmark::State& st) {
    std::vector<uint32_t> w(size64k / 4, 0x01020304);
    for (auto _ : st) {
        uint32_t x = 0;
        for (uint32_t& v : w) {
            v ^= 0x32ded8f3;
            x ^= v;
        }
        benchmark::DoNotOptimize(x);
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * size64k);
}

void BM_compression_step(benchmark::State& st) {
    const std::vector<uint8_t> b = sample(size64k);
    for (auto _ : st) {
        message m(3);
        m.data().newmem_copy(b.data(), size64k);
        msgframe::checkcompression(m, 60000);  // a target the data can meet
        benchmark::DoNotOptimize(m.datasize());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * size64k);
}

void BM_compress2_level9(benchmark::State& st) {
    const std::vector<uint8_t> b = sample(size64k);
    std::vector<uint8_t> out(compressBound(size64k));
    for (auto _ : st) {
        uLongf n = out.size();
        compress2(out.data(), &n, b.data(), size64k, 9);
        benchmark::DoNotOptimize(n);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * size64k);
}

void BM_frame_encode_decode(benchmark::State& st) {
    const bool scramble = st.range(0) != 0;
    const std::vector<uint8_t> b = sample(size64k);
    message m(4);
    m.prefix().serial = 11;
    m.data().newmem_copy(b.data(), size64k);
    msgframe::recvstate rs{scramble, true, false, false};
    for (auto _ : st) {
        fileref out;
        uint32_t length = 0;
        if (!msgframe::encode(m, msgframe::sendopts{false, 0, scramble}, out, length)) {
            st.SkipWithError("encode refused the message");
            break;
        }
        message back = msgframe::decode(out.getslice_ref(msgframe::length_size, length), ipaddr(), rs);
        benchmark::DoNotOptimize(back.datasize());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * size64k);
}

void BM_memcpy_frame_both_ways(benchmark::State& st) {
    const std::vector<uint8_t> b = sample(size64k);
    for (auto _ : st) {
        std::vector<uint8_t> frame(size64k + 60);
        std::memcpy(frame.data() + 60, b.data(), size64k);
        std::vector<uint8_t> back(size64k);
        std::memcpy(back.data(), frame.data() + 60, size64k);
        benchmark::DoNotOptimize(back.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * size64k);
}

}  // namespace

BENCHMARK(BM_scramble_pass);
BENCHMARK(BM_plain_xor_loop);
BENCHMARK(BM_compression_step);
BENCHMARK(BM_compress2_level9);
BENCHMARK(BM_frame_encode_decode)->Arg(0)->Arg(1);
BENCHMARK(BM_memcpy_frame_both_ways);
