// Standard base64 of the codec next to the linked crypto library's block coder, both ways, on
// 1 MiB and 64 MiB of random bytes (a library file's upload is its base64).
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "lib/codec/codec.h"

namespace {

using tessel::lib::codec::Base64Decode;
using tessel::lib::codec::Base64Encode;

// The generator's seed is fixed, so a given size yields the same bytes on each run, and the small
// input equals the start of the large one.
std::string Bytes(size_t n) {
  std::mt19937_64 rng(7);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// An argument of 1 picks 1 MiB and any other value 64 MiB. Both buffers are built on the first
// call, which the benchmarks make before their timed loops.
const std::string& Input(int64_t mib) {
  static const std::string small = Bytes(size_t{1} << 20), large = Bytes(size_t{64} << 20);
  return mib == 1 ? small : large;
}

const std::string& Encoded(int64_t mib) {
  // Both decoders read this one text, made by the codec's own encoder.
  static const std::string small = Base64Encode(Input(1)), large = Base64Encode(Input(64));
  return mib == 1 ? small : large;
}

void BM_CodecEncode(benchmark::State& state) {
  const std::string& in = Input(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(Base64Encode(in));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_LibraryEncode(benchmark::State& state) {
  const std::string& in = Input(state.range(0));
  for (auto _ : state) {
    // Each started group of 3 bytes becomes 4 characters, and the coder adds a NUL: 1048576 bytes
    // need 1398104 + 1.
    std::string out((in.size() + 2) / 3 * 4 + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    // The returned length leaves out the NUL, so this drops it.
    out.resize(static_cast<size_t>(n));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_CodecDecode(benchmark::State& state) {
  const std::string& in = Encoded(state.range(0));
  std::string out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Base64Decode(in, out));
    benchmark::DoNotOptimize(out);
  }
  // Decoding speed counts base64 characters read, not bytes produced.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_LibraryDecode(benchmark::State& state) {
  const std::string& in = Encoded(state.range(0));
  for (auto _ : state) {
    std::string out(in.size() / 4 * 3, '\0');
    // Lengths are passed as int; the 64 MiB input's 89478488 characters fit.
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    // The block coder counts the padding's zero bytes too.
    size_t pad = 0;
    while (pad < 2 && pad < in.size() && in[in.size() - 1 - pad] == '=') ++pad;
    // For 1 MiB the text ends in two '=', so n is 1048578 and 1048576 bytes remain.
    out.resize(static_cast<size_t>(n) - pad);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

BENCHMARK(BM_CodecEncode)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryEncode)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecDecode)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryDecode)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
