// One encode of a backup file by the seal library, as the delivery will run
// it: the wall and CPU time, the memory at rest and at its peak, the sizes.
// bench/seal_bench.sh runs it beside `zstd | age` on the same file.
//
// Usage: seal_bench IN OUT geen|snel|sterk [age1… recipient]
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/bench_support.h"
#include "seal/sealed_file.h"

int main(int argc, char** argv) {
  using namespace ridola;
  if (argc < 4) {
    std::fprintf(stderr, "usage: seal_bench IN OUT geen|snel|sterk [age1…]\n");
    return 2;
  }
  return bench::RunOrBenchmarks(
      true,
      [&] {
        TSealOptions options;
        const std::string level = argv[3];
        options.compressie = level == "geen"    ? TCompressie::kGeen
                             : level == "sterk" ? TCompressie::kSterk
                                                : TCompressie::kSnel;
        if (argc > 4) {
          options.versleuteling = TVersleuteling::kSleutel;
          options.recipients = {argv[4]};
        }
        const long restKiB = bench::StatusKiB("VmRSS");
        const double cpuBefore = bench::CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const TSealResult result = SealFile(argv[1], argv[2], options);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // wall cpu rest_kib peak_kib in out
        std::printf("%.3f %.3f %ld %ld %lld %lld\n", wall, bench::CpuSeconds() - cpuBefore, restKiB,
                    bench::StatusKiB("VmHWM"), static_cast<long long>(result.plainSize),
                    static_cast<long long>(result.encodedSize));
        return 0;
      },
      argc, argv);
}
