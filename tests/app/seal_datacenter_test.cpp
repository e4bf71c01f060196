// Sealed copies through the real window against pyftpdlib: restored from
// files the standard tools made, refused when they do not open.
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "box_answers.h"
#include "datacenter_window_fixture.h"
#include "external_hash.h"
#include "seal/sealed_file.h"
#include "tests/seal/seal_test_kit.h"
#include "tests/support/fault_proxy.h"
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

// Opening a copy takes long too (the passphrase's key derivation alone about
// a second): the window's events go on meanwhile.
TEST_F(SealedRestoreTest, TheWindowStaysLiveWhileACopyIsOpened) {
  TSealOptions options;
  options.compressie = TCompressie::kSnel;
  options.versleuteling = TVersleuteling::kWachtwoordzin;
  options.passphrase = "zeven zeeen over";
  SealFile(work.Path("bron.BAK"), work.Path("x.BAK.zst.age"), options);
  passphraseAnswer = options.passphrase;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(10);
  auto last = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration longest{};
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const auto now = std::chrono::steady_clock::now();
    longest = std::max(longest, now - last);
    last = now;
  });
  ticker.start();
  const std::vector<std::string> boxes =
      Fetch("RIDOLA_1234_vrijdag.BAK.zst.age", test::ReadWhole(work.Path("x.BAK.zst.age")));
  ticker.stop();
  EXPECT_TRUE(boxes.empty()) << ::testing::PrintToString(boxes);
  EXPECT_TRUE(test::ReadWhole(RestoreFolder() + "RIDOLA_1234_vrijdag.BAK") == plain);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count(), 250);
}

// The delivery of sealed copies: the window's settings, the backup run, the
// file check's delivery and the restore browser, against pyftpdlib, with
// what arrives opened by Debian's age and zstd.
class SealedDeliveryTest : public SealedRestoreTest {
 protected:
  void SetUp() override {
    SealedRestoreTest::SetUp();
    ASSERT_EQ(RunTool({"age-keygen", "-o", work.Path("sleutel.txt")}), 0);
    ASSERT_EQ(RunTool({"age-keygen", "-y", work.Path("sleutel.txt")}, {}, work.Path("publiek.txt")), 0);
    recipient = test::ReadWhole(work.Path("publiek.txt"));
    recipient.pop_back();
    // Low for speed: the standard tool takes any work factor.
    window->ScryptWerkfactor = 10;
  }
  // The file opened by the standard tools, as an operator without this
  // program would: age -d (with the key file or the passphrase), then
  // zstd -d where it was compressed.
  std::string OpenedByTheTools(const std::string& sealed) {
    const std::string opened = work.Path("geopend");
    std::string step = sealed;
    if (sealed.ends_with(".age")) {
      const int status = passphrase.empty()
                             ? RunTool({"age", "-d", "-i", work.Path("sleutel.txt"), "-o", opened + ".zst", sealed})
                             : RunTool(AgeInTerminal({"-d", "-o", opened + ".zst", sealed}), {}, {},
                                       {"SEAL_TEST_PASSPHRASE=" + passphrase});
      if (status != 0) return "age -d: " + std::to_string(status);
      step = opened + ".zst";
    }
    if (step.ends_with(".zst") && sealed.find(".zst") != std::string::npos) {
      if (RunTool({"zstd", "-q", "-d", "-f", "-o", opened, step}) != 0) return "zstd -d failed";
      step = opened;
    }
    return test::ReadWhole(step);
  }
  // Every logbook line and mail, for secrets that must not be there.
  std::string Everything() {
    std::string all;
    for (const std::string& line : window->LogboekLines()) all += line + "\n";
    for (const test::ReceivedMail& mail : smtp.Mails()) all += mail.body + "\n";
    return all;
  }

  std::string recipient;
  std::string passphrase;
};

