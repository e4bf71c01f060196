// FTP client figures.
//   ftp_bench                         listing parse timings (Google Benchmark)
//   ftp_bench up|down HOST PORT USER PASSWORD LOCAL REMOTE [tls]
//                                     one binary transfer, for timing against curl;
//                                     with "tls" over explicit TLS (trusting the
//                                     system's store, or SSL_CERT_FILE)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_support.h"
#include "net/ftp_client.h"
#include "net/ftp_list.h"

namespace {

using namespace ridola;

TNetListingLines UnixListing(int64_t count) {
  TNetListingLines lines{"total " + std::to_string(count)};
  for (int64_t i = 0; i < count; ++i) {
    lines.push_back("-rw-r--r--   1 ftp      ftp      " + std::to_string(1000000 + i) + " Jan 05  2011 RIDOLA_" +
                    std::to_string(i) + "_maandag.BAK");
  }
  return lines;
}

void BM_ParseUnixListing(benchmark::State& state) {
  const TNetListingLines lines = UnixListing(state.range(0));
  for (auto _ : state) {
    TNetFTPListItems items;
    std::string format;
    TNetFTPRegParseList::Instance().DetectAndParse(lines, items, true, "UNIX Type: L8", format);
    benchmark::DoNotOptimize(items.Count());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseUnixListing)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

int Transfer(int argc, char** argv) {
  const bool up = std::strcmp(argv[1], "up") == 0;
  TNetFTP ftp;
  if (argc == 9) ftp.SetUseTLS(utUseRequireTLS);
  ftp.SetHost(argv[2]);
  ftp.SetPort(static_cast<uint16_t>(std::stoi(argv[3])));
  ftp.Username = argv[4];
  ftp.Password = argv[5];
  ftp.Passive = true;
  const auto start = std::chrono::steady_clock::now();
  ftp.OpenConnection();
  ftp.SetTransferType(ftBinary);
  // The login's own time is the server's (pure-ftpd takes seconds to check
  // a password on a busy machine); the transfer is timed on its own too.
  const auto transferStart = std::chrono::steady_clock::now();
  if (up)
    ftp.UploadFile(argv[6], argv[7], false);
  else
    ftp.DownloadFile(argv[7], argv[6], true, false);
  const auto transferEnd = std::chrono::steady_clock::now();
  ftp.CloseConnection();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double transfer = std::chrono::duration<double>(transferEnd - transferStart).count();
  std::printf("%s %.3f s transfer %.3f s\n", argv[1], seconds, transfer);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool tls = argc == 9 && std::strcmp(argv[8], "tls") == 0;
  const bool transfer = (argc == 8 || tls) && (std::strcmp(argv[1], "up") == 0 || std::strcmp(argv[1], "down") == 0);
  return ridola::bench::RunOrBenchmarks(
      transfer, [&] { return Transfer(argc, argv); }, argc, argv);
}
