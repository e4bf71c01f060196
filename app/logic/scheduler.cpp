#include "app/logic/scheduler.h"

#include <cmath>

namespace ridola {

TDateTime NextBackupTime(TDateTime now, int dagen, TDateTime tijdstip) {
  const double timeOfDay = std::fabs(tijdstip - std::trunc(tijdstip));
  return std::floor(now) + dagen + timeOfDay;
}

bool TBackupScheduler::Tick(TDateTime& volgendeBackup) {
  // The run pumps window messages; a tick delivered meanwhile must not start
  // a second run inside the first.
  if (FRunning || (BackupRunning && BackupRunning())) return false;
  if (!AutoBackupChecked || !AutoBackupChecked()) return false;
  const TDateTime now = Clock();
  if (!(now > volgendeBackup)) return false;
  volgendeBackup = NextBackupTime(now, DagenValue ? DagenValue() : 1, TijdstipTime ? TijdstipTime() : 0.0);
  FRunning = true;
  if (SetTimerEnabled) SetTimerEnabled(false);
  struct Reenable {
    TBackupScheduler& self;
    ~Reenable() {
      self.FRunning = false;
      if (self.SetTimerEnabled) self.SetTimerEnabled(true);
    }
  } reenable{*this};
  if (ClickBackup) ClickBackup();
  return true;
}

void TBackupScheduler::DagenChanged() {
  if (!SetTimerEnabled) return;
  SetTimerEnabled(false);
  SetTimerEnabled(true);
}

}  // namespace ridola
