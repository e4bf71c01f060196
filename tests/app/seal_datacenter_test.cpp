// Sealed copies through the real window against pyftpdlib: restored from
// files the standard tools made, refused when they do not open.
#include <QMessageBox>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "box_answers.h"
#include "datacenter_window_fixture.h"
#include "seal/sealed_file.h"
#include "tests/seal/seal_test_kit.h"
#include "tests/support/temp_folder.h"

namespace ridola {
namespace {

namespace fs = std::filesystem;
using test::RunTool;

// age reads a passphrase from a terminal only: this runs it in one.
std::vector<std::string> AgeInTerminal(const std::vector<std::string>& args) {
  std::vector<std::string> out = {"python3", test::SealTestDir() + "/age_tty.py", "age"};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class SealedRestoreTest : public DatacenterWindowTest {
 protected:
  void SetUp() override {
    DatacenterWindowTest::SetUp();
    StartFtp();
    plain = test::BackupLikeBytes(900000, 11);
    work.Write("bron.BAK", plain);
    THoofdscherm& w = *window;
    w.VraagWachtwoordzin = [this](const std::string& stored) -> std::optional<std::string> {
      asked.push_back("wachtwoordzin (" + stored + ")");
      return passphraseAnswer;
    };
    w.KiesSleutelbestand = [this] {
      asked.push_back("sleutelbestand");
      return keyFileAnswer;
    };
  }
  // Puts the file on the server, connects when not yet, and fetches it,
  // answering the restore question with Yes and every later box with Ok.
  std::vector<std::string> Fetch(const std::string& name, const std::string& bytes) {
    ftp->WriteFile(name, bytes);
    THoofdscherm& w = *window;
    if (w.FTP.IsConnected())
      w.ChangeDir("/");
    else
      QTest::mouseClick(w.BtnVerbinden, Qt::LeftButton);
    asked.clear();
    Select(name);
    BoxAnswers boxes({QMessageBox::Yes, QMessageBox::Ok});
    QTest::mouseClick(w.BtnOphalen, Qt::LeftButton);
    if (boxes.Shown().empty()) return {"(geen vraag)"};
    return {boxes.Shown().begin() + 1, boxes.Shown().end()};
  }

  test::TempFolder work;
  std::string plain;
  std::vector<std::string> asked;
  std::optional<std::string> passphraseAnswer;
  std::string keyFileAnswer;
};

TEST_F(SealedRestoreTest, CopiesTheStandardToolsMadeOpenIntoThePlainBackupAskingOnlyForWhatTheyNeed) {
  ASSERT_EQ(RunTool({"age-keygen", "-o", work.Path("sleutel.txt")}), 0);
  ASSERT_EQ(RunTool({"age-keygen", "-y", work.Path("sleutel.txt")}, {}, work.Path("publiek.txt")), 0);
  std::string recipient = test::ReadWhole(work.Path("publiek.txt"));
  recipient.pop_back();
  const std::string passphrase = "zeven zeeen over";
  const std::vector<std::string> env = {"SEAL_TEST_PASSPHRASE=" + passphrase};
  const std::string bron = work.Path("bron.BAK");
  ASSERT_EQ(RunTool({"zstd", "-q", "-3", "-o", work.Path("a.zst"), bron}), 0);
  ASSERT_EQ(RunTool({"age", "-r", recipient, "-o", work.Path("b.age"), bron}), 0);
  ASSERT_EQ(RunTool(AgeInTerminal({"-p", "-o", work.Path("c.zst.age"), work.Path("a.zst")}), {}, {}, env), 0);
  window->Wachtwoordzin->setText("de ingestelde zin");

  struct Case {
    std::string remote;
    std::string made;
    std::vector<std::string> asked;
  };
  const std::vector<Case> cases = {
      {"RIDOLA_1234_maandag.BAK.zst", "a.zst", {}},
      {"RIDOLA_1234_dinsdag.BAK.age", "b.age", {"sleutelbestand"}},
      // The passphrase question offers the one in the settings.
      {"RIDOLA_1234_woensdag.BAK.zst.age", "c.zst.age", {"wachtwoordzin (de ingestelde zin)"}},
  };
  passphraseAnswer = passphrase;
  keyFileAnswer = work.Path("sleutel.txt");
  for (const Case& c : cases) {
    const std::vector<std::string> boxes = Fetch(c.remote, test::ReadWhole(work.Path(c.made)));
    EXPECT_TRUE(boxes.empty()) << c.remote << ": " << ::testing::PrintToString(boxes);
    EXPECT_EQ(asked, c.asked) << c.remote;
    const std::string restored = PlainFileName(c.remote);
    // Only the plain backup is left: neither the fetched copy nor a part.
    EXPECT_EQ(FilesIn(RestoreFolder()), std::vector<std::string>{restored}) << c.remote;
    EXPECT_TRUE(test::ReadWhole(RestoreFolder() + restored) == plain) << c.remote;
    fs::remove(RestoreFolder() + restored);
  }
}

TEST_F(SealedRestoreTest, ACopyThatDoesNotOpenIsAMessageAndLeavesNoBackup) {
  const TAgeKeyPair ours = GenerateAgeKeyPair();
  const TAgeKeyPair other = GenerateAgeKeyPair();
  test::WriteWhole(work.Path("ander.txt"), other.identity + "\n");
  test::WriteWhole(work.Path("ons.txt"), ours.identity + "\n");
  const std::string passphrase = "de juiste zin";
  auto seal = [&](TVersleuteling versleuteling) {
    TSealOptions options;
    options.compressie = TCompressie::kSnel;
    options.versleuteling = versleuteling;
    options.passphrase = passphrase;
    options.recipients = {ours.recipient};
    options.scryptWorkFactor = 10;
    const std::string out = work.Path("x.BAK.zst.age");
    SealFile(work.Path("bron.BAK"), out, options);
    std::string bytes = test::ReadWhole(out);
    fs::remove(out);
    return bytes;
  };
  const std::string byPassphrase = seal(TVersleuteling::kWachtwoordzin);
  const std::string byKey = seal(TVersleuteling::kSleutel);
  std::string payloadFlipped = byKey;
  payloadFlipped[payloadFlipped.size() / 2] ^= 0x01;
  std::string headerFlipped = byKey;
  headerFlipped[headerFlipped.find("\n--- ") + 8] ^= 0x01;  // in the header's MAC
  const std::string cut = byKey.substr(0, byKey.size() - 70000);

  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string> passphrase;
    std::string keyFile;
    std::string message;  // empty: the user cancelled, nothing is shown
  };
  const std::vector<Case> cases = {
      {"wrong passphrase", byPassphrase, "een andere zin", "", "Wachtwoordzin past niet bij de versleutelde back-up"},
      {"wrong key", byKey, std::nullopt, work.Path("ander.txt"), "Sleutel past niet bij de versleutelde back-up"},
      {"payload byte changed", payloadFlipped, std::nullopt, work.Path("ons.txt"),
       "Versleutelde back-up is beschadigd"},
      {"header byte changed", headerFlipped, std::nullopt, work.Path("ons.txt"),
       "Kop van de versleutelde back-up is beschadigd"},
      {"cut off", cut, std::nullopt, work.Path("ons.txt"), "Versleutelde back-up is beschadigd of onvolledig"},
      {"no key file", byKey, std::nullopt, work.Path("geen.txt"), "Sleutelbestand niet gevonden"},
      {"passphrase question cancelled", byPassphrase, std::nullopt, "", ""},
  };
  const std::string remote = "RIDOLA_1234_donderdag.BAK.zst.age";
  for (const Case& c : cases) {
    window->Logboek->clear();
    passphraseAnswer = c.passphrase;
    keyFileAnswer = c.keyFile;
    const std::vector<std::string> boxes = Fetch(remote, c.bytes);
    if (c.message.empty()) {
      EXPECT_TRUE(boxes.empty()) << c.what;
    } else {
      ASSERT_EQ(boxes.size(), 1u) << c.what;
      EXPECT_THAT(boxes[0], ::testing::StartsWith("Terugzetten mislukt|" + c.message)) << c.what;
      EXPECT_THAT(boxes[0], ::testing::Not(::testing::HasSubstr(passphrase))) << c.what;
      EXPECT_THAT(boxes[0], ::testing::Not(::testing::HasSubstr("een andere zin"))) << c.what;
      ASSERT_FALSE(window->LogboekLines().empty()) << c.what;
      EXPECT_THAT(window->LogboekLines()[0], ::testing::HasSubstr(" fout: " + c.message)) << c.what;
    }
    EXPECT_TRUE(FilesIn(RestoreFolder()).empty())
        << c.what << ": " << ::testing::PrintToString(FilesIn(RestoreFolder()));
  }

  // An earlier restored backup stays as it was.
  test::WriteWhole(RestoreFolder() + "RIDOLA_1234_donderdag.BAK", "oud");
  passphraseAnswer = "een andere zin";
  ftp->WriteFile(remote, byPassphrase);
  window->ChangeDir("/");
  Select(remote);
  BoxAnswers boxes({QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Ok});
  QTest::mouseClick(window->BtnOphalen, Qt::LeftButton);
  ASSERT_EQ(boxes.Shown().size(), 3u);
  EXPECT_EQ(boxes.Shown()[1], "Controle bestanden|Bestand bestaat reeds, toch downloaden?");
  EXPECT_EQ(FilesIn(RestoreFolder()), std::vector<std::string>{"RIDOLA_1234_donderdag.BAK"});
  EXPECT_EQ(test::ReadWhole(RestoreFolder() + "RIDOLA_1234_donderdag.BAK"), "oud");
}

}  // namespace
}  // namespace ridola
