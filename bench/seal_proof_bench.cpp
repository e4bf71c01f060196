// What the delivery's proof of a sealed copy costs: the encode alone
// (SealFile), the check that opens the written copy again without writing
// (CheckSealedFile), and both as the delivery runs them (SealAndProve, with
// its own key for copies to public keys), on the same file, per choice.
//
// Usage: seal_proof_bench IN OUT_FOLDER [rounds]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/logic/sealed_copy.h"
#include "bench/bench_support.h"

namespace {

struct Timed {
  double wall = 0;
  double cpu = 0;
};

template <typename F>
Timed Time(F&& work) {
  const double cpuBefore = ridola::bench::CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  work();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          ridola::bench::CpuSeconds() - cpuBefore};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ridola;
  if (argc < 3) {
    std::fprintf(stderr, "usage: seal_proof_bench IN OUT_FOLDER [rounds]\n");
    return 2;
  }
  return bench::RunOrBenchmarks(
      true,
      [&] {
        const std::string in = argv[1];
        const std::string out = std::string(argv[2]) + "/" + std::filesystem::path(in).filename().string();
        const int rounds = argc > 3 ? std::stoi(argv[3]) : 3;
        const TAgeKeyPair pair = GenerateAgeKeyPair();
        struct Choice {
          const char* name;
          TCompressie compressie;
          TVersleuteling versleuteling;
        };
        const Choice choices[] = {
            {"snel+sleutel", TCompressie::kSnel, TVersleuteling::kSleutel},
            {"sterk+sleutel", TCompressie::kSterk, TVersleuteling::kSleutel},
            {"snel", TCompressie::kSnel, TVersleuteling::kGeen},
            {"geen+wachtwoordzin", TCompressie::kGeen, TVersleuteling::kWachtwoordzin},
        };
        std::printf("%-19s %5s %8s %8s %8s %8s %10s %10s %9s %9s\n", "choice", "round", "enc_s", "enc_cpu", "check_s",
                    "chk_cpu", "check/enc", "cpu ratio", "both_s", "MiB/s");
        for (const Choice& choice : choices) {
          for (int round = 1; round <= rounds; ++round) {
            TSealOptions options;
            options.compressie = choice.compressie;
            options.versleuteling = choice.versleuteling;
            options.recipients = {pair.recipient};
            options.passphrase = "zeven zeeen over de bergen";
            TAgeKeys keys;
            if (choice.versleuteling == TVersleuteling::kSleutel) keys.identities = {pair.identity};
            if (choice.versleuteling == TVersleuteling::kWachtwoordzin) keys.passphrase = options.passphrase;
            const std::string sealed = SealedFileName(out, options);
            TSealResult made;
            const Timed enc = Time([&] { made = SealFile(in, sealed, options); });
            TSealResult checked;
            const Timed check = Time([&] { checked = CheckSealedFile(sealed, keys); });
            if (checked.plainSha256 != made.plainSha256) throw std::runtime_error("check differs");
            std::filesystem::remove(sealed);
            const Timed both = Time([&] { SealAndProve(in, sealed, options); });
            std::filesystem::remove(sealed);
            std::printf("%-19s %5d %8.2f %8.2f %8.2f %8.2f %10.2f %10.2f %9.2f %9.0f\n", choice.name, round, enc.wall,
                        enc.cpu, check.wall, check.cpu, check.wall / enc.wall, check.cpu / enc.cpu, both.wall,
                        made.plainSize / 1048576.0 / both.wall);
          }
        }
        return 0;
      },
      argc, argv);
}
