// Downloads with the update HTTP client, never holding the body in memory.
//   http_bench download <url> <file>   one download, figures on stdout
//   http_bench [benchmark options]      Google Benchmark over RIDOLA_BENCH_URL
// bench/http_bench.sh runs it side by side with curl against nginx.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_support.h"
#include "update/http_client.h"
#include "update/receive_stream.h"

namespace {

int64_t Download(const std::string& url, const std::string& path) {
  ridola::TFileReceiveStream stream(path);
  ridola::THttpClient client;
  client.SetReceiveStream(&stream);
  client.URL = url;
  client.Get();
  if (!client.BodyComplete()) throw std::runtime_error("incomplete download");
  return client.ReceivedCount();
}

void BM_HttpDownload(benchmark::State& state) {
  const char* url = std::getenv("RIDOLA_BENCH_URL");
  if (url == nullptr) {
    state.SkipWithError("RIDOLA_BENCH_URL is not set");
    return;
  }
  int64_t bytes = 0;
  for (auto _ : state) bytes += Download(url, "/dev/null");
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_HttpDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const bool download = argc == 4 && std::strcmp(argv[1], "download") == 0;
  return ridola::bench::RunOrBenchmarks(
      download,
      [&] {
        const auto start = std::chrono::steady_clock::now();
        const int64_t bytes = Download(argv[2], argv[3]);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("bytes %lld seconds %.3f MiB/s %.1f cpu %.3f\n", static_cast<long long>(bytes), seconds,
                    bytes / seconds / 1048576.0, ridola::bench::CpuSeconds());
        return 0;
      },
      argc, argv);
}
