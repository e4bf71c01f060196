#include "tests/support/smtp_peer.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ridola::test {
namespace {

constexpr const char* kServer = R"PY(
import os, socket, sys, time, logging, warnings
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword
logging.disable(logging.CRITICAL)
warnings.simplefilter("ignore")  # AUTH without TLS is wanted here
folder, user, password = sys.argv[1], sys.argv[2], sys.argv[3]
cert, key, implicit = sys.argv[4], sys.argv[5], sys.argv[6] == "1"
# The program sends its status report as one long HTML line.
SMTP.line_length_limit = 65536

class Handler:
    def __init__(self):
        self.count = 0
    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(folder, "mail%d" % self.count)
        with open(base + ".tmp", "wb") as f:
            f.write(("F " + envelope.mail_from + "\n").encode())
            for r in envelope.rcpt_tos:
                f.write(("R " + r + "\n").encode())
            f.write(b"\n")
            f.write(envelope.original_content)
        os.rename(base + ".tmp", base + ".eml")
        return "250 2.0.0 Ok: queued"

def authenticator(server, session, envelope, mechanism, data):
    ok = (mechanism == "LOGIN" and isinstance(data, LoginPassword)
          and data.login == user.encode() and data.password == password.encode())
    # handled=False: the server itself answers a refusal with 535.
    return AuthResult(success=ok, handled=False)

probe = socket.socket()
probe.bind(("127.0.0.1", 0))
port = probe.getsockname()[1]
probe.close()
options = dict(auth_require_tls=False)
if user:
    options.update(authenticator=authenticator, auth_required=True)
if cert:
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS)
    context.load_cert_chain(cert, key)
    options.update(ssl_context=context) if implicit else options.update(tls_context=context)
controller = Controller(Handler(), hostname="127.0.0.1", port=port, **options)
controller.start()
print(port, flush=True)
while True:  # until the launcher ends the process
    time.sleep(3600)
)PY";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

SmtpPeer::SmtpPeer(const std::string& user, const std::string& password, const std::string& certificate,
                   const std::string& key, bool implicitTLS, const std::string& folder)
    : folder_(folder.empty() ? MakeTempFolder("ridola_smtp_") : folder), ownsFolder_(folder.empty()) {
  try {
    process_ = PeerProcess({"/usr/bin/python3", "-c", kServer, folder_, user, password, certificate, key,
                            implicitTLS ? "1" : "0"});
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
    mails.push_back(std::move(mail));
  }
  return mails;
}

bool SmtpPeer::WaitForMails(std::size_t count, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (Mails().size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace ridola::test
