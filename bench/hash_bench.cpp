// Throughput of the checksums and digests over a file, read in 1 MiB pieces
// as the update download verifies one. The file is RIDOLA_BENCH_FILE (the
// script makes a 1 GiB one and times the system's tools on it in the same
// run); without it, a 64 MiB buffer in memory is used.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/hashes.h"

namespace {

constexpr std::size_t kPiece = 1 << 20;

template <typename Feed>
void ForEachPiece(benchmark::State& state, Feed&& feed) {
  const char* file = std::getenv("RIDOLA_BENCH_FILE");
  std::vector<char> piece(kPiece);
  int64_t total = 0;
  if (file && *file) {
    for (auto _ : state) {
      const int fd = ::open(file, O_RDONLY);
      if (fd < 0) {
        state.SkipWithError("cannot open RIDOLA_BENCH_FILE");
        return;
      }
      ssize_t n;
      while ((n = ::read(fd, piece.data(), piece.size())) > 0) {
        feed(piece.data(), static_cast<std::size_t>(n));
        total += n;
      }
      ::close(fd);
    }
  } else {
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 131 + (i >> 9));
    for (auto _ : state) {
      for (int i = 0; i < 64; ++i) feed(piece.data(), piece.size());
      total += 64 * static_cast<int64_t>(piece.size());
    }
  }
  state.SetBytesProcessed(total);
}

void BM_Crc32(benchmark::State& state) {
  ridola::Crc32 crc;
  ForEachPiece(state, [&](const char* p, std::size_t n) { crc.Update(p, n); });
  benchmark::DoNotOptimize(crc.Value());
}

template <typename Hash>
void BM_Digest(benchmark::State& state) {
  Hash hash;
  ForEachPiece(state, [&](const char* p, std::size_t n) { hash.Update(p, n); });
  benchmark::DoNotOptimize(hash.Finish());
}

BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Digest<ridola::Md4>)->Name("BM_Md4")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Digest<ridola::Md5>)->Name("BM_Md5")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Digest<ridola::Sha1>)->Name("BM_Sha1")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
