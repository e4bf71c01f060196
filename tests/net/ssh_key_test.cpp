// The program's own SSH key: OpenSSH's tools read it, sshd takes it, and
// only its owner may read the private half.
#include "net/ssh_key.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "net/sftp_client.h"
#include "tests/support/file_bytes.h"
#include "tests/support/sshd_peer.h"
#include "tests/support/temp_folder.h"

namespace ridola {
namespace {

using ::testing::MatchesRegex;

// The first line `ssh-keygen -y` derives from a private key file: the
// public key as OpenSSH reads the file.
std::string PublicKeyByOpenSsh(const std::string& path) {
  std::string line;
  if (FILE* pipe = ::popen(("ssh-keygen -y -f '" + path + "' 2>&1").c_str(), "r")) {
    char buffer[1024];
    if (std::fgets(buffer, sizeof buffer, pipe)) line = buffer;
    ::pclose(pipe);
  }
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

TEST(SshKey, MadeKeyIsReadByOpenSshTakenBySshdAndKeptOwnerOnly) {
  test::TempFolder folder;
  const std::string path = folder.Path("RidolaBackup_ed25519");
  // A key made before is replaced as a whole.
  test::WriteAll(path, "old");
  const mode_t before = ::umask(0);  // whatever the process's umask, 0600
  const TSshKeyPair pair = NewSshKeyPair("ridola@kantoor");
  SaveSshKeyPair(pair, path);
  ::umask(before);

  EXPECT_THAT(pair.publicKey, MatchesRegex("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI[A-Za-z0-9+/]{43} ridola@kantoor"));
  EXPECT_EQ(SavedSshPublicKey(path), pair.publicKey);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // ssh-keygen derives the same public key from the file (some versions
  // leave the comment out).
  const std::string derived = PublicKeyByOpenSsh(path);
  EXPECT_EQ(derived.substr(0, derived.find(' ', 12)), pair.publicKey.substr(0, pair.publicKey.find(' ', 12)));
  EXPECT_NE(NewSshKeyPair("").publicKey, NewSshKeyPair("").publicKey);

  // sshd lets the key in once its public half is in authorized_keys.
  test::SshdPeer peer;
  std::ofstream(std::filesystem::path(peer.ClientKey()).parent_path() / "authorized_keys") << pair.publicKey << "\n";
  TNetSftpClient client;
  TNetSftpOptions o;
  o.Host = "127.0.0.1";
  o.Port = peer.Port();
  o.Username = peer.User();
  o.PrivateKeyFile = path;
  o.ReadTimeout = 10000;
  client.Connect(o);
  EXPECT_TRUE(client.Connected());
}

}  // namespace
}  // namespace ridola
