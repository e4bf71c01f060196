#include "tests/support/test_certificates.h"

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/peer_process.h"

namespace ridola::test {
namespace {

// Made with the cryptography package (a dependency of python3-openssl); the
// fingerprints come from the openssl tool, so they are not the client's own.
constexpr const char* kMaker = R"PY(
import datetime, ipaddress, sys
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
folder = sys.argv[1]
now = datetime.datetime.now(datetime.timezone.utc)
day = datetime.timedelta(days=1)
def name(text):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, text)])
def save(base, cert, key):
    open(folder + "/" + base + ".crt", "wb").write(cert.public_bytes(serialization.Encoding.PEM))
    open(folder + "/" + base + ".key", "wb").write(key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
def make(subject, issuer, issuer_key, key, start, end, sans, ca=False):
    b = (x509.CertificateBuilder().subject_name(name(subject)).issuer_name(name(issuer))
         .public_key(key.public_key()).serial_number(x509.random_serial_number())
         .not_valid_before(start).not_valid_after(end)
         .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if sans:
        b = b.add_extension(x509.SubjectAlternativeName(sans), critical=False)
    return b.sign(issuer_key, hashes.SHA256())
ca_key = ec.generate_private_key(ec.SECP256R1())
ca = make("Ridola Test Authority", "Ridola Test Authority", ca_key, ca_key, now - day, now + 30 * day, None, ca=True)
save("authority", ca, ca_key)
local = [x509.IPAddress(ipaddress.ip_address("127.0.0.1")), x509.DNSName("localhost")]
for base, start, end, sans in (("good", now - day, now + 30 * day, local),
                               ("expired", now - 30 * day, now - day, local),
                               ("othername", now - day, now + 30 * day, [x509.DNSName("other.example")])):
    key = ec.generate_private_key(ec.SECP256R1())
    save(base, make("server", "Ridola Test Authority", ca_key, key, start, end, sans), key)
key = ec.generate_private_key(ec.SECP256R1())
save("selfsigned", make("selfsigned", "selfsigned", key, key, now - day, now + 30 * day, local), key)
print("ok", flush=True)
)PY";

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
    PeerProcess maker({"/usr/bin/python3", "-c", kMaker, folder_});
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
