#include "app/logic/restore_drill.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "app/logic/logbook.h"
#include "app/logic/restore_download.h"
#include "common/exception_message.h"
#include "platform/file_path.h"
#include "seal/sealed_file.h"

namespace ridola {
namespace {

namespace fs = std::filesystem;

// The fetched copy's name in the backup folder: its own, so it never meets a
// backup of the same name.
const char* const kFetchedPrefix = "hersteltest_";

// Removes the file on a thread of its own, pumping meanwhile: giving back
// the blocks of a backup of some GiB takes the file system a good part of a
// second, too long for the window to stand still.
void RemoveQuietly(const std::string& path, const std::function<void()>& pump) {
  std::error_code ec;
  if (path.empty() || !fs::exists(fs::symlink_status(path, ec))) return;
  std::atomic<bool> done{false};
  std::thread worker([&path, &done] {
    std::error_code ignored;
    fs::remove(path, ignored);
    done = true;
  });
  while (!done) {
    if (pump) pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  worker.join();
}

// Runs the steps in order, timing each; the first failure ends the run.
class TStepRunner {
 public:
  TStepRunner(IDrillHost& host, TDrillResult& result) : host_(host), result_(result), start_(host.Seconds()) {}

  // False when an earlier step failed (the step does not run) or this one
  // fails (the failure is kept).
  template <typename F>
  bool Run(const char* name, F&& work) {
    if (!result_.failedStep.empty()) return false;
    host_.StepStarted(name);
    const double begin = host_.Seconds();
    try {
      work();
      result_.steps.push_back({name, host_.Seconds() - begin, true});
      return true;
    } catch (...) {
      result_.steps.push_back({name, host_.Seconds() - begin, false});
      result_.failedStep = name;
      result_.message = CurrentExceptionMessage();
      return false;
    }
  }
  void Finish() {
    result_.totalSeconds = host_.Seconds() - start_;
    result_.passed = result_.failedStep.empty();
  }

 private:
  IDrillHost& host_;
  TDrillResult& result_;
  double start_;
};

}  // namespace

const char* const kDrillWeekdays[7] = {"maandag", "dinsdag", "woensdag", "donderdag", "vrijdag", "zaterdag", "zondag"};

std::string DrillDatabaseName(const std::string& database) { return database + "_hersteltest"; }

TDateTime FirstDrillTime(TDateTime now, const TDrillSchedule& schedule) {
  const double timeOfDay = std::fabs(schedule.time - std::trunc(schedule.time));
  // DayOfWeek counts from Sunday (1); the setting from Monday (0).
  const int wanted = (schedule.weekday + 1) % 7 + 1;
  for (int day = 0;; ++day) {
    const TDateTime candidate = std::floor(now) + day + timeOfDay;
    if (DayOfWeek(candidate) == wanted && candidate > now) return candidate;
  }
}

bool TDrillScheduler::Tick(TDateTime& next) {
  // The drill pumps window messages; a tick delivered meanwhile must not
  // start a second one inside the first.
  if (FRunning || !Schedule) return false;
  const TDrillSchedule schedule = Schedule();
  const TDateTime now = Clock();
  if (!schedule.on) {
    next = 0;  // switched on again, it starts from its settings afresh
    return false;
  }
  if (next == 0) next = FirstDrillTime(now, schedule);
  if (now < next || (MayStart && !MayStart())) return false;
  const int weeks = schedule.weeks < 1 ? 1 : schedule.weeks;
  while (next <= now) next += 7.0 * weeks;
  FRunning = true;
  struct Done {
    bool& running;
    ~Done() { running = false; }
  } done{FRunning};
  if (RunDrill) RunDrill();
  return true;
}

std::string HashOfFile(const std::string& path, THashAlgorithm algorithm, const std::function<void()>& pump) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string(std::strerror(errno)) + ": " + path);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  TDigest digest(algorithm);
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error(std::string(std::strerror(errno)) + ": " + path);
    if (got == 0) break;
    digest.Update(buffer.data(), static_cast<std::size_t>(got));
    if (pump) pump();
  }
  return digest.FinishHex();
}

