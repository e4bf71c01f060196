// The upload that resumes after a cut and proves its copy, against pyftpdlib
// with the hash commands and misbehaviours the peer can be given.
#include "app/verified_upload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/datacenter.h"
#include "net/net_exceptions.h"
#include "external_hash.h"
#include "tests/support/file_bytes.h"
#include "tests/net/scripted_ftp.h"
#include "tests/support/ftp_peer.h"
#include "tests/support/peer_process.h"
#include "tests/support/expect_throw.h"

namespace ridola {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using test::RandomBytes;

// Records what the upload tells its link; reconnects to the peer.
class RecordingLink : public IUploadLink {
 public:
  explicit RecordingLink(TNetFTP& ftp) : ftp_(ftp) {}
  void Reconnect() override {
    CloseQuietly(ftp_);
    ftp_.OpenConnection();
    ftp_.ChangeDirectory("/");
  }
  bool Pause(int seconds) override {
    pauses.push_back(seconds);
    return true;
  }
  void AttemptFailed(int attempt, int attempts, const std::string&, int pauseSeconds) override {
    lines.push_back("failed " + std::to_string(attempt) + "/" + std::to_string(attempts) + ", pause " +
                    std::to_string(pauseSeconds));
  }
  void AttemptResumes(int attempt, int attempts, std::int64_t offset) override {
    lines.push_back("resumes " + std::to_string(attempt) + "/" + std::to_string(attempts));
    offsets.push_back(offset);
  }
  std::vector<int> pauses;
  std::vector<std::string> lines;
  std::vector<std::int64_t> offsets;