TEST_F(SealedDeliveryTest, BackupIsSealedUploadedProvenMailedAndRestoredAndTheStandardToolsOpenIt) {
  struct Case {
    int compressie;
    int versleuteling;
    std::string suffix;
  };
  const std::vector<Case> cases = {
      {1, 2, ".zst.age"},  // "Snel", "Sleutel"
      {2, 1, ".zst.age"},  // "Sterk", "Wachtwoordzin"
      {0, 2, ".age"},      // "Geen", "Sleutel"
  };
  THoofdscherm& w = *window;
  w.ActiesNa->SetItemIndex(1);
  w.VerwijderNaFtp->setChecked(true);
  w.Overschrijven->setChecked(true);
  std::size_t mails = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix + " " + std::to_string(c.compressie) + "/" + std::to_string(c.versleuteling));
    passphrase = c.versleuteling == 1 ? "zeven zeeen over" : "";
    w.Compressie->setCurrentIndex(c.compressie);
    w.BackupVersleuteling->setCurrentIndex(c.versleuteling);
    w.Wachtwoordzin->setText(QString::fromStdString(passphrase));
    w.BackupSleutels->setText(QString::fromStdString(recipient));
    w.BackupKnop->click();
    ASSERT_TRUE(w.BestandControler->Enabled()) << w.LogboekLines().front();
    const std::string backup = test::ReadWhole(ExpectedPath());
    ASSERT_FALSE(backup.empty());
    const std::string backupSha256 = test::ExternalHash(ExpectedPath(), THashAlgorithm::kSha256);
    w.Logboek->clear();
    w.BestandControlerTimer();

    const std::string sealedName = ExpectedFile() + c.suffix;
    const std::string remote = ftp->Root() + sealedName;
    ASSERT_TRUE(fs::exists(remote)) << ::testing::PrintToString(Chronological());
    EXPECT_FALSE(fs::exists(ftp->Root() + ExpectedFile())) << "the plain backup never leaves";
    EXPECT_TRUE(OpenedByTheTools(remote) == backup);
    const std::string remoteSha256 = test::ExternalHash(remote, THashAlgorithm::kSha256);
    // Both local files went once the copy was proven.
    EXPECT_FALSE(fs::exists(ExpectedPath()));
    EXPECT_FALSE(fs::exists(ExpectedPath() + c.suffix));
    EXPECT_THAT(Chronological(), ::testing::IsSupersetOf({" start compressie en versleuteling " + ExpectedFile(),
                                                          " kopie gemaakt en gecontroleerd " + sealedName + " (" +
                                                              std::to_string(backup.size()) + " -> " +
                                                              std::to_string(fs::file_size(remote)) + " bytes)",
                                                          " einde datacenter overdracht " + ExpectedPath() + c.suffix,
                                                          " bestand verwijderd " + ExpectedFile()}));
    ASSERT_EQ(MailedStatuses(++mails).size(), mails);
    EXPECT_EQ(MailedStatuses().back(), "FTP succesvol - " + sealedName);
    const std::string mail = smtp.Mails().back().body;
    if (c.compressie != 0) {
      EXPECT_THAT(mail, ::testing::HasSubstr("Gecomprimeerd: zstd, " +
                                             SizesBeforeAfter(backup.size(), fs::file_size(remote)) + "<BR>"));
    } else {
      EXPECT_THAT(mail, ::testing::Not(::testing::HasSubstr("Gecomprimeerd")));
    }
    EXPECT_THAT(mail, ::testing::HasSubstr(c.versleuteling == 1 ? "Versleuteld: age, wachtwoordzin<BR>"
                                                                : "Versleuteld: age, sleutel " + recipient + "<BR>"));
    EXPECT_THAT(mail, ::testing::HasSubstr("Bestand: " + sealedName + ", SHA-256 " + remoteSha256 + "<BR>"));
    EXPECT_THAT(mail, ::testing::HasSubstr("Geopend ter controle: gelijk aan de back-up (SHA-256 " + backupSha256));
    EXPECT_THAT(mail, ::testing::HasSubstr("Grootte op de server: " + std::to_string(fs::file_size(remote))));

    // And back through the restore browser.
    passphraseAnswer = passphrase;
    keyFileAnswer = work.Path("sleutel.txt");
    const std::vector<std::string> boxes = Fetch(sealedName, test::ReadWhole(remote));
    EXPECT_TRUE(boxes.empty()) << ::testing::PrintToString(boxes);
    EXPECT_TRUE(test::ReadWhole(RestoreFolder() + ExpectedFile()) == backup);
    fs::remove(RestoreFolder() + ExpectedFile());
    QTest::mouseClick(w.BtnVerbreken, Qt::LeftButton);

    EXPECT_THAT(Everything(), ::testing::Not(::testing::HasSubstr("AGE-SECRET-KEY")));
    if (!passphrase.empty()) {
      EXPECT_THAT(Everything(), ::testing::Not(::testing::HasSubstr(passphrase)));
    }
  }
}

