// Base64 encode and decode against OpenSSL's block functions on the same data.
#include "strings/base64.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> sample(size_t n) {
  std::vector<uint8_t> d(n);
  std::mt19937 rng(1);
  for (auto& b : d) b = static_cast<uint8_t>(rng());
  return d;
}

void BM_Encode_Ours(benchmark::State& st) {
  const auto data = sample(static_cast<size_t>(st.range(0)));
  std::string out(base64::encoded_size(data.size()), '\0');
  for (auto _ : st) {
    base64::encode(data.data(), data.size(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

void BM_Encode_OpenSsl(benchmark::State& st) {
  const auto data = sample(static_cast<size_t>(st.range(0)));
  std::string out(base64::encoded_size(data.size()) + 1, '\0');
  for (auto _ : st) {
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                    static_cast<int>(data.size()));
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

std::string encoded(size_t n) {
  const auto data = sample(n);
  std::string s(base64::encoded_size(n), '\0');
  base64::encode(data.data(), data.size(), s.data());
  return s;
}

void BM_Decode_Ours(benchmark::State& st) {
  const std::string text = encoded(static_cast<size_t>(st.range(0)));
  std::vector<uint8_t> out(base64::decoded_size(text.data(), text.size()));
  for (auto _ : st) {
    benchmark::DoNotOptimize(base64::decode(text.data(), text.size(), out.data()));
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

void BM_Decode_OpenSsl(benchmark::State& st) {
  const std::string text = encoded(static_cast<size_t>(st.range(0)));
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  for (auto _ : st) {
    benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(),
                                             reinterpret_cast<const unsigned char*>(text.data()),
                                             static_cast<int>(text.size())));
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

}  // namespace

BENCHMARK(BM_Encode_Ours)->Arg(30)->Arg(1024)->Arg(64 << 10);
BENCHMARK(BM_Encode_OpenSsl)->Arg(30)->Arg(1024)->Arg(64 << 10);
BENCHMARK(BM_Decode_Ours)->Arg(30)->Arg(1024)->Arg(64 << 10);
BENCHMARK(BM_Decode_OpenSsl)->Arg(30)->Arg(1024)->Arg(64 << 10);
