// The scheduler's handlers in the real window, with the window's clock
// injected and real backups against the SQL Server stand-in.
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "app/logic/timestamp_format.h"
#include "backup_window_fixture.h"

namespace ridola {
namespace {

constexpr double kSecond = 1.0 / 86400.0;

class BackupSchedulerTest : public BackupWindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    start = Monday();
    fakeNow = start;
    Open(TdsStandinOptions{});
    window->AutoBackup->setChecked(true);
    window->Tijdstip->SetTime(EncodeDate(2012, 1, 28) + EncodeTime(3, 0, 0, 0));
  }
  int Backups() const { return static_cast<int>(standin->Journal("backup ").size()); }

  double start = 0;
};

TEST_F(BackupSchedulerTest, FirstBackupShortlyAfterStartThenAtTheChosenTime) {
  THoofdscherm& w = *window;
  EXPECT_NEAR(w.FVolgendeBackup, EncodeDate(2025, 12, 7), 1e-9);  // yesterday 00:00

  fakeNow = start + 13 * kSecond;
  w.BackupRoutineTimer();
  EXPECT_EQ(Backups(), 1);
  EXPECT_EQ(SqlServerStandin::CountBackupSets(ExpectedPath()), 1);
  EXPECT_NEAR(w.FVolgendeBackup, EncodeDate(2025, 12, 9) + EncodeTime(3, 0, 0, 0), 1e-9);
  EXPECT_TRUE(w.BackupRoutine->Enabled());
  w.GeneralTimer();
  EXPECT_EQ(w.Label22->text().toStdString(), "09-12-2025 03:00");

  fakeNow = EncodeDate(2025, 12, 9) + EncodeTime(2, 59, 55, 0);
  w.BackupRoutineTimer();
  EXPECT_EQ(Backups(), 1);
  fakeNow = EncodeDate(2025, 12, 9) + EncodeTime(3, 0, 5, 0);
  w.BackupRoutineTimer();
  EXPECT_EQ(Backups(), 2);
  EXPECT_EQ(w.FBackupBestand, "RIDOLA_1234_Tuesday.BAK");
}

TEST_F(BackupSchedulerTest, IntervalChangeKeepsTheTenSecondCheckAndTheTimeOfDay) {
  THoofdscherm& w = *window;
  fakeNow = start + 13 * kSecond;
  w.BackupRoutineTimer();
  ASSERT_EQ(Backups(), 1);
  const double due = w.FVolgendeBackup;

  w.Dagen->setValue(3);
  EXPECT_EQ(w.BackupRoutine->Interval(), 10000);
  EXPECT_TRUE(w.BackupRoutine->Enabled());
  EXPECT_EQ(w.FVolgendeBackup, due);

  // Due on the 9th at 03:00 as computed then; from that run on, three days.
  fakeNow = due + 10 * kSecond;
  w.BackupRoutineTimer();
  EXPECT_EQ(Backups(), 2);
  EXPECT_NEAR(w.FVolgendeBackup, EncodeDate(2025, 12, 12) + EncodeTime(3, 0, 0, 0), 1e-9);
  fakeNow = EncodeDate(2025, 12, 11) + EncodeTime(3, 0, 5, 0);
  w.BackupRoutineTimer();
  EXPECT_EQ(Backups(), 2);
}

// A stored interval other than 1 arms the check while the settings are read;
// the catch-up backup still comes at the first check, and the next one at the
// chosen time of day.
TEST_F(BackupSchedulerTest, StoredIntervalKeepsTheCatchUpBackupAndTheTimeOfDay) {
  window.reset();
  folder.WriteSettings(
      SettingsWith("    <AutoBackup_Checked>TRUE</AutoBackup_Checked>\r\n"
                   "    <Dagen_Value>3</Dagen_Value>\r\n"));
  Open(TdsStandinOptions{});
  THoofdscherm& w = *window;
  ASSERT_EQ(w.Dagen->value(), 3);
  EXPECT_TRUE(w.BackupRoutine->Enabled());
  EXPECT_EQ(w.BackupRoutine->Interval(), 10000);

  w.Tijdstip->SetTime(EncodeDate(2012, 1, 28) + EncodeTime(3, 0, 0, 0));
  fakeNow = start + 10 * kSecond;
  w.BackupRoutineTimer();
  EXPECT_EQ(Backups(), 1);
  EXPECT_NEAR(w.FVolgendeBackup, EncodeDate(2025, 12, 11) + EncodeTime(3, 0, 0, 0), 1e-9);
}

TEST_F(BackupSchedulerTest, AutoBackupOffThenOn) {
  THoofdscherm& w = *window;
  w.AutoBackup->setChecked(false);
  const double before = w.FVolgendeBackup;
  fakeNow = start + 13 * kSecond;
  w.BackupRoutineTimer();
  fakeNow += 3600 * kSecond;
  w.BackupRoutineTimer();
  EXPECT_EQ(Backups(), 0);
  EXPECT_EQ(w.FVolgendeBackup, before);

  w.AutoBackup->setChecked(true);
  fakeNow += 10 * kSecond;
  w.BackupRoutineTimer();
  EXPECT_EQ(Backups(), 1);
}

TEST_F(BackupSchedulerTest, NoSecondRunFromInsideTheFirst) {
  THoofdscherm& w = *window;
  w.BackupRoutine->SetEnabled(true);
  bool timerEnabledDuringRun = true;
  // Delivered while the run pumps messages, with the backup still due.
  QTimer::singleShot(0, [&] {
    timerEnabledDuringRun = w.BackupRoutine->Enabled();
    w.FVolgendeBackup = fakeNow - 1;
    w.BackupRoutineTimer();
  });
  fakeNow = start + 13 * kSecond;
  w.BackupRoutineTimer();
  EXPECT_EQ(Backups(), 1);
  EXPECT_FALSE(timerEnabledDuringRun);
  EXPECT_TRUE(w.BackupRoutine->Enabled());
}

}  // namespace
}  // namespace ridola