TDrillResult RunRestoreDrill(IDrillHost& host) {
  TDrillResult result;
  TStepRunner steps(host, result);
  const std::string database = host.Database();
  result.database = DrillDatabaseName(database);
  std::string fetched, plain;
  TOffsiteCopy copy;
  bool restoreStarted = false;
  const auto pump = [&host] { host.PumpMessages(); };
  const auto progress = [&host](const std::string& message) {
    if (const std::optional<int> percent = PercentProcessed(message)) host.StepProgress(*percent);
  };

  steps.Run("Ophalen", [&] {
    if (database.empty()) throw std::runtime_error("Geen database ingesteld");
    std::vector<std::string> listed;
    for (const TRemoteEntry& entry : host.ListDatacenter()) listed.push_back(entry.name);
    const std::optional<TOffsiteCopy> newest = NewestOffsiteCopy(host.RecordedCopies(), host.Location(), listed);
    if (!newest) throw std::runtime_error("Geen afgeleverde kopie met een vastgelegde hash op het datacenter gevonden");
    copy = *newest;
    result.copy = copy.name;
    result.size = copy.size;
    // The name was recorded from a delivery, and is listed by the server: it
    // must still be one plain name before it becomes a file here.
    if (!IsPlainFileName(copy.name)) throw std::runtime_error("Bestandsnaam niet bruikbaar: " + copy.name);
    fetched = JoinPath(host.BackupFolder(), kFetchedPrefix + copy.name);
    host.Fetch(copy.name, fetched, copy.size);
    host.CloseDatacenter();
  });
  if (!result.failedStep.empty()) host.CloseDatacenter();

  steps.Run("Hash", [&] {
    const std::string hash = HashOfFile(fetched, copy.algorithm, [&host] { host.PumpMessages(); });
    if (hash != copy.hash) {
      throw std::runtime_error(std::string(HashAlgorithmName(copy.algorithm)) + " van de kopie " + hash +
                               " wijkt af van de vastgelegde " + copy.hash);
    }
  });

  plain = fetched;
  if (SealFormatOfName(copy.name)) {
    steps.Run("Decoderen", [&] {
      plain = PlainFileName(fetched);
      host.Unseal(fetched, plain);
      // The sealed copy has done its part; the disk may be tight.
      RemoveQuietly(fetched, pump);
    });
  }

  steps.Run("Terugzetten", [&] {
    IRestoreServer& server = host.Server();
    const TRestoreSource source = ReadRestoreSource(server, plain);
    // One left by a drill that was cut off goes first; that there was none
    // is no failure.
    try {
      server.Execute(DropDatabaseStatement(result.database), {});
    } catch (const std::exception&) {
    }
    restoreStarted = true;
    server.Execute(
        RestoreStatement(result.database, plain, DefaultMoves(source.files, result.database, source.folders), false),
        progress);
  });

  steps.Run("Controle", [&] { host.Server().Execute(CheckDatabaseStatement(result.database), progress); });

  // Whatever happened before, nothing of the drill stays behind; a drop
  // that fails after a passed drill fails the drill.
  const bool passedSoFar = result.failedStep.empty();
  RemoveQuietly(fetched, pump);
  RemoveQuietly(plain, pump);
  RemoveQuietly(PartialPath(fetched), pump);
  if (restoreStarted) {
    if (passedSoFar) {
      steps.Run("Opruimen", [&] { host.Server().Execute(DropDatabaseStatement(result.database), {}); });
    } else {
      try {
        host.Server().Execute(DropDatabaseStatement(result.database), {});
      } catch (const std::exception&) {
        // The failure reported is the step's; a half-restored database the
        // server refuses to drop is dropped by the next drill.
      }
    }
  }
  steps.Finish();
  return result;
}

std::string DrillStatus(const TDrillResult& result) {
  if (result.passed) return "Hersteltest geslaagd";
  return "Mislukt Hersteltest " + result.failedStep + ": " + result.message;
}

std::string DrillSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds < 0 ? 0.0 : seconds);
  std::string out = text;
  if (const std::size_t dot = out.find('.'); dot != std::string::npos) out[dot] = ',';
  return out + " s";
}

std::string DrillReportHtml(const TDrillResult& result, const std::string& tijdstip) {
  std::string html;
  html += "Beste Kovat Ridola gebruiker,<BR><BR>";
  html +=
      "De kopie van de database op het datacenter werd opgehaald en op proef teruggezet, om te bewijzen dat ze "
      "bruikbaar is.<BR><BR>";
  html += "-- Kovat Ridola hersteltest ---<BR><BR>";
  html += "Kopie: " + result.copy + "<BR>";
  if (result.size >= 0) html += "Grootte: " + std::to_string(result.size) + " bytes<BR>";
  html += "Testdatabase: " + result.database + "<BR>";
  html += "Tijdstip: " + tijdstip + "<BR><BR>";
  for (const TDrillStep& step : result.steps) {
    html += step.name + ": " + DrillSeconds(step.seconds) + (step.passed ? "" : " (mislukt)") + "<BR>";
  }
  html += "Totaal: " + DrillSeconds(result.totalSeconds) + "<BR><BR>";
  html += "Status hersteltest: " + DrillStatus(result) + "<BR><BR>";
  return html;
}

}  // namespace ridola
