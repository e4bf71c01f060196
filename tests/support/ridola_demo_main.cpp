// The whole cycle on one machine, for a newcomer (scripts/run.sh): starts the
// servers the program talks to on 127.0.0.1 at free ports (the SQL Server
// stand-in, pyftpdlib, an aiosmtpd mail sink and an update server offering a
// newer version), prepares a program folder whose settings point at them,
// runs the program there, and stops the servers once no program runs from
// the folder any more (an update ends the program and starts the new one).
//   ridola_demo WORK PROGRAM UPDATER RELEASE_ARCHIVE NEXT_VERSION
// WORK is emptied and filled with program/ (the program folder), ftp/ (the
// datacenter's folder), mail/ (the mails received) and www/ (the update site).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "common/hashes.h"
#include "tests/support/ftp_peer.h"
#include "tests/support/http_peer.h"
#include "tests/support/smtp_peer.h"
#include "tests/support/tar_gz_writer.h"
#include "tests/support/tds_standin_launcher.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace ridola;

volatile sig_atomic_t gStop = 0;
extern "C" void OnStop(int) { gStop = 1; }

constexpr const char* kKosId = "1234";

// The settings file a new installation would have once the operator filled
// in the four tabs: the database, the datacenter, the mail server, the vault.
std::string Settings(const std::string& program, const SqlServerStandin& sql, const test::FtpPeer& ftp,
                     const test::SmtpPeer& smtp) {
  const TdsStandinOptions& o = sql.Options();
  auto text = [](const std::string& name, const std::string& value) {
    return value.empty() ? "    <" + name + "/>\r\n" : "    <" + name + ">" + value + "</" + name + ">\r\n";
  };
  return "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<Configuration>\r\n  <Hoofdscherm>\r\n" +
         text("FormVersion", "0") + text("xLoginServer_Text", sql.DataSource()) + text("xLoginSQL_Text", o.user) +
         text("xPaswoordSQL_Text", o.password) + text("SMTPInlognaam_Text", "") + text("SMTPPaswoord_Text", "") +
         text("SMTPServer_Text", "127.0.0.1:" + std::to_string(smtp.Port())) +
         text("SMTPPostmaster_Text", "backup@klant.example") + text("SMTPInloggen_Checked", "FALSE") +
         text("AutoBackup_Checked", "FALSE") + text("P_KOSID_Text", kKosId) +
         text("DataCenterInlognaam_Text", test::FtpPeer::User()) +
         text("DataCenterPaswoord_Text", test::FtpPeer::Password()) + text("Ontvangers_Text", "beheer@klant.example") +
         text("OntvangerBCC_Text", "") + text("DataCenterFTP_Text", "127.0.0.1:" + std::to_string(ftp.Port())) +
         text("FTPDir_Text", "/") + text("BackupMap_Text", program + "Export") + text("Overschrijven_Checked", "TRUE") +
         text("BestemmingsMap_Text", program + "Kluis") + text("ActiesNa_ItemIndex", "1") +
         text("PASSIVE_Checked", "TRUE") + text("VerwijderNaFtp_Checked", "FALSE") + text("ActiesNa_Align", "alNone") +
         text("Dagen_Value", "1") + text("P_DATABASE_Text", o.databases.front()) +
         "  </Hoofdscherm>\r\n</Configuration>\r\n";
}

// The update site: the descriptor, the release archive of the next version
// and its notes.
void PublishRelease(const std::string& www, const std::string& base, const std::string& release,
                    const std::string& version) {
  const std::string archive = "RidolaBackup-" + version + ".tar.gz";
  fs::copy_file(release, www + archive);
  std::ofstream(www + "RidolaBackup-" + version + ".txt")
      << "Versie " << version << "\r\n\r\nDe versie van deze demonstratie: alleen het versienummer is nieuw.\r\n";
  fs::create_directories(www + "liveupdate/RidolaBackup");
  std::ofstream(www + "liveupdate/RidolaBackup/Updates.txt")
      << "[RidolaBackup]\r\nVersion=" << version << "\r\nDownloadFileURL=" << base << "/" << archive
      << "\r\nReadmeFileURL=" << base << "/RidolaBackup-" << version
      << ".txt\r\nSHA1Hash=" << ToHex(Sha1::Of(test::ReadFile(www + archive))) << "\r\n";
  std::ofstream(www + "index.html") << "<html><body><h1>Kovat Ridola Backup Online</h1>"
                                       "<p>Update site of the demonstration.</p></body></html>\n";
}