TEST_F(SealedDeliveryTest, TheVaultGetsTheSealedCopyWrittenIntoItDirectly) {
  THoofdscherm& w = *window;
  w.ActiesNa->SetItemIndex(2);
  w.VerwijderNaFtp->setChecked(true);
  w.Compressie->setCurrentIndex(2);
  w.BackupVersleuteling->setCurrentIndex(0);
  const std::string local = PlaceBackup(plain);
  w.BestandControlerTimer();
  const std::string vault = JoinPath(w.BestemmingsMap->Text(), ExpectedFile() + ".zst");
  EXPECT_TRUE(OpenedByTheTools(vault) == plain);
  EXPECT_LT(fs::file_size(vault), plain.size() / 2);
  EXPECT_EQ(FilesIn(w.BestemmingsMap->Text()), std::vector<std::string>{ExpectedFile() + ".zst"});
  EXPECT_FALSE(fs::exists(local));
  EXPECT_FALSE(fs::exists(local + ".zst"));
  ASSERT_EQ(MailedStatuses(1).size(), 1u);
  EXPECT_EQ(MailedStatuses().back(), "Kluis export succesvol - " + vault);
  EXPECT_THAT(smtp.Mails().back().body,
              ::testing::HasSubstr("Gecomprimeerd: zstd, " + SizesBeforeAfter(plain.size(), fs::file_size(vault))));
}

// The encode, its check and the passphrase's key derivation (about a second
// each way at the program's work factor) take long: the window's events go
// on meanwhile, a 10 ms timer never waiting 250 ms or more (room for a
// loaded machine).
TEST_F(SealedDeliveryTest, TheWindowStaysLiveWhileTheCopyIsMadeAndChecked) {
  THoofdscherm& w = *window;
  w.ScryptWerkfactor = kAgeScryptWorkFactor;
  w.ActiesNa->SetItemIndex(2);
  w.Compressie->setCurrentIndex(1);
  w.BackupVersleuteling->setCurrentIndex(1);
  w.Wachtwoordzin->setText("zeven zeeen over");
  PlaceBackup(test::BackupLikeBytes(8 << 20, 3));
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(10);
  auto last = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration longest{};
  int ticks = 0;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const auto now = std::chrono::steady_clock::now();
    longest = std::max(longest, now - last);
    last = now;
    ++ticks;
  });
  ticker.start();
  const auto start = std::chrono::steady_clock::now();
  w.BestandControlerTimer();
  const auto took = std::chrono::steady_clock::now() - start;
  ticker.stop();
  ASSERT_TRUE(fs::exists(JoinPath(w.BestemmingsMap->Text(), ExpectedFile() + ".zst.age")))
      << ::testing::PrintToString(Chronological());
  EXPECT_GT(took, std::chrono::milliseconds(500)) << "too quick to show a stall";
  EXPECT_GT(ticks, 10);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count(), 250);
}

