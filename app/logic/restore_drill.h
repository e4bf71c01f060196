#pragma once
// The restore drill: on a schedule, the newest copy on the datacenter is
// fetched, proven against the hash the delivery recorded for it, decoded
// when sealed, restored under a database name of its own with files of its
// own, checked by the server for consistency, and removed again; the result
// and the time of each step are mailed. A drill never touches the live
// database, the copy on the datacenter or the settings.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/logic/database_restore.h"
#include "app/logic/datacenter.h"
#include "app/logic/offsite_copies.h"
#include "common/date_time.h"
#include "common/digest.h"

namespace ridola {

// The test database of `database`: "<database>_hersteltest". The name is
// the drill's own: one left behind by a drill that was cut off is dropped
// by the next.
std::string DrillDatabaseName(const std::string& database);

// When the drill runs: off, or every `weeks` weeks on a weekday at a time.
struct TDrillSchedule {
  bool on = false;
  int weeks = 1;
  int weekday = 0;     // 0 = maandag ... 6 = zondag
  TDateTime time = 0;  // its time of day; the date part is ignored
};
// The weekdays as the setting lists them.
extern const char* const kDrillWeekdays[7];

// The first moment after `now` on the schedule's weekday at its time.
TDateTime FirstDrillTime(TDateTime now, const TDrillSchedule& schedule);

// Works on the window through its slots, as the backup scheduler does.
class TDrillScheduler {
 public:
  std::function<TDateTime()> Clock = Now;
  std::function<TDrillSchedule()> Schedule;
  // Whether nothing else holds the datacenter connection or the database.
  std::function<bool()> MayStart;
  // Runs the whole drill before returning; reports its own errors.
  std::function<void()> RunDrill;

  // One timer period. `next` is 0 until the schedule has been read; the
  // first tick sets it. When it has passed and the drill may start, it moves
  // on by the schedule's weeks (past the present, so a program that was off
  // for a while runs one drill, not one for each missed date) and the drill
  // runs. Returns whether it ran.
  bool Tick(TDateTime& next);
  bool Running() const { return FRunning; }

 private:
  bool FRunning = false;
};

// One step of a drill and the time it took.
struct TDrillStep {
  std::string name;
  double seconds = 0;
  bool passed = true;
};

struct TDrillResult {
  bool passed = false;
  std::string copy;  // the name on the datacenter
  std::int64_t size = -1;
  std::string database;  // the test database
  std::vector<TDrillStep> steps;
  double totalSeconds = 0;
  std::string failedStep;  // empty when it passed
  std::string message;     // the failure's text
};

// What the drill needs of the window.
class IDrillHost {
 public:
  virtual ~IDrillHost() = default;
  virtual std::string Database() = 0;
  // The folder the server writes its backups to and can read from.
  virtual std::string BackupFolder() = 0;
  // The datacenter's server and folder as the delivery records them.
  virtual std::string Location() = 0;
  virtual std::vector<TOffsiteCopy> RecordedCopies() = 0;
  // Connects, changes into the datacenter folder and lists it.
  virtual std::vector<TRemoteEntry> ListDatacenter() = 0;
  // Downloads the copy whole into `path` (FetchWhole).
  virtual void Fetch(const std::string& name, const std::string& path, std::int64_t size) = 0;
  // Never fails.
  virtual void CloseDatacenter() = 0;
  // Decodes a sealed copy (its name says how) into `plain`.
  virtual void Unseal(const std::string& sealed, const std::string& plain) = 0;
  // A connection of its own to the server's master database.
  virtual IRestoreServer& Server() = 0;
  virtual void PumpMessages() = 0;
  // Seconds on a clock that only moves forward, for the steps' times.
  virtual double Seconds() = 0;
  // A step begins; and its progress, 0 to 100, where the server tells.
  virtual void StepStarted(const std::string& step) = 0;
  virtual void StepProgress(int percent) = 0;
};

// The file's hash in lower-case hexadecimal, pumping between pieces.
std::string HashOfFile(const std::string& path, THashAlgorithm algorithm, const std::function<void()>& pump);

// Runs the drill. Every failure ends up in the result, none leaves; the
// test database and the fetched files are removed on every path.
TDrillResult RunRestoreDrill(IDrillHost& host);

// "Hersteltest geslaagd", or "Mislukt Hersteltest " + step + ": " + message.
std::string DrillStatus(const TDrillResult& result);
// "12,3 s": seconds with one decimal, as the report shows them.
std::string DrillSeconds(double seconds);
// The mail's HTML: the status, the copy and the test database, each step's
// time and the total.
std::string DrillReportHtml(const TDrillResult& result, const std::string& tijdstip);

}  // namespace ridola