pid_t Start(const std::string& program) {
  // A group of its own: Ctrl+C in the terminal reaches us, and we end the
  // program with SIGTERM, which closes it as at log-out (settings saved).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  const int rc = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  return rc == 0 ? pid : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: ridola_demo WORK PROGRAM UPDATER RELEASE_ARCHIVE NEXT_VERSION\n");
    return 2;
  }
  const std::string work = fs::absolute(argv[1]).string() + "/";
  const std::string program = work + "program/", ftpRoot = work + "ftp", mail = work + "mail", www = work + "www/",
                    data = work + "sqlserver/";
  fs::remove_all(work);
  for (const std::string& f : {program, ftpRoot, mail, www, data}) fs::create_directories(f);
  fs::copy_file(argv[2], program + "RidolaBackup");
  fs::copy_file(argv[3], program + "RidolaUpdater");
  std::ofstream(program + "VERSION") << RIDOLA_PROJECT_VERSION << "\n";

  struct sigaction stop {};
  stop.sa_handler = OnStop;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);

  // The Python servers take a moment each to start: all at once.
  auto ftpStart = std::async(std::launch::async, [&] {
    test::FtpPeerOptions options;
    options.root = ftpRoot;
    return std::make_unique<test::FtpPeer>(options);
  });
  auto smtpStart =
      std::async(std::launch::async, [&] { return std::make_unique<test::SmtpPeer>("", "", "", "", false, mail); });
  auto httpStart = std::async(std::launch::async, [&] {
    const auto kind = ::access("/usr/sbin/nginx", X_OK) == 0 ? test::HttpPeer::Nginx : test::HttpPeer::PythonHttpServer;
    return std::make_unique<test::HttpPeer>(kind, www);
  });
  // The stand-in's databases keep their files in the demonstration's folder,
  // so that a restore into the server finds its default folders.
  TdsStandinOptions sqlOptions;
  sqlOptions.defaultDataPath = sqlOptions.defaultLogPath = data;
  SqlServerStandin sql(sqlOptions);
  std::unique_ptr<test::FtpPeer> ftp;
  std::unique_ptr<test::SmtpPeer> smtp;
  std::unique_ptr<test::HttpPeer> http;
  try {
    ftp = ftpStart.get();
    smtp = smtpStart.get();
    http = httpStart.get();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ridola_demo: a server did not start: %s\n", e.what());
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(http->Port());
  PublishRelease(www, base, argv[4], argv[5]);
  std::ofstream(program + "RidolaBackup.xml", std::ios::binary) << Settings(program, sql, *ftp, *smtp);
  ::setenv("RIDOLA_UPDATE_HOST", base.c_str(), 1);

  std::printf(
      "Servers on 127.0.0.1:\n"
      "  SQL Server stand-in  %s  (user %s, password %s, database %s)\n"
      "  FTP (pyftpdlib)      127.0.0.1:%u  (user %s, password %s)  files in %s\n"
      "  mail sink (aiosmtpd) 127.0.0.1:%u  mails in %s\n"
      "  update site          %s  offers version %s\n"
      "Program folder: %s\n",
      sql.DataSource().c_str(), sql.Options().user.c_str(), sql.Options().password.c_str(),
      sql.Options().databases.front().c_str(), ftp->Port(), test::FtpPeer::User(), test::FtpPeer::Password(),
      ftpRoot.c_str(), smtp->Port(), mail.c_str(), base.c_str(), argv[5], program.c_str());
  std::fflush(stdout);

  const pid_t first = Start(program + "RidolaBackup");
  if (first < 0) {
    std::fprintf(stderr, "ridola_demo: cannot start %sRidolaBackup\n", program.c_str());
    return 1;
  }
  // The program, and after an update the updater and the new program, which
  // are not our children: the servers stay until none runs from the folder.
  // Nothing reports the end of a process that is not our child: look often.
  bool firstRunning = true;
  std::optional<std::chrono::steady_clock::time_point> told;
  for (;;) {
    if (firstRunning && ::waitpid(first, nullptr, WNOHANG) == first) firstRunning = false;
    const auto running = test::ProcessesRunningFrom(program);
    if (!firstRunning && running.empty()) break;
    if (gStop && !told) {
      // Ctrl+C: the program closes as at log-out, saving its settings.
      for (pid_t pid : running) ::kill(pid, SIGTERM);
      told = std::chrono::steady_clock::now();
    } else if (told && std::chrono::steady_clock::now() - *told > std::chrono::seconds(10)) {
      for (pid_t pid : running) ::kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::printf("The program has ended; servers stopped. Files stay in %s\n", work.c_str());
  return 0;
}
