// Throughput of the checksums and digests against zlib's crc32 and OpenSSL's
// libcrypto in the same run, over a buffer of random bytes larger than the
// caches (RIDOLA_BENCH_MIB, default 256) fed in 1 MiB pieces as a transfer
// hands them over. CRC-32 and SHA-1 run once per code path the processor
// has (the argument is the HashAcceleration level); the label names the path.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "common/hashes.h"

namespace {

constexpr std::size_t kPiece = 1 << 20;

const std::vector<unsigned char>& Data() {
  static const std::vector<unsigned char> data = [] {
    const char* mib = std::getenv("RIDOLA_BENCH_MIB");
    std::vector<unsigned char> bytes((mib && *mib ? std::strtoul(mib, nullptr, 10) : 256) << 20);
    std::mt19937_64 random(14);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const uint64_t r = random();
      std::copy_n(reinterpret_cast<const unsigned char*>(&r), 8, bytes.data() + i);
    }
    return bytes;
  }();
  return data;
}

// Runs `feed` over the whole buffer in pieces once per iteration; `finish`
// ends the message.
template <typename Feed, typename Finish>
void OverData(benchmark::State& state, Feed&& feed, Finish&& finish) {
  const std::vector<unsigned char>& data = Data();
  for (auto _ : state) {
    for (std::size_t at = 0; at < data.size(); at += kPiece) feed(data.data() + at, std::min(kPiece, data.size() - at));
    finish();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

// Sets the code path from the argument; false (and the benchmark skipped)
// when the processor lacks it.
bool UseLevel(benchmark::State& state) {
  const auto level = static_cast<ridola::HashAcceleration>(state.range(0));
  if (ridola::LimitHashAcceleration(level) != level) {
    state.SkipWithError("this processor lacks the instructions");
    return false;
  }
  return true;
}

void BM_Crc32(benchmark::State& state) {
  if (!UseLevel(state)) return;
  state.SetLabel(ridola::Crc32::Engine());
  ridola::Crc32 crc;
  OverData(
      state, [&](const unsigned char* p, std::size_t n) { crc.Update(p, n); },
      [&] { benchmark::DoNotOptimize(crc.Value()); });
}

template <typename Hash>
void BM_Digest(benchmark::State& state) {
  Hash hash;
  OverData(
      state, [&](const unsigned char* p, std::size_t n) { hash.Update(p, n); },
      [&] { benchmark::DoNotOptimize(hash.Finish()); });
}

void BM_Sha1(benchmark::State& state) {
  if (!UseLevel(state)) return;
  state.SetLabel(ridola::Sha1::Engine());
  BM_Digest<ridola::Sha1>(state);
}

void BM_ZlibCrc32(benchmark::State& state) {
  state.SetLabel(zlibVersion());
  uLong crc = crc32(0, nullptr, 0);
  OverData(
      state, [&](const unsigned char* p, std::size_t n) { crc = crc32_z(crc, p, n); },
      [&] {
        benchmark::DoNotOptimize(crc);
        crc = crc32(0, nullptr, 0);
      });
}

void BM_OpenSsl(benchmark::State& state, const EVP_MD* md) {
  state.SetLabel(OpenSSL_version(OPENSSL_VERSION));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestInit_ex(ctx, md, nullptr);
  OverData(
      state, [&](const unsigned char* p, std::size_t n) { EVP_DigestUpdate(ctx, p, n); },
      [&] {
        EVP_DigestFinal_ex(ctx, digest, &length);
        benchmark::DoNotOptimize(digest);
        EVP_DigestInit_ex(ctx, md, nullptr);
      });
  EVP_MD_CTX_free(ctx);
}

void BM_OpenSslMd5(benchmark::State& state) { BM_OpenSsl(state, EVP_md5()); }
void BM_OpenSslSha1(benchmark::State& state) { BM_OpenSsl(state, EVP_sha1()); }

using ridola::HashAcceleration;
constexpr int64_t kPortable = static_cast<int64_t>(HashAcceleration::kPortable);
constexpr int64_t k128 = static_cast<int64_t>(HashAcceleration::k128);
constexpr int64_t k512 = static_cast<int64_t>(HashAcceleration::k512);

BENCHMARK(BM_Crc32)->DenseRange(kPortable, k512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Digest<ridola::Md4>)->Name("BM_Md4")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Digest<ridola::Md5>)->Name("BM_Md5")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslMd5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha1)->Arg(kPortable)->Arg(k128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslSha1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
