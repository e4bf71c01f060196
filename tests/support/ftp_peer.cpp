#include "tests/support/ftp_peer.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ridola::test {
namespace {

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : ",") + word;
  return text;
}

}  // namespace

FtpPeer::FtpPeer(FtpPeerOptions options)
    : root_(options.root.empty() ? MakeTempFolder("ridola_ftp_") + "/" : options.root + "/"),
      ownsRoot_(options.root.empty()) {
  try {
    std::vector<std::string> args{"/usr/bin/python3",
                                  SupportScript("ftp_peer.py"),
                                  root_,
                                  "--idle",
                                  std::to_string(options.idleTimeout),
                                  "--drop-upload-after",
                                  std::to_string(options.dropUploadAfter),
                                  "--stall-upload-after",
                                  std::to_string(options.stallUploadAfter),
                                  "--cert",
                                  options.certificate,
                                  "--key",
                                  options.key,
                                  "--hashes",
                                  Joined(options.hashCommands),
                                  "--poll",
                                  std::to_string(options.pollSeconds)};
    if (options.transcript) {
      transcript_ = MakeTempFolder("ridola_ftp_transcript_") + "/transcript";
      args.insert(args.end(), {"--transcript", transcript_});
    }
    for (const auto& [flag, on] : {std::pair<const char*, bool>{"--no-rest", !options.restartSupport},
                                   {"--no-utf8", !options.utf8Mode},
                                   {"--classic", options.classicListing},
                                   {"--implicit", options.implicitTLS},
                                   {"--require-reuse", options.requireSessionReuse},
                                   {"--refuse-prot", options.refuseProtection},
                                   {"--no-rest-stor", !options.restartUploads},
                                   {"--hashes-unlisted", options.hashesUnlisted}}) {
      if (on) args.push_back(flag);
    }
    process_ = PeerProcess(args);
    port_ = static_cast<uint16_t>(std::stoi(process_.FirstLine()));
  } catch (...) {
    if (ownsRoot_) std::filesystem::remove_all(root_);
    if (!transcript_.empty()) std::filesystem::remove_all(std::filesystem::path(transcript_).parent_path());
    throw;
  }
}

FtpPeer::~FtpPeer() {
  Resume();
  process_.Stop();
  std::error_code ignored;
  if (ownsRoot_) std::filesystem::remove_all(root_, ignored);
  if (!transcript_.empty()) std::filesystem::remove_all(std::filesystem::path(transcript_).parent_path(), ignored);
}

void FtpPeer::Pause() {
  if (!paused_.exchange(true)) ::kill(process_.Pid(), SIGSTOP);
}

void FtpPeer::Resume() {
  if (paused_.exchange(false)) ::kill(process_.Pid(), SIGCONT);
}

void FtpPeer::WriteFile(const std::string& name, const std::string& bytes) const {
  std::ofstream(root_ + name, std::ios::binary) << bytes;
}

std::string FtpPeer::ReadFile(const std::string& name) const {
  std::ifstream in(root_ + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> FtpPeer::Transcript() const {
  std::vector<std::string> lines;
  std::ifstream in(transcript_);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace ridola::test
