// The program's peak memory against hostile peers, each beside the same
// operation against a well-behaved peer in the same run: a listing that never
// ends, an update descriptor and release notes of gigabytes, a chunked body
// with an absurd chunk size, a Content-Length that does not parse, an endless
// reply line, reply and header.
//
// Every case runs in a child process of its own (this program started again
// with "--case"), which reports its resident memory before the operation
// ("at rest") and its peak (VmHWM) after it; the peers run in this process.
// Usage: hostile_peer_memory_bench [ENTRIES]   (files in the well-behaved
// FTP folder, default 1000)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/logic/datacenter.h"
#include "bench/bench_support.h"
#include "net/ftp_client.h"
#include "tests/support/ftp_peer.h"
#include "tests/support/http_peer.h"
#include "tests/support/http_script_server.h"
#include "tests/support/script_server.h"
#include "update/app_update.h"

namespace {

namespace fs = std::filesystem;
using namespace ridola;
using test::HttpScript;
using test::HttpScriptServer;
using test::HttpStep;
using test::ScriptServer;

constexpr int kReadTimeoutMs = 10000;

using ridola::bench::StatusKiB;

// ---- the child: one operation, then "REST_KiB PEAK_KiB MS OUTCOME" -------

std::string FtpLogin(TNetFTP& ftp) {
  ftp.OpenConnection();
  return "logged in";
}

std::string FtpList(TNetFTP& ftp) {
  ftp.OpenConnection();
  return std::to_string(ListFolder(ftp, "/").size()) + " entries";
}

std::string UpdateCheck(const std::string& url) {
  TAppUpdate update;
  update.SetApplicationName("RidolaBackup");
  update.Version = "9.0.1.0";
  update.UpdateFileURL = url;
  update.ReadTimeoutMs = kReadTimeoutMs;
  std::string outcome;
  update.UI.ShowMessage = [&](const std::string& text, TMessageIcon) { outcome = text; };
  update.UI.ShowNotifyBox = [&](TUpdateNotification& box) {
    outcome = "notification, release notes: " +
              (box.Readme.size() > 60 ? std::to_string(box.Readme.size()) + " bytes" : "\"" + box.Readme + "\"");
  };
  update.CheckForUpdate(false);
  return outcome;
}

int RunCase(int argc, char** argv) {
  const std::string op = argv[2];
  std::function<std::string()> work;
  TNetFTP ftp;
  if (op == "ftp-login" || op == "ftp-list") {
    if (argc != 6) return 2;
    ftp.SetHost("127.0.0.1");
    ftp.SetPort(static_cast<uint16_t>(std::stoi(argv[3])));
    ftp.Username = argv[4];
    ftp.Password = argv[5];
    ftp.Passive = true;
    ftp.SetReadTimeout(kReadTimeoutMs);
    ftp.SetConnectTimeout(kReadTimeoutMs);
    work = [&] { return op == "ftp-login" ? FtpLogin(ftp) : FtpList(ftp); };
  } else if (op == "update") {
    if (argc != 4) return 2;
    work = [url = std::string(argv[3])] { return UpdateCheck(url); };
  } else {
    return 2;
  }
  const long rest = StatusKiB("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  std::string outcome;
  try {
    outcome = work();
  } catch (const std::exception& e) {
    outcome = std::string("error: ") + e.what();
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  for (char& c : outcome)
    if (c == '\r' || c == '\n') c = ' ';
  std::printf("%ld %ld %lld %s\n", rest, StatusKiB("VmHWM"), static_cast<long long>(ms), outcome.c_str());
  return 0;
}

// ---- the parent ------------------------------------------------------------

struct Measured {
  long restKiB = -1, peakKiB = -1;
  long long ms = -1;
  std::string outcome;
};

Measured Spawn(const std::vector<std::string>& arguments) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> argv;
    std::string self = "/proc/self/exe", flag = "--case";
    argv.push_back(self.data());
    argv.push_back(flag.data());
    std::vector<std::string> copy = arguments;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Measured m;
  char outcome[4096] = {};
  if (std::sscanf(text.c_str(), "%ld %ld %lld %4095[^\n]", &m.restKiB, &m.peakKiB, &m.ms, outcome) < 3) {
    m.outcome = "child failed: status " + std::to_string(status) + " " + text;
  } else {
    m.outcome = outcome;
  }
  return m;
}

struct Case {
  std::string name;
  std::string baseline;  // the well-behaved case of the same operation; empty: this is one
  // Starts the peer (kept alive until the child ends) and gives the child's arguments.
  std::function<std::vector<std::string>(std::shared_ptr<void>& peer)> start;
};

std::string FtpLoginScript() {
  return "> 220 ready\n< USER u\n> 331 password please\n< PASS p\n> 230 in\n< FEAT\n> 500 unknown\n"
         "< TYPE A\n> 200 ok\n< SYST\n> 215 UNIX Type: L8\n< TYPE A\n> 200 ok\n";
}

// A listing of `count` lines as the server's folder of backups would give
// them, or of lines of `line`.
std::string ListingScript(const std::string& count, const std::string& line =
                                                        "-rw-r--r--   1 ridola   ridola   2147483648 Dec 13 07:35 "
                                                        "RIDOLA_{n}_Monday.BAK") {
  return FtpLoginScript() +
         "< CWD /\n> 250 ok\n< PASV\n> 227 Entering Passive Mode ({pasv1})\n< LIST\n"
         "> 150 here\n@1 >repeat " +
         count + " " + line + "\n@1 close\n> 226 done\n";
}

// What the scripted FTP server of the case running found amiss.
std::function<std::string()> scriptErrors;

std::vector<std::string> Scripted(std::shared_ptr<void>& peer, const std::string& op, const std::string& script) {
  auto server = std::make_shared<ScriptServer>(script, std::chrono::milliseconds(60000));
  peer = server;
  scriptErrors = [server] { return server->Errors(); };
  return {op, std::to_string(server->Port()), "u", "p"};
}

// An update server that answers the descriptor's request with `head`, then
// `endless` over and over until the client goes away.
std::function<std::vector<std::string>(std::shared_ptr<void>&)> Hostile(std::string head, std::string endless) {
  return [head, endless](std::shared_ptr<void>& peer) -> std::vector<std::string> {
    auto server = std::make_shared<HttpScriptServer>(
        std::vector<HttpScript>{{HttpStep::ReadRequest(), HttpStep::Reply(head), HttpStep::Endless(endless)}});
    peer = server;
    return {"update", server->Url("/Updates.txt")};
  };
}

std::string Repeated(const std::string& unit, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += unit;
  return out;
}

const std::string kDescriptorHead = "[RidolaBackup]\r\nVersion=9.1\r\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--case") == 0) return RunCase(argc, argv);
  const int entries = argc > 1 ? std::stoi(argv[1]) : 1000;

  const std::string work = bench::TempFolder("ridola-memory-").string();
  fs::create_directories(work + "/site");
  fs::create_directories(work + "/tmp");
  ::setenv("TMPDIR", (work + "/tmp").c_str(), 1);
  std::ofstream(work + "/site/notes.txt", std::ios::binary) << Repeated("- sneller en zuiniger\r\n", 8192);

  const std::string endlessLines =
      Repeated(";;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;\r\n", 65536);
  const std::vector<Case> cases = {
      {"FTP login, pyftpdlib", "",
       [](std::shared_ptr<void>& peer) -> std::vector<std::string> {
         auto server = std::make_shared<test::FtpPeer>();
         peer = server;
         return {"ftp-login", std::to_string(server->Port()), test::FtpPeer::User(), test::FtpPeer::Password()};
       }},
      {"FTP login, endless reply line", "FTP login, pyftpdlib",
       [](std::shared_ptr<void>& peer) { return Scripted(peer, "ftp-login", ">fill forever x\n"); }},
      {"FTP login, reply without end", "FTP login, pyftpdlib",
       [](std::shared_ptr<void>& peer) {
         return Scripted(peer, "ftp-login", "> 220-welcome\n>repeat forever  and welcome again {n}\n");
       }},
      {"FTP listing, pyftpdlib", "",
       [entries](std::shared_ptr<void>& peer) -> std::vector<std::string> {
         test::FtpPeerOptions options;
         options.classicListing = true;
         auto server = std::make_shared<test::FtpPeer>(options);
         for (int i = 0; i < entries; ++i) server->WriteFile("RIDOLA_" + std::to_string(i) + "_maandag.BAK", "x");
         peer = server;
         return {"ftp-list", std::to_string(server->Port()), test::FtpPeer::User(), test::FtpPeer::Password()};
       }},
      {"FTP listing, 1,000,000 entries", "FTP listing, pyftpdlib",
       [](std::shared_ptr<void>& peer) { return Scripted(peer, "ftp-list", ListingScript("1000000")); }},
      {"FTP listing that never ends", "FTP listing, pyftpdlib",
       [](std::shared_ptr<void>& peer) { return Scripted(peer, "ftp-list", ListingScript("forever")); }},
      // Within the listing's limits of 128 MiB and 2,097,152 lines: the most
      // lines, each as short as a parser takes; and 128 MiB of empty lines.
      {"FTP listing of 2,097,152 short lines", "FTP listing, pyftpdlib",
       [](std::shared_ptr<void>& peer) {
         return Scripted(peer, "ftp-list", ListingScript("2097152", "-rw-r--r-- 1 a a 1 Dec 13 07:35 {n}"));
       }},
      {"FTP listing of 128 MiB of empty lines", "FTP listing, pyftpdlib",
       [](std::shared_ptr<void>& peer) { return Scripted(peer, "ftp-list", ListingScript("67000000", "")); }},
      {"update check, http.server", "",
       [work](std::shared_ptr<void>& peer) -> std::vector<std::string> {
         auto server = std::make_shared<test::HttpPeer>(test::HttpPeer::PythonHttpServer, work + "/site");
         std::ofstream(work + "/site/Updates.txt", std::ios::binary)
             << kDescriptorHead << "ReadmeFileURL=" << server->Url("/notes.txt") << "\r\n";
         peer = server;
         return {"update", server->Url("/Updates.txt")};
       }},
      {"descriptor of gigabytes (Content-Length 4 GiB)", "update check, http.server",
       Hostile("HTTP/1.0 200 OK\r\nContent-Length: 4294967296\r\n\r\n" + kDescriptorHead, endlessLines)},
      {"descriptor of gigabytes (no length, to the close)", "update check, http.server",
       Hostile("HTTP/1.0 200 OK\r\n\r\n" + kDescriptorHead, endlessLines)},
      {"release notes of gigabytes", "update check, http.server",
       [&](std::shared_ptr<void>& peer) {
         // The descriptor is well-behaved and names the notes on a server of their own.
         auto notes = std::make_shared<HttpScriptServer>(std::vector<HttpScript>{
             {HttpStep::ReadRequest(), HttpStep::Reply("HTTP/1.0 200 OK\r\nContent-Length: 4294967296\r\n\r\n"),
              HttpStep::Endless(Repeated("Nieuw: alles.\r\n", 65536))}});
         auto descriptor = std::make_shared<HttpScriptServer>(
             std::vector<HttpScript>{{HttpStep::ReadRequest(),
                                      HttpStep::Reply("HTTP/1.0 200 OK\r\n\r\n" + kDescriptorHead +
                                                      "ReadmeFileURL=" + notes->Url("/notes.txt") + "\r\n"),
                                      HttpStep::Hangup()}});
         peer = std::make_shared<std::pair<std::shared_ptr<HttpScriptServer>, std::shared_ptr<HttpScriptServer>>>(
             notes, descriptor);
         return std::vector<std::string>{"update", descriptor->Url("/Updates.txt")};
       }},
      {"chunk size beyond 63 bits", "update check, http.server",
       Hostile("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\n" + kDescriptorHead,
               endlessLines)},
      {"Content-Length that does not parse", "update check, http.server",
       Hostile("HTTP/1.0 200 OK\r\nContent-Length: 12 monkeys\r\n\r\n" + kDescriptorHead, endlessLines)},
      {"endless header line", "update check, http.server",
       Hostile("HTTP/1.0 200 OK\r\nX-Padding: ", std::string(65536, 'x'))},
      {"header without end", "update check, http.server",
       Hostile("HTTP/1.0 200 OK\r\n", Repeated("X-Padding: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\r\n", 65536))},
  };

  std::printf("| case | outcome | time | at rest | peak | peak over rest | over the well-behaved peer's |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  std::vector<std::pair<std::string, Measured>> done;
  for (const Case& c : cases) {
    std::shared_ptr<void> peer;
    const std::vector<std::string> arguments = c.start(peer);
    const Measured m = Spawn(arguments);
    if (scriptErrors && !scriptErrors().empty())
      std::fprintf(stderr, "%s: %s\n", c.name.c_str(), scriptErrors().c_str());
    scriptErrors = nullptr;
    peer.reset();
    const double over = (m.peakKiB - m.restKiB) / 1024.0;
    std::string against = "";
    for (const auto& [name, base] : done) {
      if (name == c.baseline) {
        const double baseOver = (base.peakKiB - base.restKiB) / 1024.0;
        char text[64];
        std::snprintf(text, sizeof text, "%+.1f MiB (%.1fx)", over - baseOver, baseOver > 0 ? over / baseOver : 0.0);
        against = text;
      }
    }
    std::printf("| %s | %s | %.2f s | %.1f MiB | %.1f MiB | %+.1f MiB | %s |\n", c.name.c_str(), m.outcome.c_str(),
                m.ms / 1000.0, m.restKiB / 1024.0, m.peakKiB / 1024.0, over, against.c_str());
    std::fflush(stdout);
    done.emplace_back(c.name, m);
  }
  fs::remove_all(work);
  return 0;
}
