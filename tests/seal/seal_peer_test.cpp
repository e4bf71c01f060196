// The standard tools both ways: what this code writes opens with Debian's
// `zstd -d` and `age -d`, and what they write opens here, byte for byte.
#include <gtest/gtest.h>

#include <functional>

#include "seal/sealed_file.h"
#include "tests/seal/seal_test_kit.h"
#include "tests/support/temp_folder.h"

namespace ridola {
namespace {

using test::ReadWhole;
using test::RunTool;

// age reads a passphrase from a terminal only: this runs it in one.
std::vector<std::string> AgeInTerminal(const std::vector<std::string>& args) {
  std::vector<std::string> out = {"python3", test::SealTestDir() + "/age_tty.py", "age"};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

class SealPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    plain_ = test::BackupLikeBytes(700000, 5);
    bak_ = folder_.Path("RIDOLA_3_zondag.BAK");
    test::WriteWhole(bak_, plain_);
  }
  std::string Path(const std::string& name) const { return folder_.Path(name); }

  test::TempFolder folder_;
  std::string plain_;
  std::string bak_;
};

TEST_F(SealPeers, OurFilesOpenWithTheStandardTools) {
  const TAgeKeyPair pair = GenerateAgeKeyPair();
  test::WriteWhole(Path("sleutel.txt"), pair.identity + "\n");
  const std::string passphrase = "zeven zeeen over";
  const std::vector<std::string> env = {"SEAL_TEST_PASSPHRASE=" + passphrase};
  struct Case {
    TCompressie compressie;
    TVersleuteling versleuteling;
    int workFactor;
  };
  const std::vector<Case> cases = {
      {TCompressie::kSnel, TVersleuteling::kGeen, 0},
      {TCompressie::kSterk, TVersleuteling::kGeen, 0},
      {TCompressie::kGeen, TVersleuteling::kSleutel, 0},
      {TCompressie::kSnel, TVersleuteling::kSleutel, 0},
      {TCompressie::kSterk, TVersleuteling::kWachtwoordzin, 10},
      // The work factor the program uses.
      {TCompressie::kGeen, TVersleuteling::kWachtwoordzin, kAgeScryptWorkFactor},
  };
  for (const Case& c : cases) {
    TSealOptions options;
    options.compressie = c.compressie;
    options.versleuteling = c.versleuteling;
    options.recipients = {pair.recipient};
    options.passphrase = passphrase;
    options.scryptWorkFactor = c.workFactor;
    const std::string sealed = SealFile(bak_, SealedFileName(bak_, options), options).path;
    std::string zstdInput = sealed;
    if (c.versleuteling != TVersleuteling::kGeen) {
      zstdInput = Path("ontsleuteld");
      const int status = c.versleuteling == TVersleuteling::kSleutel
                             ? RunTool({"age", "-d", "-i", Path("sleutel.txt"), "-o", zstdInput, sealed})
                             : RunTool(AgeInTerminal({"-d", "-o", zstdInput, sealed}), {}, {}, env);
      ASSERT_EQ(status, 0) << sealed;
    }
    std::string restored = zstdInput;
    if (c.compressie != TCompressie::kGeen) {
      restored = Path("terug.BAK");
      ASSERT_EQ(RunTool({"zstd", "-q", "-d", "-f", "-o", restored, zstdInput}), 0) << sealed;
    }
    EXPECT_TRUE(ReadWhole(restored) == plain_) << sealed;
    std::remove(sealed.c_str());
    std::remove(zstdInput.c_str());
    std::remove(restored.c_str());
  }
}

TEST_F(SealPeers, TheirFilesOpenHere) {
  const TAgeKeyPair ours = GenerateAgeKeyPair();
  ASSERT_EQ(RunTool({"age-keygen", "-o", Path("hun-sleutel.txt")}), 0);
  const std::vector<std::string> theirs = ReadAgeIdentityFile(Path("hun-sleutel.txt"));
  const std::string theirRecipient = AgeRecipientOf(theirs.at(0));
  const std::string passphrase = "hun wachtwoordzin";
  const std::vector<std::string> env = {"SEAL_TEST_PASSPHRASE=" + passphrase};
  struct Case {
    const char* name;
    // Writes the named file from the .BAK with the tools; true when it did.
    std::function<bool(const std::string& out)> make;
    TAgeKeys keys;
    int copies = 1;  // of the .BAK in what it holds
  };
  const std::vector<Case> cases = {
      {"zstd.BAK.zst",
       [&](const std::string& out) {
         return RunTool({"zstd", "-q", "-3", "-o", out, bak_}) == 0;
       },
       {}},
      {"zstd19.BAK.zst",
       [&](const std::string& out) {
         return RunTool({"zstd", "-q", "-19", "-T2", "-o", out, bak_}) == 0;
       },
       {}},
      // Two frames one after the other, as `cat a.zst b.zst` gives.
      {"twee.BAK.zst",
       [&](const std::string& out) {
         return RunTool({"zstd", "-q", "-o", Path("a.zst"), bak_}) == 0 &&
                (test::WriteWhole(out, ReadWhole(Path("a.zst")) + ReadWhole(Path("a.zst"))), true);
       },
       {},
       2},
      {"sleutel.BAK.age",
       [&](const std::string& out) {
         return RunTool({"age", "-r", theirRecipient, "-o", out, bak_}) == 0;
       },
       {"", theirs}},
      // Encrypted for two, opened with our identity, the second.
      {"twee.BAK.age",
       [&](const std::string& out) {
         return RunTool({"age", "-r", theirRecipient, "-r", ours.recipient, "-o", out, bak_}) == 0;
       },
       {"", {ours.identity}}},
      {"wachtwoord.BAK.age",
       [&](const std::string& out) {
         return RunTool(AgeInTerminal({"-p", "-o", out, bak_}), {}, {}, env) == 0;
       },
       {passphrase, {}}},
      {"pijp.BAK.zst.age",
       [&](const std::string& out) {
         return RunTool({"zstd", "-q", "-3", "-T2", "-o", Path("pijp.zst"), bak_}) == 0 &&
                RunTool({"age", "-r", ours.recipient}, Path("pijp.zst"), out) == 0;
       },
       {"", {ours.identity}}},
  };
  for (const Case& c : cases) {
    const std::string theirFile = Path(c.name);
    ASSERT_TRUE(c.make(theirFile)) << c.name;
    const std::string restored = Path("terug.BAK");
    const TSealResult opened = UnsealFile(theirFile, restored, c.keys);
    std::string expected;
    for (int i = 0; i < c.copies; ++i) expected += plain_;
    EXPECT_TRUE(ReadWhole(restored) == expected) << c.name;
    EXPECT_EQ(opened.plainSha256, test::Sha256Hex(expected)) << c.name;
    std::remove(restored.c_str());
  }
}

// A key pair made here is one the tool agrees with.
TEST_F(SealPeers, GeneratedIdentityGivesTheToolsRecipient) {
  const TAgeKeyPair pair = GenerateAgeKeyPair();
  test::WriteWhole(Path("id.txt"), pair.identity + "\n");
  ASSERT_EQ(RunTool({"age-keygen", "-y", Path("id.txt")}, {}, Path("recipient.txt")), 0);
  EXPECT_EQ(ReadWhole(Path("recipient.txt")), pair.recipient + "\n");
}

}  // namespace
}  // namespace ridola
