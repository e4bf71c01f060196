// The upload that resumes after a cut and proves its copy, against pyftpdlib
// with the hash commands and misbehaviours the peer can be given.
#include "app/logic/verified_upload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/logic/datacenter.h"
#include "net/net_exceptions.h"
#include "tests/app/external_hash.h"
#include "tests/support/file_bytes.h"
#include "tests/net/scripted_ftp.h"
#include "tests/support/ftp_peer.h"
#include "tests/support/peer_process.h"
#include "tests/support/expect_throw.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/script_ran_clean.h"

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
  void RestartRefused() override { lines.push_back("restart refused"); }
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
  static constexpr const char* kPart = "RIDOLA_1234_maandag.BAK.upload";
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
    bool restartHonoured;  // each resume is REST + STOR, accepted as sent
  } cases[] = {
      {"connection dropped, REST honoured", {.dropUploadAfter = 100000, .transcript = true}, true},
      {"connection dropped, REST refused for STOR",
       {.dropUploadAfter = 100000, .restartUploads = false, .transcript = true},
       false},
      {"server stops reading", {.stallUploadAfter = 100000, .transcript = true}, true},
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
    // What the server was asked to do with the file, and what it answered:
    // a server refuses a restart past its file's end, and a fallback to
    // APPE would hide a restart offset that is off.
    std::vector<std::int64_t> restarts;
    std::vector<std::string> transfers;
    const std::vector<std::string> transcript = peer->Transcript();
    for (std::size_t i = 0; i + 1 < transcript.size(); ++i) {
      const std::string& line = transcript[i];
      const std::string reply = transcript[i + 1].substr(0, 3);
      if (line.starts_with("< REST ")) {
        EXPECT_EQ(transcript[i + 1].substr(0, 5), "> 350") << line;
        restarts.push_back(std::stoll(line.substr(7)));
      }
      if (line.starts_with("< STOR ") || line.starts_with("< APPE ")) transfers.push_back(line.substr(2, 4) + reply);
    }
    if (c.restartHonoured) {
      EXPECT_EQ(restarts, link.offsets);
      EXPECT_EQ(transfers, std::vector<std::string>(link.offsets.size() + 1, "STOR> 1"));
    } else {
      EXPECT_EQ(restarts, std::vector<std::int64_t>{link.offsets.front()});  // asked once, then APPE
      EXPECT_EQ(transfers.size(), link.offsets.size() + 2);
    }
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
  EXPECT_LT(peer->ReadFile(kPart).size(), bytes.size());
  std::ifstream in(local, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
}

TEST_F(VerifiedUploadTest, CopyTheServerHashesDifferentlyFailsAtOnce) {
  // 3 bytes "abc"; the server claims another SHA-1.
  test::Scripted s(test::LoginWithFeatures(" SIZE\\r\\n XSHA1\\r\\n") + "< TYPE I\n> 200 ok\n" +
                   test::PassiveUpload("STOR a.BAK.upload", 3) + R"(
    < SIZE a.BAK.upload
    > 213 3
    < XSHA1 a.BAK.upload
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

// An upload cut short (a dropped line, or the program killed: no attempt
// follows) leaves last week's copy whole and in the restore list; the
// next delivery replaces it.
TEST_F(VerifiedUploadTest, CutUploadLeavesTheLastGoodCopyWholeAndListed) {
  using test::Fault;
  const Fault cuts[] = {{Fault::Kind::Close, 120000}, {Fault::Kind::Reset, 120000}, {Fault::Kind::Stall, 120000}};
  const std::string old = RandomBytes(250000, 21), bytes = RandomBytes(400000, 22);
  const std::string local = Local(bytes);
  for (const Fault& cut : cuts) {
    SCOPED_TRACE(static_cast<int>(cut.kind));
    Start({}, 1000);
    peer->WriteFile(kRemote, old);
    test::FaultProxy proxy(peer->Port(), {}, {.ftp = true});
    proxy.SetDataPlan({.toServer = cut});
    CloseQuietly(ftp);
    ftp.SetPort(proxy.Port());
    ftp.OpenConnection();
    ftp.ChangeDirectory("/");
    RecordingLink link(ftp);
    TUploadPolicy policy;
    policy.attempts = 1;
    EXPECT_THROW(UploadVerified(ftp, link, local, kRemote, policy), std::exception);
    EXPECT_EQ(proxy.Faults(), 1);
    EXPECT_TRUE(peer->ReadFile(kRemote) == old) << "last week's copy is whole";
    EXPECT_TRUE(fs::exists(peer->Root() + kPart));  // what arrived, under its own name

    CloseQuietly(ftp);
    ftp.SetPort(peer->Port());
    ftp.OpenConnection();
    std::vector<std::string> listed;
    for (const TRemoteEntry& entry : ListFolder(ftp, "/"))
      listed.push_back(entry.name + " " + std::to_string(entry.size));
    EXPECT_THAT(listed, ElementsAre(std::string(kRemote) + " 250000"));

    UploadVerified(ftp, link, local, kRemote, policy);
    EXPECT_TRUE(peer->ReadFile(kRemote) == bytes) << "the next delivery replaces it";
    EXPECT_FALSE(fs::exists(peer->Root() + kPart));
  }
}

// The proven copy takes the backup's name by RNFR/RNTO. A server that will
// not rename onto an existing name gets the old copy deleted first, but only
// while the new one is still there, whole.
TEST(VerifiedUploadScripted, ProvenCopyTakesTheBackupsName) {
  struct Case {
    const char* name;
    const char* script;
    int refusal;  // 0: the upload succeeds
  } cases[] = {
      {"rename onto the old copy", "< RNFR a.BAK.upload\n> 350 ready\n< RNTO a.BAK\n> 250 renamed\n", 0},
      {"rename onto an existing name refused",
       "< RNFR a.BAK.upload\n> 350 ready\n< RNTO a.BAK\n> 553 a.BAK: file exists\n< SIZE a.BAK.upload\n> 213 3\n"
       "< DELE a.BAK\n> 250 deleted\n< RNFR a.BAK.upload\n> 350 ready\n< RNTO a.BAK\n> 250 renamed\n",
       0},
      {"new copy gone before the rename",
       "< RNFR a.BAK.upload\n> 550 no such file\n< SIZE a.BAK.upload\n> 550 no such file\n", 550},
      {"new copy cut short before the rename",
       "< RNFR a.BAK.upload\n> 350 ready\n< RNTO a.BAK\n> 553 a.BAK: file exists\n< SIZE a.BAK.upload\n> 213 2\n", 553},
  };
  const std::string folder = test::MakeTempFolder("ridola_upload_");
  const std::string local = folder + "/a.BAK";
  std::ofstream(local, std::ios::binary) << "abc";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SHA-1 of "abc" (FIPS 180-1).
    test::Scripted s(test::LoginWithFeatures(" SIZE\\r\\n XSHA1\\r\\n") + "< TYPE I\n> 200 ok\n" +
                     test::PassiveUpload("STOR a.BAK.upload", 3) +
                     "< SIZE a.BAK.upload\n> 213 3\n< XSHA1 a.BAK.upload\n"
                     "> 250 a9993e364706816aba3e25717850c26c9cd0d89d\n" +
                     c.script);
    s.ftp.OpenConnection();
    RecordingLink link(s.ftp);
    TUploadPolicy policy;
    policy.attempts = 1;
    if (c.refusal == 0) {
      EXPECT_EQ(UploadVerified(s.ftp, link, local, "a.BAK", policy).method, TProofMethod::kServerHash);
    } else if (const auto e =
                   test::Caught<ENetReplyRFCError>([&] { UploadVerified(s.ftp, link, local, "a.BAK", policy); })) {
      EXPECT_EQ(e->ReplyCode(), c.refusal);
    }
    ASSERT_TRUE(test::ScriptRanClean(s.server));
    s.ftp.CloseConnection(false);
    if (c.refusal != 0) {
      EXPECT_THAT(s.server.ReceivedLines(), ::testing::Not(::testing::Contains("DELE a.BAK")));
    }
  }
  fs::remove_all(folder);
}

// A server that refuses every restart of an upload (451 to REST + STOR and
// to APPE) gets the whole file again in the same attempt, and from then on
// without asking; the logbook hears of it once.
TEST(VerifiedUploadScripted, ServerThatRefusesRestartsGetsWholeUploads) {
  const std::string folder = test::MakeTempFolder("ridola_upload_");
  const std::string local = folder + "/a.BAK";
  const std::string bytes = RandomBytes(300000, 23);
  std::ofstream(local, std::ios::binary) << bytes;
  const std::string sha1 = test::ExternalHash(local, THashAlgorithm::kSha1);
  // The next attempt's connection keeps binary mode from the login on.
  const std::string again = "> 426 transfer aborted\n<until QUIT\naccept\n" + test::kUserAndPassword +
                            "< FEAT\n>raw 211-Features:\\r\\n SIZE\\r\\n XSHA1\\r\\n211 End\\r\\n\n"
                            "< TYPE I\n> 200 ok\n< SYST\n> 215 UNIX Type: L8\n< TYPE I\n> 200 ok\n< CWD /\n> 250 ok\n";
  test::Scripted s(test::LoginWithFeatures(" SIZE\\r\\n XSHA1\\r\\n") + "< CWD /\n> 250 ok\n< TYPE I\n> 200 ok\n" +
                   // Attempt 1: cut after 100000 bytes.
                   "< PASV\n> 227 Entering Passive Mode ({pasv1})\n< STOR a.BAK.upload\n> 150 go ahead\n"
                   "@1 <bytes 100000\n@1 close\n" +
                   again +
                   // Attempt 2: both restarts refused, then the whole file, cut after 50000 bytes.
                   "< SIZE a.BAK.upload\n> 213 100000\n< REST 100000\n> 350 restarting\n"
                   "< PASV\n> 227 Entering Passive Mode ({pasv2})\n< STOR a.BAK.upload\n"
                   "> 451 Append/Restart not permitted, try again\n"
                   "< PASV\n> 227 Entering Passive Mode ({pasv3})\n< APPE a.BAK.upload\n"
                   "> 451 Append/Restart not permitted, try again\n"
                   "< PASV\n> 227 Entering Passive Mode ({pasv4})\n< STOR a.BAK.upload\n> 150 go ahead\n"
                   "@4 <bytes 50000\n@4 close\n" +
                   again +
                   // Attempt 3: no restart asked for.
                   "< SIZE a.BAK.upload\n> 213 50000\n" + test::PassiveUpload("STOR a.BAK.upload", bytes.size(), 5) +
                   "< SIZE a.BAK.upload\n> 213 300000\n< XSHA1 a.BAK.upload\n> 250 " + sha1 +
                   "\n< RNFR a.BAK.upload\n> 350 ready\n< RNTO a.BAK\n> 250 renamed\n");
  s.ftp.OpenConnection();
  s.ftp.ChangeDirectory("/");
  RecordingLink link(s.ftp);
  TUploadPolicy policy;
  policy.attempts = 5;
  const TUploadProof proof = UploadVerified(s.ftp, link, local, "a.BAK", policy);
  ASSERT_TRUE(test::ScriptRanClean(s.server));
  EXPECT_EQ(s.server.Received(5), bytes);
  EXPECT_EQ(proof.attempts, 3);
  EXPECT_EQ(proof.hash, sha1);
  EXPECT_THAT(link.lines,
              ElementsAre("failed 1/5, pause 120", "resumes 2/5", "restart refused", "failed 2/5, pause 240"));
  s.ftp.CloseConnection(false);
  fs::remove_all(folder);
}

TEST(UploadPauses, DoubleFromTheFirstUpToTheCap) {
  TUploadPolicy policy;
  std::vector<int> pauses;
  for (int attempt = 2; attempt <= 7; ++attempt) pauses.push_back(PauseBeforeAttempt(policy, attempt));
  EXPECT_THAT(pauses, ElementsAre(120, 240, 480, 960, 1800, 1800));
}

}  // namespace
}  // namespace ridola
