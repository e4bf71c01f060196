// The window while the database works: it stays alive, guards what must not
// start twice, and a close cancels the statement.
#include <QAction>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "backup_window_fixture.h"
#include "tests/support/matchers.h"

namespace ridola {
namespace {

using namespace test::matchers;
using Clock = std::chrono::steady_clock;

class DatabaseWaitTest : public BackupWindowTest {
 protected:
  // Runs `action` once, from the window's event loop, as soon as the
  // stand-in has received a batch starting with `text`.
  void WhenBatchArrives(const std::string& text, std::function<void()> action) {
    auto* poll = new QTimer(window.get());
    QObject::connect(poll, &QTimer::timeout, poll, [this, poll, text, action] {
      if (standin->Journal("batch " + text).empty()) return;
      poll->stop();
      action();
    });
    poll->start(5);
  }

  static std::chrono::milliseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }
};

// During a statement of several seconds the window's timers fire, the
// logbook grows, and nothing that needs the database starts a second time.
TEST_F(DatabaseWaitTest, WindowLivesOnWhileTheStatementRuns) {
  TdsStandinOptions options;
  options.replyDelayMs = 2000;
  Open(options);
  THoofdscherm& w = *window;
  w.AutoBackup->setChecked(true);
  const TDateTime due = w.FVolgendeBackup;  // yesterday: a tick would start a run

  // A timer that measures how late it fires.
  QTimer beat;
  Clock::time_point lastBeat = Clock::now();
  std::chrono::milliseconds longestGap{0};
  int beats = 0;
  QObject::connect(&beat, &QTimer::timeout, [&] {
    longestGap = std::max(longestGap, Since(lastBeat));
    lastBeat = Clock::now();
    ++beats;
  });

  bool checked = false;
  WhenBatchArrives("BACKUP", [&] {
    checked = true;
    EXPECT_FALSE(w.BackupKnop->isEnabled());
    EXPECT_FALSE(w.Button3->isEnabled());
    w.BackupKnop->click();   // disabled: nothing
    w.BackupKnopClick();     // and the handler itself refuses
    w.Button3Click();        // the database test waits too
    w.BackupRoutineTimer();  // the scheduler waits for its next tick
    EXPECT_EQ(w.FVolgendeBackup, due);
    w.BestandControler->SetEnabled(true);
    w.BestandControlerTimer();  // the delivery too, and stays armed
    EXPECT_TRUE(w.BestandControler->Enabled());
    w.Button1Click();  // a test mail goes out meanwhile, and says so
    lastBeat = Clock::now();
    beat.start(10);
  });
  w.BackupKnop->click();
  beat.stop();

  ASSERT_TRUE(checked);
  EXPECT_GT(beats, 50);
  EXPECT_LT(longestGap, std::chrono::milliseconds(500));
  const std::vector<std::string> lines = Unstamped(w.LogboekLines());
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind(" start backup ", 0) == 0; }),
      1);
  EXPECT_THAT(lines, Contains(" - Verzenden van een testbericht geslaagd"));
  EXPECT_THAT(lines, Not(Contains(HasSubstr(" fout: "))));
  EXPECT_EQ(lines.front(), " start bestandscontrole " + ExpectedFile());
  EXPECT_THAT(standin->Journal("batch update"), IsEmpty());
  EXPECT_EQ(standin->Journal("login ").size(), 1u);
  EXPECT_TRUE(w.BackupKnop->isEnabled());
  EXPECT_TRUE(w.Button3->isEnabled());
}

// Every way of closing the program during a long statement cancels it: the
// run ends within a bound, says it was cancelled, and the settings are saved.
TEST_F(DatabaseWaitTest, ClosingDuringTheStatementCancelsIt) {
  struct Case {
    const char* name;
    std::function<void(THoofdscherm&)> close;
  } cases[] = {
      {"SLUITEN", [](THoofdscherm& w) { w.Button5->click(); }},
      {"tray menu", [](THoofdscherm& w) { w.PopupMenu1->findChild<QAction*>("Sluirten1")->trigger(); }},
      {"window manager", [](THoofdscherm& w) { w.close(); }},
  };
  std::size_t mailed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string kosId = "99" + std::to_string(mailed);
    TdsStandinOptions options;
    options.replyDelayMs = 30000;
    Open(options);
    THoofdscherm& w = *window;
    w.P_KOSID->setText(QString::fromStdString(kosId));
    Clock::time_point closed{};
    WhenBatchArrives("BACKUP", [&] {
      closed = Clock::now();
      c.close(w);
    });
    const Clock::time_point started = Clock::now();
    w.BackupKnop->click();
    ASSERT_NE(closed, Clock::time_point{});
    EXPECT_LT(Since(closed), std::chrono::milliseconds(3000));
    EXPECT_LT(Since(started), std::chrono::seconds(20));

    EXPECT_THAT(standin->Journal("cancel"), ElementsAre("cancel"));
    const std::vector<std::string> lines = Unstamped(w.LogboekLines());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), std::string(" fout: ") + kBackupGeannuleerd);
    EXPECT_THAT(lines, Not(Contains(HasSubstr("einde SQL opdracht"))));
    EXPECT_FALSE(w.BestandControler->Enabled());
    const std::vector<std::string> statuses = MailedStatuses(mailed + 1);
    ASSERT_EQ(statuses.size(), ++mailed);
    EXPECT_EQ(statuses.back(), std::string("Mislukt ") + kBackupGeannuleerd);

    // Nothing starts any more, and the end of the program saves the settings.
    w.BackupKnopClick();
    EXPECT_EQ(standin->Journal("batch ").size(), 1u);
    window.reset();
    EXPECT_THAT(folder.ReadSettings(), HasSubstr("<P_KOSID_Text>" + kosId + "</P_KOSID_Text>"));
  }
}

}  // namespace
}  // namespace ridola
