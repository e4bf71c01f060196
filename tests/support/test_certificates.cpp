#include "tests/support/test_certificates.h"

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/peer_process.h"

namespace ridola::test {
namespace {

// The fingerprints come from the openssl tool, so they are not the client's own.
std::string Run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
  return out;
}

}  // namespace

TestCertificates::TestCertificates() : folder_(MakeTempFolder("ridola_certs_")) {
  try {
    // Made with the cryptography package (a dependency of python3-openssl).
    PeerProcess maker({"/usr/bin/python3", SupportScript("make_certificates.py"), folder_});
    maker.Stop();
    authority_ = folder_ + "/authority.crt";
    if (!std::filesystem::exists(folder_ + "/selfsigned.key")) throw std::runtime_error("certificates not made");
  } catch (...) {
    std::filesystem::remove_all(folder_);
    throw;
  }
}

TestCertificates::~TestCertificates() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

CertificateFiles TestCertificates::Files(const std::string& name) const {
  CertificateFiles files{folder_ + "/" + name + ".crt", folder_ + "/" + name + ".key", {}};
  // "sha256 Fingerprint=AB:CD:..."
  const std::string line = Run("openssl x509 -noout -fingerprint -sha256 -in " + files.certificate);
  const auto equals = line.find('=');
  if (equals == std::string::npos) throw std::runtime_error("no fingerprint for " + files.certificate);
  files.fingerprint = line.substr(equals + 1);
  while (!files.fingerprint.empty() && (files.fingerprint.back() == '\n' || files.fingerprint.back() == '\r'))
    files.fingerprint.pop_back();
  return files;
}

}  // namespace ridola::test
