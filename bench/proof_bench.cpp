// What proving a delivered copy costs, against pyftpdlib on loopback, in one
// run and in turns per round:
//   plain upload      STOR straight from the page cache (sendfile)
//   hashed upload     the delivery's upload: read, hash, send; size check only
//   plain download    RETR of the copy into memory that is thrown away
//   read-back         the delivery with the copy downloaded again and hashed
//   server hash       the delivery with the server's XSHA1 (Python's hashlib)
//   cut 3x / uncut    the hashed upload through a proxy that resets the data
//                     connection after each quarter of the file, against the
//                     same upload through the proxy uncut: bytes sent, time
// Usage: proof_bench FILE [ROUNDS]   (the server's folder lies under TMPDIR)

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "app/logic/datacenter.h"
#include "app/logic/verified_upload.h"
#include "bench/bench_support.h"
#include "net/net_stream.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/ftp_peer.h"

namespace {

using namespace ridola;
namespace fs = std::filesystem;

using bench::CpuSeconds;

struct Measure {
  double wall = 0, cpu = 0;
};

Measure Timed(const std::function<void()>& work) {
  const double cpu = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  work();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), CpuSeconds() - cpu};
}

// Bytes the client handed to data connections for sending.
struct SentCounter {
  std::int64_t total = 0, current = 0;
  void Attach(TNetFTP& ftp) {
    ftp.OnWork = [this](TNetComponent*, TWorkMode mode, std::int64_t count) {
      if (mode == wmWrite) current = count;
    };
    ftp.OnWorkEnd = [this](TNetComponent*, TWorkMode mode) {
      if (mode == wmWrite) total += current;
      current = 0;
    };
  }
};

class Discard : public TNetStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  void Write(const void*, int64_t count) override { size_ += count; }
  int64_t Position() const override { return size_; }
  void SetPosition(int64_t) override {}
  int64_t Size() const override { return size_; }
  void SetSize(int64_t) override {}

 private:
  int64_t size_ = 0;
};

void Connect(TNetFTP& ftp, std::uint16_t port) {
  CloseQuietly(ftp);
  ftp.SetHost("127.0.0.1");
  ftp.SetPort(port);
  ftp.Username = test::FtpPeer::User();
  ftp.Password = test::FtpPeer::Password();
  ftp.Passive = true;
  ftp.SetReadTimeout(60000);
  ftp.OpenConnection();
  ftp.ChangeDirectory("/");
  ftp.SetTransferType(ftBinary);
}

class Link : public IUploadLink {
 public:
  Link(TNetFTP& ftp, std::uint16_t port, std::function<void()> onPause = {})
      : ftp_(ftp), port_(port), onPause_(std::move(onPause)) {}
  void Reconnect() override { Connect(ftp_, port_); }
  bool Pause(int) override {  // the bench never closes: attempts go on
    if (onPause_) onPause_();
    return true;
  }
  void AttemptFailed(int, int, const std::string&, int) override {}
  void AttemptResumes(int, int, std::int64_t) override {}
  void RestartRefused() override {}

 private:
  TNetFTP& ftp_;
  std::uint16_t port_;
  std::function<void()> onPause_;
};

void Report(const char* name, const Measure& m, double mib) {
  std::printf("%-16s %7.2f s %8.0f MiB/s  cpu %5.2f s\n", name, m.wall, mib / m.wall, m.cpu);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string file = argv[1];
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  const std::int64_t size = static_cast<std::int64_t>(fs::file_size(file));
  const double mib = size / 1048576.0;
  const std::string remote = "RIDOLA_1234_maandag.BAK";
  test::FtpPeer plain({.pollSeconds = 0.02});
  test::FtpPeer hashing({.hashCommands = {"XSHA1"}, .pollSeconds = 0.02});
  std::printf("file %.0f MiB, %d rounds\n", mib, rounds);
  for (int round = 1; round <= rounds; ++round) {
    std::printf("round %d\n", round);
    TNetFTP ftp;
    Connect(ftp, plain.Port());
    Report("plain upload", Timed([&] { ftp.UploadFile(file, remote, false); }), mib);
    Link link(ftp, plain.Port());
    TUploadPolicy sizeOnly;
    sizeOnly.readBackDownload = false;
    Report("hashed upload", Timed([&] { UploadVerified(ftp, link, file, remote, sizeOnly); }), mib);
    Report("plain download", Timed([&] {
             Discard sink;
             ftp.DownloadStream(remote, sink);
             if (sink.Size() != size) throw std::runtime_error("short download");
           }),
           mib);
    Report("read-back", Timed([&] { UploadVerified(ftp, link, file, remote, TUploadPolicy{}); }), mib);
    CloseQuietly(ftp);

    Connect(ftp, hashing.Port());
    Link hashLink(ftp, hashing.Port());
    Report("server hash", Timed([&] {
             if (UploadVerified(ftp, hashLink, file, remote, TUploadPolicy{}).method != TProofMethod::kServerHash)
               throw std::runtime_error("no server hash");
           }),
           mib);
    CloseQuietly(ftp);

    for (const bool cut : {false, true}) {
      using test::Fault;
      test::FaultProxy proxy(plain.Port(), {}, {.ftp = true});
      int cuts = cut ? 3 : 0;
      auto plan = [&] {
        proxy.SetDataPlan(cuts-- > 0 ? test::FaultPlan{.toServer = {Fault::Kind::Reset, std::uint64_t(size / 4)}}
                                     : test::FaultPlan{});
      };
      plan();
      TNetFTP through;
      SentCounter sent;
      sent.Attach(through);
      Connect(through, proxy.Port());
      Link proxyLink(through, proxy.Port(), plan);
      TUploadProof proof;
      const Measure m = Timed([&] { proof = UploadVerified(through, proxyLink, file, remote, sizeOnly); });
      CloseQuietly(through);
      std::printf("%-16s %7.2f s %8.0f MiB/s  sent %lld bytes (%+.2f %%), %d attempts, %d faults\n",
                  cut ? "cut 3x" : "uncut (proxy)", m.wall, mib / m.wall, static_cast<long long>(sent.total),
                  100.0 * (sent.total - size) / size, proof.attempts, proxy.Faults());
    }
  }
  return 0;
}
