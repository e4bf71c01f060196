// The SQL Server stand-in as a program: lets a person try the backup client
// without a SQL Server, and lets tests run it as a separate process.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "tests/support/tds_standin.h"

namespace {

void Usage() {
  std::cerr << "usage: sqlserver_standin [--port N] [--user NAME] [--password TEXT]\n"
               "       [--database NAME]... [--no-constanten] [--journal FILE] [--backup-set-size BYTES]\n"
               "       [--login-fault stall|drop] [--batch-fault stall|drop|drop-mid-reply|hang]\n"
               "       [--fault-match TEXT] [--reply-delay MS] [--progress-step MS] [--hang-at PERCENT]\n"
               "       [--select-rows N]\n"
               "       [--page-checksum-fault] [--verify-fault damaged|bad-media]\n"
               "       [--edition express|web|standard|enterprise|developer] [--edition-name TEXT]\n"
               "       [--engine-edition N] [--product-version VERSION]\n"
               "       [--data-path FOLDER/] [--log-path FOLDER/] [--in-use NAME]... [--damaged NAME]...\n"
               "       [--denied-folder FOLDER]...\n"
               "Listens on 127.0.0.1 (port 1433 unless given; 0 takes a free port) and prints\n"
               "\"listening on 127.0.0.1:PORT\" once ready.\n";
}

}  // namespace

int main(int argc, char** argv) {
  ridola::TdsStandinOptions options;
  long port = 1433;
  bool databasesGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        Usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--port") {
      port = std::strtol(value().c_str(), nullptr, 10);
    } else if (arg == "--user") {
      options.user = value();
    } else if (arg == "--password") {
      options.password = value();
    } else if (arg == "--database") {
      if (!databasesGiven) options.databases.clear();
      databasesGiven = true;
      options.databases.push_back(value());
    } else if (arg == "--no-constanten") {
      options.constantenTable = false;
    } else if (arg == "--journal") {
      options.journalPath = value();
    } else if (arg == "--backup-set-size") {
      options.backupSetSize = std::strtoul(value().c_str(), nullptr, 10);
    } else if (arg == "--login-fault") {
      if (!ridola::ParseTdsFault(value(), options.loginFault)) return Usage(), 2;
    } else if (arg == "--batch-fault") {
      if (!ridola::ParseTdsFault(value(), options.batchFault)) return Usage(), 2;
    } else if (arg == "--fault-match") {
      options.faultMatch = value();
    } else if (arg == "--reply-delay") {
      options.replyDelayMs = static_cast<int>(std::strtol(value().c_str(), nullptr, 10));
    } else if (arg == "--progress-step") {
      options.progressStepMs = static_cast<int>(std::strtol(value().c_str(), nullptr, 10));
    } else if (arg == "--hang-at") {
      options.hangAtPercent = static_cast<int>(std::strtol(value().c_str(), nullptr, 10));
    } else if (arg == "--select-rows") {
      options.selectRows = static_cast<int>(std::strtol(value().c_str(), nullptr, 10));
    } else if (arg == "--edition") {
      if (!ridola::ParseServerEdition(value(), options.edition)) return Usage(), 2;
    } else if (arg == "--edition-name") {
      options.edition.edition = value();
    } else if (arg == "--engine-edition") {
      options.edition.engineEdition = static_cast<int>(std::strtol(value().c_str(), nullptr, 10));
    } else if (arg == "--product-version") {
      options.edition.productVersion = value();
    } else if (arg == "--data-path") {
      options.defaultDataPath = value();
    } else if (arg == "--log-path") {
      options.defaultLogPath = value();
    } else if (arg == "--in-use") {
      options.databasesInUse.push_back(value());
    } else if (arg == "--damaged") {
      options.damagedDatabases.push_back(value());
    } else if (arg == "--denied-folder") {
      options.deniedFolders.push_back(value());
    } else if (arg == "--page-checksum-fault") {
      options.pageChecksumFault = true;
    } else if (arg == "--verify-fault") {
      const std::string name = value();
      if (name == "damaged") {
        options.verifyFault = ridola::VerifyFault::Damaged;
      } else if (name == "bad-media") {
        options.verifyFault = ridola::VerifyFault::BadMedia;
      } else {
        return Usage(), 2;
      }
    } else {
      Usage();
      return arg == "--help" ? 0 : 2;
    }
  }
  if (port < 0 || port > 65535) {
    Usage();
    return 2;
  }

  // Block the stop signals before any thread starts, then wait for one.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  ridola::TdsStandin standin(options);
  try {
    standin.Start(static_cast<std::uint16_t>(port));
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  std::cout << "listening on 127.0.0.1:" << standin.Port() << std::endl;
  int signal = 0;
  sigwait(&stopSignals, &signal);
  standin.Stop();
  return 0;
}
