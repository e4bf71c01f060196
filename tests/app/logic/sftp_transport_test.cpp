// The delivery's upload, the restore list and the restore download over
// SFTP, against OpenSSH's sshd: the proven copy takes the backup's name
// although OpenSSH will not rename onto an existing one, a cut upload goes
// on from the server's size, and a copy that changed on the server fails its
// proof.
#include "app/logic/sftp_transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/logic/restore_download.h"
#include "app/logic/verified_upload.h"
#include "tests/app/external_hash.h"
#include "tests/support/expect_throw.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/file_bytes.h"
#include "tests/support/sshd_peer.h"
#include "tests/support/temp_folder.h"

namespace ridola {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using test::RandomBytes;

constexpr const char* kRemote = "RIDOLA_1234_maandag.BAK";
constexpr const char* kPart = "RIDOLA_1234_maandag.BAK.upload";

// Reconnects as the window does and records what the upload tells; runs
// `between` before each reconnect (the server's side of a test).
class Link : public IUploadLink {
 public:
  Link(TSftpTransport& transport, std::string folder) : transport_(transport), folder_(std::move(folder)) {}
  void Reconnect() override {
    if (between) between();
    transport_.Connect();
    transport_.ChangeFolder(folder_);
  }
  bool Pause(int) override { return true; }
  void AttemptFailed(int attempt, int, const std::string& message, int) override {
    lines.push_back("failed " + std::to_string(attempt) + ": " + message);
  }
  void AttemptResumes(int, int, std::int64_t offset) override { offsets.push_back(offset); }
  void RestartRefused() override { lines.push_back("restart refused"); }
  std::function<void()> between;
  std::vector<std::string> lines;
  std::vector<std::int64_t> offsets;

 private:
  TSftpTransport& transport_;
  std::string folder_;
};

class SftpTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new test::SshdPeer; }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void TearDown() override {
    transport.Close();
    for (const auto& entry : fs::directory_iterator(peer_->Root())) fs::remove_all(entry.path());
  }
  // Logs in by key on the port given (the server's, or a proxy's) and goes
  // into the server's test folder.
  void Open(std::uint16_t port = 0, std::int32_t readTimeout = 10000) {
    transport.Options.Host = "127.0.0.1";
    transport.Options.Port = port != 0 ? port : peer_->Port();
    transport.Options.Username = peer_->User();
    transport.Options.PrivateKeyFile = peer_->ClientKey();
    transport.Options.PinnedFingerprint = peer_->HostKeyFingerprint();
    transport.Options.RequirePin = true;
    transport.Options.ConnectTimeout = 5000;
    transport.Options.ReadTimeout = readTimeout;
    transport.Connect();
    transport.ChangeFolder(peer_->Root());
  }
  std::string Server(const std::string& name) const { return peer_->Root() + name; }

  static test::SshdPeer* peer_;
  test::TempFolder local;
  TNetSftpClient client;
  TSftpTransport transport{client};
};

test::SshdPeer* SftpTransportTest::peer_ = nullptr;

// OpenSSH refuses to rename onto an existing name: last week's copy goes
// only once the new one is proven whole, and none of the upload's name
// stays behind.
TEST_F(SftpTransportTest, ProvenCopyTakesTheBackupsNameWhateverWasThere) {
  struct Case {
    const char* name;
    std::size_t before;  // last week's copy; 0: none
    bool readBack;
    TProofMethod method;
  } cases[] = {
      {"no copy before", 0, true, TProofMethod::kReadBack},
      {"a longer copy before", 700000, true, TProofMethod::kReadBack},
      {"a shorter copy before, read-back off", 1000, false, TProofMethod::kSizeOnly},
  };
  const std::string bytes = RandomBytes(300000, 31);
  local.Write(kRemote, bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before > 0) test::WriteAll(Server(kRemote), std::string(c.before, 'o'));
    Open();
    Link link(transport, peer_->Root());
    TUploadPolicy policy;
    policy.readBackDownload = c.readBack;
    const TUploadProof proof = UploadVerified(transport, link, local.Path(kRemote), kRemote, policy);
    EXPECT_TRUE(test::ReadAll(Server(kRemote)) == bytes);
    EXPECT_FALSE(fs::exists(Server(kPart)));
    EXPECT_EQ(proof.method, c.method);
    EXPECT_EQ(proof.algorithm, THashAlgorithm::kSha256);
    EXPECT_EQ(proof.hash, test::ExternalHash(local.Path(kRemote), THashAlgorithm::kSha256));
    EXPECT_EQ(proof.remoteSize, 300000);
    EXPECT_EQ(proof.attempts, 1);
    EXPECT_TRUE(link.lines.empty());
    transport.Close();
  }
}

