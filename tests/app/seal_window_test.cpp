// The window's sealed copy: "Sleutel maken" and the key field.
#include <QTest>
#include <gtest/gtest.h>

#include "box_answers.h"
#include "tests/seal/seal_test_kit.h"
#include "tests/support/temp_folder.h"
#include "window_fixture.h"

namespace ridola {
namespace {

bool AnyHolds(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

TEST_F(WindowTest, SleutelMakenShowsTheSecretKeyOnceHasItSavedAndKeepsOnlyThePublicKey) {
  THoofdscherm& w = Start(ClockAtMonday);
  test::TempFolder elders;
  const std::string path = elders.Path("mijn-sleutel.txt");
  std::string suggested;
  w.KiesBestandOmOpTeSlaan = [&](const std::string& suggestion) {
    suggested = suggestion;
    return path;
  };
  BoxAnswers boxes({QMessageBox::Ok, QMessageBox::Yes});
  QTest::mouseClick(w.SleutelMaken, Qt::LeftButton);

  const std::vector<std::string> identities = ReadAgeIdentityFile(path);
  ASSERT_EQ(identities.size(), 1u);
  const std::string recipient = AgeRecipientOf(identities.front());
  ASSERT_EQ(boxes.Shown().size(), 2u);
  EXPECT_NE(boxes.Shown()[0].find(identities.front()), std::string::npos) << boxes.Shown()[0];
  // The question that it is kept elsewhere: No is the default, and the
  // secret key is not shown a second time.
  EXPECT_NE(boxes.Shown()[1].find(path), std::string::npos) << boxes.Shown()[1];
  EXPECT_EQ(boxes.Shown()[1].find("AGE-SECRET-KEY"), std::string::npos);
  EXPECT_EQ(boxes.Defaults()[1], QMessageBox::No);
  EXPECT_EQ(suggested, folder.Path() + "sleutel.txt");

  EXPECT_EQ(w.BackupSleutels->text().toStdString(), recipient);
  EXPECT_EQ(w.BackupVersleuteling->currentText(), "Sleutel");
  EXPECT_EQ(Unstamped(w.LogboekLines()),
            std::vector<std::string>{" nieuwe sleutel in gebruik voor de versleuteling: " + recipient});
  // The settings were written at once, with the public key alone.
  const std::string settings = folder.ReadSettings();
  EXPECT_NE(settings.find("<BackupSleutels_Text>" + recipient + "</BackupSleutels_Text>"), std::string::npos);
  EXPECT_NE(settings.find("<BackupVersleuteling_ItemIndex>2</BackupVersleuteling_ItemIndex>"), std::string::npos);
  EXPECT_EQ(settings.find("AGE-SECRET-KEY"), std::string::npos);
}

// Backing out at either step changes nothing: the earlier key stays in use.
TEST_F(WindowTest, SleutelMakenThatIsNotSavedOrNotKeptElsewhereChangesNothing) {
  struct Case {
    const char* what;
    bool chooseFile;
    std::vector<QMessageBox::StandardButton> answers;
    bool fileLeft;
  };
  const std::vector<Case> cases = {
      {"no file chosen", false, {QMessageBox::Ok, QMessageBox::Ok}, false},
      {"not kept elsewhere", true, {QMessageBox::Ok, QMessageBox::No, QMessageBox::Ok}, true},
  };
  const TAgeKeyPair earlier = GenerateAgeKeyPair();
  for (const Case& c : cases) {
    THoofdscherm& w = Start();
    w.BackupVersleuteling->setCurrentIndex(1);
    w.BackupSleutels->setText(QString::fromStdString(earlier.recipient));
    test::TempFolder elders;
    const std::string path = elders.Path("sleutel.txt");
    w.KiesBestandOmOpTeSlaan = [&](const std::string&) { return c.chooseFile ? path : std::string(); };
    BoxAnswers boxes(c.answers);
    QTest::mouseClick(w.SleutelMaken, Qt::LeftButton);
    EXPECT_EQ(boxes.Shown().size(), c.answers.size()) << c.what;
    EXPECT_EQ(w.BackupVersleuteling->currentIndex(), 1) << c.what;
    EXPECT_EQ(w.BackupSleutels->text().toStdString(), earlier.recipient) << c.what;
    EXPECT_EQ(test::FileExists(path), c.fileLeft) << c.what;
    EXPECT_TRUE(w.LogboekLines().empty()) << c.what;
    Stop();
  }
}

TEST_F(WindowTest, ASecretKeyTypedIntoTheKeyFieldIsReplacedByItsPublicKeyBeforeItIsStored) {
  THoofdscherm& w = Start();
  const TAgeKeyPair pair = GenerateAgeKeyPair();
  w.BackupVersleuteling->setCurrentIndex(2);
  w.BackupSleutels->setText(QString::fromStdString(pair.identity));
  BoxAnswers boxes({QMessageBox::Ok});
  w.BackupSleutels->setFocus();
  QTest::keyClick(w.BackupSleutels, Qt::Key_Return);
  EXPECT_EQ(w.BackupSleutels->text().toStdString(), pair.recipient);
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_FALSE(AnyHolds(boxes.Shown(), "AGE-SECRET-KEY"));
  Stop();
  EXPECT_EQ(folder.ReadSettings().find("AGE-SECRET-KEY"), std::string::npos);
}

}  // namespace
}  // namespace ridola
