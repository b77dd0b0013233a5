// UTF-8 <-> UTF-16: the built-in converter against glibc's iconv on the same texts.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "strings/utfhelp.h"
#include "strings/uwstring.h"

namespace {

std::string repeat(const std::string& piece, size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += piece;
    return s;
}

// 0: ASCII path text, 1: Latin text with accents, 2: CJK text.
const std::string& sample(int kind) {
    static const std::string texts[] = {
        repeat("C:\\ClusterStorage\\Volume1\\Hyper-V\\Virtual Hard Disks\\vm-01.vhdx;", 4096),
        repeat("K\xC3\xB6ln, M\xC3\xBCnchen und Z\xC3\xBCrich: \xC3\xA9t\xC3\xA9 \xE2\x82\xAC ", 4096),
        repeat("\xE4\xBB\xAE\xE6\x83\xB3\xE3\x83\x9E\xE3\x82\xB7\xE3\x83\xB3\xE3\x81\xAE\xE3\x83\x90"
               "\xE3\x83\x83\xE3\x82\xAF\xE3\x82\xA2\xE3\x83\x83\xE3\x83\x97",
               4096),
    };
    return texts[kind];
}

std::u16string sample16(int kind) {
    const std::string& s = sample(kind);
    std::u16string w(s.size(), u'\0');
    bool bad = false;
    w.resize(utfhelp::utf8_to_utf16(s.data(), s.size(), w.data(), w.size(), bad));
    return w;
}

void ours_to_utf16(benchmark::State& state) {
    const std::string& s = sample(static_cast<int>(state.range(0)));
    std::vector<char16_t> out(s.size());
    for (auto _ : state) {
        bool bad = false;
        benchmark::DoNotOptimize(utfhelp::utf8_to_utf16(s.data(), s.size(), out.data(), out.size(), bad));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

void iconv_to_utf16(benchmark::State& state) {
    const std::string& s = sample(static_cast<int>(state.range(0)));
    std::vector<char16_t> out(s.size());
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    for (auto _ : state) {
        char* in = const_cast<char*>(s.data());
        size_t inleft = s.size();
        char* o = reinterpret_cast<char*>(out.data());
        size_t outleft = out.size() * 2;
        benchmark::DoNotOptimize(iconv(cd, &in, &inleft, &o, &outleft));
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

void ours_to_utf8(benchmark::State& state) {
    std::u16string w = sample16(static_cast<int>(state.range(0)));
    std::vector<char> out(w.size() * 3);
    for (auto _ : state) {
        bool bad = false;
        benchmark::DoNotOptimize(utfhelp::utf16_to_utf8(w.data(), w.size(), out.data(), out.size(), bad));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.size() * 2));
}

void iconv_to_utf8(benchmark::State& state) {
    std::u16string w = sample16(static_cast<int>(state.range(0)));
    std::vector<char> out(w.size() * 3);
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    for (auto _ : state) {
        char* in = reinterpret_cast<char*>(w.data());
        size_t inleft = w.size() * 2;
        char* o = out.data();
        size_t outleft = out.size();
        benchmark::DoNotOptimize(iconv(cd, &in, &inleft, &o, &outleft));
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.size() * 2));
}

// The whole wide-string conversion as callers use it: measure, allocate the body, convert.
void uwstring_from_ustring(benchmark::State& state) {
    ustring s(sample(static_cast<int>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(s.to_wide());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.bytelength());
}

BENCHMARK(ours_to_utf16)->DenseRange(0, 2);
BENCHMARK(iconv_to_utf16)->DenseRange(0, 2);
BENCHMARK(ours_to_utf8)->DenseRange(0, 2);
BENCHMARK(iconv_to_utf8)->DenseRange(0, 2);
BENCHMARK(uwstring_from_ustring)->DenseRange(0, 2);

}  // namespace