// The copy that travels is the encoded one, cut and resumed like any other.
TEST_F(SealedDeliveryTest, ACutUploadOfTheSealedCopyResumesAndTheCopyStillOpens) {
  THoofdscherm& w = *window;
  using test::Fault;
  test::FaultProxy proxy(ftp->Port(), {}, {.ftp = true});
  proxy.SetDataPlan({.toServer = {Fault::Kind::Close, 1 << 20}});
  w.DataCenterFTP->setText(QString::fromStdString("127.0.0.1:" + std::to_string(proxy.Port())));
  w.Pauze = [&](int seconds) {
    pauses.push_back(seconds);
    proxy.SetDataPlan({});
  };
  passphrase = "zeven zeeen over";
  w.ActiesNa->SetItemIndex(1);
  w.VerwijderNaFtp->setChecked(true);
  w.Compressie->setCurrentIndex(1);
  w.BackupVersleuteling->setCurrentIndex(1);
  w.Wachtwoordzin->setText(QString::fromStdString(passphrase));
  // Random pages barely compress: the sealed copy is larger than the cut.
  const std::string bytes = test::RandomBytes(3 << 20, 5);
  const std::string local = PlaceBackup(bytes);
  w.BestandControlerTimer();

  EXPECT_EQ(proxy.Faults(), 1);
  const std::string remote = ftp->Root() + ExpectedFile() + ".zst.age";
  EXPECT_TRUE(OpenedByTheTools(remote) == bytes);
  EXPECT_THAT(Chronological(), ::testing::Contains(" upload hervat vanaf 1048576 bytes (poging 2 van 5)"));
  ASSERT_EQ(MailedStatuses(1).size(), 1u);
  EXPECT_EQ(MailedStatuses().front(), "FTP succesvol - " + ExpectedFile() + ".zst.age");
  EXPECT_THAT(smtp.Mails().front().body, ::testing::HasSubstr("Hervatte pogingen: 1<BR>"));
  EXPECT_FALSE(fs::exists(local));
  EXPECT_THAT(Everything(), ::testing::Not(::testing::HasSubstr(passphrase)));
}

// Choices that cannot be carried out stop the delivery before anything is
// sent: the backup stays, and the mail and the logbook say why.
TEST_F(SealedDeliveryTest, UnusableChoicesFailTheDeliveryAndKeepTheBackup) {
  const TAgeKeyPair pasted = GenerateAgeKeyPair();
  struct Case {
    int versleuteling;
    std::string wachtwoordzin;
    std::string sleutels;
    std::string message;
  };
  const std::vector<Case> cases = {
      {1, "", "", "Geen wachtwoordzin ingesteld voor de versleuteling"},
      {2, "", "", "Geen publieke sleutel (age1...) ingesteld voor de versleuteling"},
      {2, "", "age1nietgoed", "Publieke sleutel nummer 1 is geen age1...-sleutel"},
      {2, "", recipient + " " + pasted.identity, "Publieke sleutel nummer 2 is geen age1...-sleutel"},
  };
  THoofdscherm& w = *window;
  w.ActiesNa->SetItemIndex(1);
  w.VerwijderNaFtp->setChecked(true);
  std::size_t mails = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    w.BackupVersleuteling->setCurrentIndex(c.versleuteling);
    w.Wachtwoordzin->setText(QString::fromStdString(c.wachtwoordzin));
    w.BackupSleutels->setText(QString::fromStdString(c.sleutels));
    w.Logboek->clear();
    const std::string local = PlaceBackup(plain);
    w.BestandControlerTimer();
    ASSERT_EQ(MailedStatuses(++mails).size(), mails);
    EXPECT_EQ(MailedStatuses().back(), "Mislukt " + c.message);
    EXPECT_THAT(w.LogboekLines().front(), ::testing::HasSubstr(" fout: " + c.message));
    EXPECT_TRUE(test::ReadWhole(local) == plain);
    EXPECT_EQ(FilesIn(ExportFolder()), std::vector<std::string>{ExpectedFile()});
    EXPECT_TRUE(FilesIn(ftp->Root()).empty());
    EXPECT_THAT(Everything(), ::testing::Not(::testing::HasSubstr("AGE-SECRET-KEY")));
  }
}

}  // namespace
}  // namespace ridola