// The connection is cut or reset mid-upload, twice: each next attempt
// writes on at the size the server holds, and the copy is proven whole.
TEST_F(SftpTransportTest, CutUploadGoesOnFromTheServersSize) {
  const std::string bytes = RandomBytes(6 << 20, 32);
  local.Write(kRemote, bytes);
  for (const test::Fault::Kind kind : {test::Fault::Kind::Close, test::Fault::Kind::Reset}) {
    SCOPED_TRACE(static_cast<int>(kind));
    test::WriteAll(Server(kRemote), "last week");
    // The first two connections are cut after 2 MiB of what the client sends.
    test::FaultProxy proxy(peer_->Port(), {.toServer = {kind, 2 << 20}, .connection = 0});
    Open(proxy.Port());
    Link link(transport, peer_->Root());
    link.between = [&] {
      if (proxy.Connections() == 1) proxy.SetPlan({.toServer = {kind, 2 << 20}, .connection = 1});
    };
    TUploadPolicy policy;
    policy.attempts = 5;
    const TUploadProof proof = UploadVerified(transport, link, local.Path(kRemote), kRemote, policy);
    EXPECT_TRUE(test::ReadAll(Server(kRemote)) == bytes);
    EXPECT_EQ(proof.attempts, 3);
    EXPECT_EQ(proof.resumed, 2);
    ASSERT_EQ(link.offsets.size(), 2u);
    EXPECT_GT(link.offsets[0], 0);
    EXPECT_GT(link.offsets[1], link.offsets[0]);
    EXPECT_EQ(proof.method, TProofMethod::kReadBack);
    EXPECT_EQ(proof.hash, test::ExternalHash(local.Path(kRemote), THashAlgorithm::kSha256));
    EXPECT_THAT(link.lines, ElementsAre(HasSubstr("failed 1: "), HasSubstr("failed 2: ")));
    transport.Close();
  }
}

// What the server held of a cut upload changed before the upload went on:
// the read-back tells, the delivery fails at once, and last week's copy
// keeps its name.
TEST_F(SftpTransportTest, CopyThatChangedOnTheServerFailsItsProof) {
  const std::string bytes = RandomBytes(4 << 20, 33);
  local.Write(kRemote, bytes);
  test::WriteAll(Server(kRemote), "last week");
  test::FaultProxy proxy(peer_->Port(), {.toServer = {test::Fault::Kind::Close, 2 << 20}, .connection = 0});
  Open(proxy.Port());
  Link link(transport, peer_->Root());
  link.between = [&] { ASSERT_TRUE(test::FlipByteOnceWritten(Server(kPart), 10)); };
  TUploadPolicy policy;
  policy.attempts = 3;
  const std::string message = test::ThrownMessage<EUploadMismatch>(
      [&] { UploadVerified(transport, link, local.Path(kRemote), kRemote, policy); });
  EXPECT_THAT(message, HasSubstr("Controle mislukt: de kopie op de server verschilt van het bestand (SHA-256 server "));
  EXPECT_THAT(message,
              HasSubstr(", bestand " + test::ExternalHash(local.Path(kRemote), THashAlgorithm::kSha256) + ")"));
  EXPECT_EQ(test::ReadAll(Server(kRemote)), "last week");
  EXPECT_EQ(link.offsets.size(), 1u);
}

// The restore list: files and folders with their sizes and times, without
// uploads in progress or names that cannot be files here.
TEST_F(SftpTransportTest, RestoreListHoldsNamesSizesTimesAndKinds) {
  test::WriteAll(Server("RIDOLA_1_maandag.BAK"), "12345");
  const timeval times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimes(Server("RIDOLA_1_maandag.BAK").c_str(), times), 0);
  test::WriteAll(Server("RIDOLA_2_dinsdag.BAK.upload"), "half");
  test::WriteAll(Server("line\nbreak.BAK"), "x");
  fs::create_directory(Server("oud"));
  Open();
  std::vector<std::string> listed;
  for (const TRemoteEntry& e : ListRestoreFolder(transport)) {
    listed.push_back(e.name + " " + (e.sizeKnown ? std::to_string(e.size) : "?") + " " +
                     std::to_string(static_cast<int>(e.kind)) +
                     (e.name == "oud" ? "" : " " + std::to_string(e.modified)));
  }
  std::sort(listed.begin(), listed.end());
  EXPECT_THAT(listed, ElementsAre("RIDOLA_1_maandag.BAK 5 0 1700000000", ::testing::StartsWith("oud ")));
  EXPECT_THAT(listed.back(), ::testing::EndsWith(" 1"));  // a folder
}

// The restore download over SFTP keeps the same rule: whole, or nothing new.
TEST_F(SftpTransportTest, FetchIsWholeOrLeavesNothing) {
  const std::string bytes = RandomBytes(5 << 20, 34);
  test::WriteAll(Server(kRemote), bytes);
  Open();
  std::vector<std::int64_t> progress;
  transport.OnWork = [&](std::int64_t done) { progress.push_back(done); };
  FetchWhole(transport, kRemote, local.Path("whole.BAK"), static_cast<std::int64_t>(bytes.size()));
  EXPECT_TRUE(test::ReadAll(local.Path("whole.BAK")) == bytes);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), static_cast<std::int64_t>(bytes.size()));

  // A name the server does not have is its refusal: the connection stays.
  EXPECT_THAT(
      test::ThrownMessage<ERestoreIncomplete>([&] { FetchWhole(transport, "gone.BAK", local.Path("gone.BAK"), 10); }),
      HasSubstr("Download onvolledig: 0 van 10 bytes ontvangen (SFTP download of "));
  EXPECT_TRUE(transport.Connected());
  EXPECT_FALSE(fs::exists(local.Path("gone.BAK.part")));

  // Cut midway: nothing new stays, and the connection is let go.
  transport.Close();
  test::FaultProxy proxy(peer_->Port(), {.toClient = {test::Fault::Kind::Close, 2 << 20}});
  Open(proxy.Port());
  EXPECT_THAT(test::ThrownMessage<ERestoreIncomplete>([&] {
                FetchWhole(transport, kRemote, local.Path("cut.BAK"), static_cast<std::int64_t>(bytes.size()));
              }),
              HasSubstr("Connection Closed Gracefully."));
  EXPECT_FALSE(fs::exists(local.Path("cut.BAK")));
  EXPECT_FALSE(fs::exists(local.Path("cut.BAK.part")));
  EXPECT_FALSE(transport.Connected());
}

}  // namespace
}  // namespace ridola
