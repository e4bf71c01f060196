#pragma once
// The automatic backup: a check every timer period whether the next backup
// time has passed, and the computation of the time after it.
#include <functional>

#include "common/date_time.h"

namespace ridola {

// `dagen` days after the date of `now`, at the time of day of `tijdstip`
// (its date part is ignored).
TDateTime NextBackupTime(TDateTime now, int dagen, TDateTime tijdstip);

// Works on the window through its slots so that it runs, and is tested,
// without one. Only `ClickBackup` and `SetTimerEnabled` have effects.
class TBackupScheduler {
 public:
  std::function<TDateTime()> Clock = Now;
  std::function<bool()> AutoBackupChecked;
  std::function<int()> DagenValue;
  std::function<TDateTime()> TijdstipTime;
  // Disabling and enabling again restarts the timer's countdown.
  std::function<void(bool enabled)> SetTimerEnabled;
  // Runs the whole backup before returning; reports its own errors.
  std::function<void()> ClickBackup;
  // True while a backup run started by hand is in progress.
  std::function<bool()> BackupRunning;

  // One timer period: starts a backup when automatic backups are on and
  // `volgendeBackup` has passed, moving it on first. Returns whether it did.
  bool Tick(TDateTime& volgendeBackup);

  // The interval changed. The period stays the 10-second check, so the time
  // of day is kept; only the countdown restarts.
  void DagenChanged();

  bool Running() const { return FRunning; }

 private:
  bool FRunning = false;
};

}  // namespace ridola