 private:
  TNetFTP& ftp_;
};

class VerifiedUploadTest : public ::testing::Test {
 protected:
  void SetUp() override { folder = test::MakeTempFolder("ridola_upload_"); }
  void TearDown() override {
    CloseQuietly(ftp);
    peer.reset();
    fs::remove_all(folder);
  }
  void Start(test::FtpPeerOptions options, int32_t readTimeout = 5000) {
    CloseQuietly(ftp);
    peer = std::make_unique<test::FtpPeer>(options);
    ftp.SetHost("127.0.0.1");
    ftp.SetPort(peer->Port());
    ftp.Username = test::FtpPeer::User();
    ftp.Password = test::FtpPeer::Password();
    ftp.Passive = true;
    ftp.SetReadTimeout(readTimeout);
    ftp.OpenConnection();
    ftp.ChangeDirectory("/");
  }
  std::string Local(const std::string& bytes) {
    const std::string path = folder + "/RIDOLA_1234_maandag.BAK";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  static constexpr const char* kRemote = "RIDOLA_1234_maandag.BAK";
  std::string folder;
  std::unique_ptr<test::FtpPeer> peer;
  TNetFTP ftp;
};

TEST_F(VerifiedUploadTest, CopyIsComparedByTheServersStrongestHashElseReadBackElseSize) {
  struct Case {
    const char* name;
    std::vector<std::string> commands;
    bool unlisted;
    bool readBack;
    TProofMethod method;
    const char* command;
    THashAlgorithm algorithm;
  } cases[] = {
      {"HASH listed", {"HASH", "XSHA1"}, false, true, TProofMethod::kServerHash, "HASH", THashAlgorithm::kSha256},
      {"XSHA1 and XCRC listed",
       {"XCRC", "XSHA1"},
       false,
       true,
       TProofMethod::kServerHash,
       "XSHA1",
       THashAlgorithm::kSha1},
      {"XMD5 listed", {"XMD5"}, false, true, TProofMethod::kServerHash, "XMD5", THashAlgorithm::kMd5},
      {"XCRC answered, not listed", {"XCRC"}, true, true, TProofMethod::kServerHash, "XCRC", THashAlgorithm::kCrc32},
      {"no hash command", {}, false, true, TProofMethod::kReadBack, "", THashAlgorithm::kSha1},
      {"no hash command, read-back off", {}, false, false, TProofMethod::kSizeOnly, "", THashAlgorithm::kSha1},
  };
  const std::string bytes = RandomBytes(300000, 3);
  const std::string local = Local(bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start({.hashCommands = c.commands, .hashesUnlisted = c.unlisted});
    peer->WriteFile(kRemote, std::string(400000, 'o'));  // last week's, to be replaced
    RecordingLink link(ftp);
    TUploadPolicy policy;
    policy.readBackDownload = c.readBack;
    const TUploadProof proof = UploadVerified(ftp, link, local, kRemote, policy);
    EXPECT_EQ(peer->ReadFile(kRemote), bytes);
    EXPECT_EQ(proof.method, c.method);
    EXPECT_EQ(proof.serverCommand, c.command);
    EXPECT_EQ(proof.algorithm, c.algorithm);
    EXPECT_EQ(proof.hash, test::ExternalHash(local, c.algorithm));
    EXPECT_EQ(proof.remoteSize, 300000);
    EXPECT_EQ(proof.attempts, 1);
    EXPECT_EQ(proof.resumed, 0);
    EXPECT_TRUE(link.lines.empty());
  }
}

TEST_F(VerifiedUploadTest, CutUploadContinuesFromWhatTheServerHolds) {
  struct Case {
    const char* name;
    test::FtpPeerOptions options;
  } cases[] = {
      {"connection dropped, REST honoured", {.dropUploadAfter = 100000}},
      {"connection dropped, REST refused for STOR", {.dropUploadAfter = 100000, .restartUploads = false}},
      {"server stops reading", {.stallUploadAfter = 100000}},
  };
  const std::string bytes = RandomBytes(350000, 5);
  const std::string local = Local(bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.options, 1000);
    RecordingLink link(ftp);
    TUploadPolicy policy;
    policy.attempts = 10;
    const TUploadProof proof = UploadVerified(ftp, link, local, kRemote, policy);
    EXPECT_EQ(peer->ReadFile(kRemote), bytes);
    EXPECT_EQ(proof.method, TProofMethod::kReadBack);
    EXPECT_EQ(proof.hash, test::ExternalHash(local, THashAlgorithm::kSha1));
    // Every attempt after the first continued where the server stood, each
    // further than the one before.
    ASSERT_GE(proof.attempts, 3);
    EXPECT_EQ(proof.resumed, proof.attempts - 1);
    ASSERT_EQ(link.offsets.size(), static_cast<std::size_t>(proof.resumed));
    for (std::size_t i = 0; i < link.offsets.size(); ++i) {
      EXPECT_GE(link.offsets[i], (i == 0 ? 0 : link.offsets[i - 1]) + 100000) << i;
    }
    const std::vector<int> doubling{120, 240, 480, 960, 1800, 1800, 1800, 1800, 1800};
    EXPECT_EQ(link.pauses, std::vector<int>(doubling.begin(), doubling.begin() + proof.attempts - 1));
    EXPECT_EQ(link.lines.front(), "failed 1/10, pause 120");
    EXPECT_EQ(link.lines.back(), "resumes " + std::to_string(proof.attempts) + "/10");
  }
}

TEST_F(VerifiedUploadTest, LastFailedAttemptFailsTheUploadAndLeavesTheFile) {
  Start({.dropUploadAfter = 100000}, 1000);
  const std::string bytes = RandomBytes(1 << 20, 9);
  const std::string local = Local(bytes);
  RecordingLink link(ftp);
  TUploadPolicy policy;
  policy.attempts = 2;
  if (const auto e = test::Caught<ENetException>([&] { UploadVerified(ftp, link, local, kRemote, policy); })) {
    EXPECT_THAT(e->what(), HasSubstr(" (2 pogingen)"));
  }
  EXPECT_THAT(link.lines, ElementsAre("failed 1/2, pause 120", "resumes 2/2"));
  EXPECT_THAT(link.pauses, ElementsAre(120));
  EXPECT_LT(peer->ReadFile(kRemote).size(), bytes.size());
  std::ifstream in(local, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
}

TEST_F(VerifiedUploadTest, CopyTheServerHashesDifferentlyFailsAtOnce) {
  // 3 bytes "abc"; the server claims another SHA-1.
  test::Scripted s(test::LoginWithFeatures(" SIZE\\r\\n XSHA1\\r\\n") + "< TYPE I\n> 200 ok\n" +
                   test::PassiveUpload("STOR a.BAK", 3) + R"(
    < SIZE a.BAK
    > 213 3
    < XSHA1 a.BAK
    > 250 0000000000000000000000000000000000000000
  )");
  s.ftp.OpenConnection();
  RecordingLink link(s.ftp);
  if (const auto e =
          test::Caught<EUploadMismatch>([&] { UploadVerified(s.ftp, link, Local("abc"), "a.BAK", TUploadPolicy{}); })) {
    // SHA-1 of "abc" (FIPS 180-1).
    EXPECT_STREQ(e->what(),
                 "Controle mislukt: de kopie op de server verschilt van het bestand (SHA-1 server "
                 "0000000000000000000000000000000000000000, bestand a9993e364706816aba3e25717850c26c9cd0d89d)");
  }
  EXPECT_TRUE(link.lines.empty());
  ASSERT_TRUE(s.server.Wait());
  EXPECT_EQ(s.server.Errors(), "");
  s.ftp.CloseConnection(false);
}

TEST(UploadPauses, DoubleFromTheFirstUpToTheCap) {
  TUploadPolicy policy;
  std::vector<int> pauses;
  for (int attempt = 2; attempt <= 7; ++attempt) pauses.push_back(PauseBeforeAttempt(policy, attempt));
  EXPECT_THAT(pauses, ElementsAre(120, 240, 480, 960, 1800, 1800));
}

}  // namespace
}  // namespace ridola
