// The copy that leaves the machine, made and proven to open to the backup.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/logic/sealed_copy.h"
#include "seal/seal_error.h"
#include "tests/seal/seal_test_kit.h"
#include "tests/support/expect_throw.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace ridola {
namespace {

namespace fs = std::filesystem;

TSealOptions Options(TCompressie compressie, TVersleuteling versleuteling, const std::vector<std::string>& keys = {}) {
  TSealOptions options;
  options.compressie = compressie;
  options.versleuteling = versleuteling;
  options.passphrase = "zeven zeeen over";
  options.recipients = keys;
  options.scryptWorkFactor = 10;
  return options;
}

// The program holds no secret key of its recipients: the check opens the
// copy with a key of its own, and the recipients' key opens it all the same.
TEST(SealAndProve, ACopyForPublicKeysIsCheckedWithAKeyOfItsOwnAndOpensWithTheirs) {
  test::TempFolder folder;
  const std::string plain = test::BackupLikeBytes(1500000, 3);
  folder.Write("a.BAK", plain);
  const TAgeKeyPair theirs = GenerateAgeKeyPair();
  folder.Write("sleutel.txt", theirs.identity + "\n");
  const std::string sealed = folder.Path("a.BAK.zst.age");
  const TSealedCopy copy = SealAndProve(folder.Path("a.BAK"), sealed,
                                        Options(TCompressie::kSnel, TVersleuteling::kSleutel, {theirs.recipient}));

  const std::string bytes = test::ReadWhole(sealed);
  const std::string header = bytes.substr(0, bytes.find("\n--- "));
  std::size_t stanzas = 0;
  for (std::size_t at = header.find("\n-> X25519 "); at != std::string::npos; at = header.find("\n-> X25519 ", at + 1))
    ++stanzas;
  EXPECT_EQ(stanzas, 2u);
  EXPECT_EQ(copy.report.recipients, std::vector<std::string>{theirs.recipient});
  EXPECT_EQ(copy.report.file, "a.BAK.zst.age");
  EXPECT_EQ(copy.report.plainSha256, test::Sha256Hex(plain));
  EXPECT_EQ(copy.report.encodedSha256, test::Sha256Hex(bytes));
  EXPECT_EQ(copy.report.plainSize, static_cast<std::int64_t>(plain.size()));
  EXPECT_EQ(copy.report.encodedSize, static_cast<std::int64_t>(bytes.size()));
  EXPECT_TRUE(copy.report.compressed && copy.report.encrypted);
  ASSERT_EQ(test::RunTool({"age", "-d", "-i", folder.Path("sleutel.txt"), "-o", folder.Path("b.zst"), sealed}), 0);
  ASSERT_EQ(test::RunTool({"zstd", "-q", "-d", "-o", folder.Path("b.BAK"), folder.Path("b.zst")}), 0);
  EXPECT_TRUE(test::ReadWhole(folder.Path("b.BAK")) == plain);
}

// A copy changed on disk after it was written (a failing disk, another
// program) does not pass the check: it is removed and the delivery stops.
TEST(SealAndProve, ACopyThatNoLongerOpensIsRemovedAndReported) {
  const TAgeKeyPair theirs = GenerateAgeKeyPair();
  struct Case {
    const char* suffix;
    TSealOptions options;
    const char* error;
  };
  const std::vector<Case> cases = {
      {".zst", Options(TCompressie::kSnel, TVersleuteling::kGeen), "Gecomprimeerde back-up is beschadigd"},
      {".age", Options(TCompressie::kGeen, TVersleuteling::kWachtwoordzin), "Versleutelde back-up is beschadigd"},
      {".zst.age", Options(TCompressie::kSterk, TVersleuteling::kSleutel, {theirs.recipient}),
       "Versleutelde back-up is beschadigd"},
  };
  test::TempFolder folder;
  // Random bytes: every copy stays larger than the check's first read.
  folder.Write("a.BAK", test::RandomBytes(3 << 20, 7));
  for (Case c : cases) {
    const std::string sealed = folder.Path(std::string("a.BAK") + c.suffix);
    bool changed = false;
    // The check reads the copy a block at a time and pumps between blocks:
    // after its first block, a byte further on changes.
    c.options.pump = [&] {
      if (changed || !fs::exists(sealed)) return;
      std::fstream file(sealed, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(static_cast<std::streamoff>(fs::file_size(sealed) - 100000));
      file.put('\x55');
      changed = true;
    };
    const std::string message =
        test::ThrownMessage<ESealError>([&] { SealAndProve(folder.Path("a.BAK"), sealed, c.options); });
    EXPECT_TRUE(changed) << c.suffix;
    EXPECT_EQ(message.substr(0, message.find(':')), c.error) << c.suffix << ": " << message;
    EXPECT_FALSE(fs::exists(sealed)) << c.suffix;
    EXPECT_FALSE(fs::exists(sealed + ".kopie")) << c.suffix;
  }
}

}  // namespace
}  // namespace ridola
