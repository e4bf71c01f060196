// One listing of a datacenter folder through the transport the program uses,
// in a process of its own, so its figures are the listing's alone: the
// entries the restore list gets, wall time, CPU time, and memory at rest and
// at its peak (VmHWM), with what the peak costs an entry.
// Usage: listing_bench ftp HOST PORT USER PASSWORD FOLDER
//        listing_bench sftp HOST PORT USER KEYFILE FOLDER
// Prints: "ENTRIES WALL_S CPU_S REST_KIB PEAK_KIB BYTES_PER_ENTRY".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/logic/datacenter_transport.h"
#include "app/logic/ftp_transport.h"
#include "app/logic/sftp_transport.h"
#include "bench/bench_support.h"

int main(int argc, char** argv) {
  using namespace ridola;
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s ftp|sftp HOST PORT USER PASSWORD|KEYFILE FOLDER\n", argv[0]);
    return 2;
  }
  const std::string protocol = argv[1];
  TNetFTP ftp;
  TNetSftpClient sftp;
  std::unique_ptr<IDatacenterTransport> transport;
  if (protocol == "ftp") {
    ftp.SetHost(argv[2]);
    ftp.SetPort(static_cast<uint16_t>(std::stoi(argv[3])));
    ftp.Username = argv[4];
    ftp.Password = argv[5];
    ftp.Passive = true;
    ftp.SetReadTimeout(120000);
    transport = std::make_unique<TFtpTransport>(ftp);
  } else if (protocol == "sftp") {
    auto s = std::make_unique<TSftpTransport>(sftp);
    s->Options.Host = argv[2];
    s->Options.Port = static_cast<uint16_t>(std::stoi(argv[3]));
    s->Options.Username = argv[4];
    s->Options.PrivateKeyFile = argv[5];
    s->Options.ReadTimeout = 120000;
    transport = std::move(s);
  } else {
    return 2;
  }
  try {
    transport->Connect();
    const long rest = bench::StatusKiB("VmRSS");
    const double cpu = bench::CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    transport->ChangeFolder(argv[6]);
    // Kept to the end, as the restore list keeps them: freeing a million
    // names one by one is no part of the listing.
    const std::vector<TRemoteEntry> listed = ListRestoreFolder(*transport);
    const std::size_t entries = listed.size();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double used = bench::CpuSeconds() - cpu;
    const long peak = bench::StatusKiB("VmHWM");
    std::printf("%zu %.3f %.3f %ld %ld %.0f\n", entries, wall, used, rest, peak,
                entries ? (peak - rest) * 1024.0 / static_cast<double>(entries) : 0.0);
    transport->Close();
    // The process ends with the entries in place; its memory goes back whole.
    std::fflush(stdout);
    std::_Exit(0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "listing failed: %s\n", e.what());
    return 1;
  }
}
