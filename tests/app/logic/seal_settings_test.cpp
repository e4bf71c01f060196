// The window's sealed-copy choices as the delivery uses them, and the secret
// key's file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/logic/seal_settings.h"
#include "seal/seal_error.h"
#include "tests/seal/seal_test_kit.h"
#include "tests/support/expect_throw.h"
#include "tests/support/temp_folder.h"

namespace ridola {
namespace {

TEST(SealSettingsTest, ChoicesBecomeTheEncodingAndAMissingSecretStopsBeforeAnyWork) {
  const TAgeKeyPair a = GenerateAgeKeyPair();
  const TAgeKeyPair b = GenerateAgeKeyPair();
  struct Case {
    TSealSettings settings;
    TCompressie compressie;
    TVersleuteling versleuteling;
    std::vector<std::string> recipients;
    std::string passphrase;
  };
  const std::vector<Case> cases = {
      {{0, 0, "zin", a.recipient}, TCompressie::kGeen, TVersleuteling::kGeen, {}, ""},
      {{1, 0, "", ""}, TCompressie::kSnel, TVersleuteling::kGeen, {}, ""},
      {{2, 1, "zeven zeeen", ""}, TCompressie::kSterk, TVersleuteling::kWachtwoordzin, {}, "zeven zeeen"},
      // Blanks, commas, semicolons and line breaks all separate keys.
      {{1, 2, "", " " + a.recipient + ",\r\n" + b.recipient + " ;"},
       TCompressie::kSnel,
       TVersleuteling::kSleutel,
       {a.recipient, b.recipient},
       ""},
      // A hand-edited index no list has means none.
      {{5, -1, "", ""}, TCompressie::kGeen, TVersleuteling::kGeen, {}, ""},
  };
  for (const Case& c : cases) {
    const TSealOptions options = SealOptionsOf(c.settings);
    EXPECT_EQ(options.compressie, c.compressie) << c.settings.compressie;
    EXPECT_EQ(options.versleuteling, c.versleuteling) << c.settings.versleuteling;
    EXPECT_EQ(options.recipients, c.recipients);
    EXPECT_EQ(options.passphrase, c.passphrase);
    EXPECT_EQ(SealsAnything(c.settings),
              c.compressie != TCompressie::kGeen || c.versleuteling != TVersleuteling::kGeen);
  }

  EXPECT_EQ(test::ThrownMessage<ESealError>([] {
              SealOptionsOf({1, 1, "", ""});
            }),
            "Geen wachtwoordzin ingesteld voor de versleuteling");
  EXPECT_EQ(test::ThrownMessage<ESealError>([] {
              SealOptionsOf({1, 2, "", " , "});
            }),
            "Geen publieke sleutel (age1...) ingesteld voor de versleuteling");
  // A secret key in the key field is named by its place, never shown.
  const std::string message = test::ThrownMessage<ESealError>([&] {
    SealOptionsOf({1, 2, "", a.recipient + " " + b.identity});
  });
  EXPECT_EQ(message, "Publieke sleutel nummer 2 is geen age1...-sleutel");
}

TEST(SealSettingsTest, ASecretKeyInTheKeyFieldIsReplacedByItsPublicKey) {
  const TAgeKeyPair a = GenerateAgeKeyPair();
  const TAgeKeyPair b = GenerateAgeKeyPair();
  EXPECT_EQ(PublicKeysOnly(a.recipient + " " + b.recipient), std::nullopt);
  EXPECT_EQ(PublicKeysOnly(a.recipient + ", " + b.identity), a.recipient + ", " + b.recipient);
  EXPECT_EQ(PublicKeysOnly(b.identity), b.recipient);
  // A damaged secret key goes too: it is no public key either.
  std::string damaged = b.identity;
  damaged.back() = damaged.back() == 'Q' ? 'P' : 'Q';
  EXPECT_EQ(PublicKeysOnly(a.recipient + " " + damaged), a.recipient + " ");
}

TEST(SealSettingsTest, TheKeyFileIsTheUsersAloneAndTheStandardToolReadsIt) {
  test::TempFolder folder;
  const TAgeKeyPair pair = GenerateAgeKeyPair();
  const std::string path = folder.Path("sleutel.txt");
  folder.Write("sleutel.txt", "een oudere sleutel\n");
  WriteAgeIdentityFile(path, pair, "08-12-2025 14:05:07");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadAgeIdentityFile(path), std::vector<std::string>{pair.identity});
  // age-keygen -y prints the public key of the file's secret key.
  ASSERT_EQ(test::RunTool({"age-keygen", "-y", path}, {}, folder.Path("publiek.txt")), 0);
  EXPECT_EQ(test::ReadWhole(folder.Path("publiek.txt")), pair.recipient + "\n");
  EXPECT_FALSE(test::FileExists(path + ".kopie"));

  // A folder that is not there: the text names the file, never the key.
  const std::string message = test::ThrownMessage<std::runtime_error>(
      [&] { WriteAgeIdentityFile(folder.Path("geen/map/sleutel.txt"), pair, "nu"); });
  EXPECT_NE(message.find("Sleutelbestand niet geschreven: " + folder.Path("geen/map/sleutel.txt")), std::string::npos)
      << message;
  EXPECT_EQ(message.find("AGE-SECRET-KEY"), std::string::npos);
}

}  // namespace
}  // namespace ridola
