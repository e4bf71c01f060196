// The verified upload against a peer that answers with the input: the
// replies of the login, the upload, SIZE and the hash commands (HASH with
// OPTS HASH, XSHA1, XMD5, XCRC) at once, and the same bytes as the data of a
// read-back download. The peer holds no copy of the file, so every proof
// that passes rests on what it claimed: the local file's own hash (written
// here from outside the code under test) in a reply, or its size where
// neither hash nor read-back is asked for. A lying or garbled reply must
// fail the upload, never pass it, and never crash. "{pasv}" in the input
// becomes the peer's address. The first byte: the attempts (1 to 3) and
// whether a copy without a server hash is downloaded again.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/logic/datacenter.h"
#include "app/logic/verified_upload.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/playing_server.h"
#include "net/ftp_client.h"

namespace {

namespace fs = std::filesystem;
using namespace ridola;

// The local file, and its hashes as sha256sum, sha1sum, md5sum and zlib's
// crc32 give them.
const std::string kLocal = "RIDOLA backup 1234\r\nnot a reply\r\n";
std::string Expected(THashAlgorithm algorithm) {
  switch (algorithm) {
    case THashAlgorithm::kSha256: return "6a371bb591bc0f333d153c0f4da84ba2b12d012af371ea47835c5732e663e6cc";
    case THashAlgorithm::kSha1: return "80f5853fd6634892a37bc686262ff2c12e90e747";
    case THashAlgorithm::kMd5: return "bd1eb85f697ada741be7cde509922389";
    case THashAlgorithm::kCrc32: return "58f0d22c";
  }
  return "";
}

struct LocalFile {
  LocalFile() {
    std::string pattern = (fs::temp_directory_path() / "ridola-fuzz-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    folder = pattern;
    path = (folder / "RIDOLA_1234_maandag.BAK").string();
    std::ofstream(path, std::ios::binary) << kLocal;
  }
  ~LocalFile() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  fs::path folder;
  std::string path;
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Expand(std::string text, uint16_t port) {
  const std::string address = "127,0,0,1," + std::to_string(port >> 8) + "," + std::to_string(port & 0xFF);
  for (std::size_t at = text.find("{pasv}"); at != std::string::npos; at = text.find("{pasv}", at + address.size()))
    text.replace(at, 6, address);
  return text;
}

// What the peer answers, as expanded for this round.
std::string answer;

class Link : public IUploadLink {
 public:
  explicit Link(TNetFTP& ftp) : ftp_(ftp) {}
  void Reconnect() override {
    CloseQuietly(ftp_);
    ftp_.OpenConnection();
  }
  bool Pause(int) override { return true; }
  void AttemptFailed(int, int, const std::string&, int) override {}
  void AttemptResumes(int, int, std::int64_t) override {}
  void RestartRefused() override {}

 private:
  TNetFTP& ftp_;
};

void Upload(TNetFTP& ftp, uint8_t settings) {
  static LocalFile local;
  ftp.Username = "u";
  ftp.Password = "p";
  ftp.Passive = true;
  TUploadPolicy policy;
  policy.attempts = 1 + settings % 3;
  policy.readBackDownload = (settings & 4) != 0;
  Link link(ftp);
  TUploadProof proof;
  try {
    ftp.OpenConnection();
    proof = UploadVerified(ftp, link, local.path, "RIDOLA_1234_maandag.BAK", policy);
  } catch (const std::exception& e) {
    if (std::getenv("RIDOLA_FUZZ_SHOW")) std::fprintf(stderr, "failed: %s\n", e.what());
    return;
  }
  if (std::getenv("RIDOLA_FUZZ_SHOW"))
    std::fprintf(stderr, "proved by %d %s %s\n", static_cast<int>(proof.method), proof.serverCommand.c_str(),
                 proof.hash.c_str());
  FUZZ_CHECK(proof.remoteSize == static_cast<std::int64_t>(kLocal.size()));
  FUZZ_CHECK(proof.hash == Expected(proof.algorithm));
  switch (proof.method) {
    case TProofMethod::kServerHash:
      // The peer claimed exactly the local file's hash.
      FUZZ_CHECK(Lower(answer).find(proof.hash) != std::string::npos);
      break;
    case TProofMethod::kReadBack:
      // The copy read back is the peer's answer: only the local bytes pass.
      FUZZ_CHECK(policy.readBackDownload && answer == kLocal);
      break;
    case TProofMethod::kSizeOnly: FUZZ_CHECK(!policy.readBackDownload); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::PlaySession<TNetFTP>(data, size, Upload, [](std::string text, uint16_t port) {
    answer = Expand(std::move(text), port);
    return answer;
  });
  return 0;
}
