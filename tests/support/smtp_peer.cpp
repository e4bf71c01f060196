/*
 * Runs a python3 helper script as a child process, passing it the mail folder, credentials,
 * certificate, key and TLS flag, and takes its port from the first line it prints. Received mail
 * is read back from the numbered files that script writes into the folder.
 */
#include "tests/support/smtp_peer.h"

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "tests/support/file_bytes.h"

namespace ridola::test {

// A constructor that throws runs no destructor, so a temporary folder is removed here before
// rethrowing.
SmtpPeer::SmtpPeer(const std::string& user, const std::string& password, const std::string& certificate,
                   const std::string& key, bool implicitTLS, const std::string& folder)
    : folder_(folder.empty() ? MakeTempFolder("ridola_smtp_") : folder), ownsFolder_(folder.empty()) {
  try {
    process_ = PeerProcess({"/usr/bin/python3", SupportScript("smtp_peer.py"), folder_, user, password, certificate,
                            key, implicitTLS ? "1" : "0"});
    port_ = static_cast<uint16_t>(std::stoi(process_.FirstLine()));
  } catch (...) {
    if (ownsFolder_) std::filesystem::remove_all(folder_);
    throw;
  }
}

SmtpPeer::~SmtpPeer() {
  process_.Stop();
  std::error_code ignored;
  if (ownsFolder_) std::filesystem::remove_all(folder_, ignored);
}

// Numbering starts at 1 and stops at the first missing file. An .eml starts with entry lines "F
// address" or a recipient, ends them at the first line shorter than two characters, and keeps the
// rest as data.
std::vector<ReceivedMail> SmtpPeer::Mails() const {
  std::vector<ReceivedMail> mails;
  for (std::size_t n = 1;; ++n) {
    const std::string path = folder_ + "/mail" + std::to_string(n) + ".eml";
    if (!std::filesystem::exists(path)) break;
    const std::string bytes = ReadAll(path);
    ReceivedMail mail;
    std::size_t start = 0;
    while (true) {
      const std::size_t end = bytes.find('\n', start);
      if (end == std::string::npos) break;
      const std::string entry = bytes.substr(start, end - start);
      start = end + 1;
      if (entry.size() < 2) break;
      if (entry[0] == 'F')
        mail.from = entry.substr(2);
      else
        mail.recipients.push_back(entry.substr(2));
    }
    mail.data = bytes.substr(start);
    mail.body = ReadAll(folder_ + "/mail" + std::to_string(n) + ".body");
    mails.push_back(std::move(mail));
  }
  return mails;
}

// Every 20 ms the whole folder is read again through Mails().
bool SmtpPeer::WaitForMails(std::size_t count, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (Mails().size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace ridola::test
