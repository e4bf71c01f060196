// The window's database handlers: "Backup database", the database "TEST",
// the scheduler's tick and the connection's settings. They adapt the
// window's controls to the backup run and the scheduler, which know no
// window.
#include <QApplication>
#include <QMessageBox>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/logic/backup_run.h"
#include "app/hoofdscherm.h"
#include "app/logic/scheduler.h"
#include "common/exception_message.h"
#include "platform/pump.h"

namespace ridola {

namespace {

// The window as the backup run sees it.
class TWindowBackupHost : public IBackupRunHost {
 public:
  explicit TWindowBackupHost(THoofdscherm& w) : w(w) {}
  ~TWindowBackupHost() override { SetBusyCursor(false); }

  std::string KosId() override { return w.P_KOSID->text().toStdString(); }
  std::string DatabaseName() override { return w.P_DATABASE->text().toStdString(); }
  std::string BackupMap() override { return w.BackupMap->Text(); }
  bool Overschrijven() override { return w.Overschrijven->isChecked(); }
  std::string Weekday() override { return LongDayName(w.Clock()); }
  TDateTime Now() override { return w.Clock(); }
  void SetBackupBestand(const std::string& name) override { w.FBackupBestand = name; }
  void SetBusyCursor(bool on) override {
    if (on == busy) return;
    busy = on;
    if (on) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
      QApplication::restoreOverrideCursor();
    }
  }
  void PumpMessages() override { Pump(); }
  void ExecuteStatement(const std::string& sql) override {
    Run(sql, [this] { w.ADOCommand.Execute(); });
  }
  bool SqlCompressie() override { return w.SQLCompressie->isChecked(); }
  std::vector<std::optional<std::string>> QueryRow(const std::string& sql) override {
    TADORecordSet rows;
    Run(sql, [&] { rows = w.ADOCommand.Query(); });
    if (rows.Rows.empty()) return {};
    return std::move(rows.Rows.front());
  }
  void ArmFileCheck() override {
    w.FBestandOntbreektSinds = 0;
    w.BestandControler->SetEnabled(true);
  }
  void SendStatusMail(const std::string& status) override { w.StuurEmailToHelpdeBackupEmail(status); }
  void HandleError(const std::string& message) override { w.ApplicationEvents1Exception(message); }

 private:
  // Closing the window cancels the statement and every later one; the run
  // says so instead of passing on the driver's bare cancel.
  template <typename Work>
  void Run(const std::string& sql, Work work) {
    if (w.Closing()) throw std::runtime_error(kBackupGeannuleerd);
    try {
      w.ADOCommand.CommandText = sql;
      work();
    } catch (const EADOError& e) {
      if (w.Closing() && e.SqlState() == "HY008") throw std::runtime_error(kBackupGeannuleerd);
      throw;
    }
  }

  THoofdscherm& w;
  bool busy = false;
};

}  // namespace

// One backup run or database test for its whole length, the pumped waits
// between its statements included.
void THoofdscherm::MarkDatabaseWork(bool on) {
  FDatabaseWork += on ? 1 : -1;
  DatabaseButtonStates();
}

bool THoofdscherm::DatabaseInUse() const { return FDatabaseWork > 0 || ADO.Busy(); }

bool THoofdscherm::BackupMayStart() const { return !DatabaseInUse() && !FDeliveryRunning && !FClosing; }

void THoofdscherm::DatabaseButtonStates() {
  const bool free = !DatabaseInUse() && !FClosing;
  const bool backup = BackupMayStart();
  // Unchanged states: no repaint, so the idle program stays idle.
  if (BackupKnop->isEnabled() != backup) BackupKnop->setEnabled(backup);
  if (Button3->isEnabled() != free) Button3->setEnabled(free);
  if (BtnTerugzetten->isEnabled() != free) BtnTerugzetten->setEnabled(free);
}

void THoofdscherm::BackupKnopClick() {
  // The run pumps messages while the server works: a second click, or one
  // from the scheduler, must not start a second run on the same connection.
  // Nor may a run start while the delivery uploads or copies the file the
  // run would write over.
  if (!BackupMayStart()) return;
  TWorkScope work(*this, &THoofdscherm::MarkDatabaseWork);
  TWindowBackupHost host(*this);
  if (std::optional<TBackupFile> backup = RunBackup(host, Log)) {
    FBackupLocatie = backup->folder;
    FBackup = std::move(*backup);
  }
}

void THoofdscherm::ADOBeforeConnect() {
  ADO.SetConnectionString(ConnectionString(xPaswoordSQL->text().toStdString(), xLoginSQL->text().toStdString(),
                                           P_DATABASE->text().toStdString(), xLoginServer->text().toStdString()));
}

void THoofdscherm::Button3Click() {
  if (DatabaseInUse() || FClosing) return;
  TWorkScope work(*this, &THoofdscherm::MarkDatabaseWork);
  try {
    ADO.Open();
    QMessageBox box(QMessageBox::Information, "Database koppeling", "Kovat Ridola SQL werd database met succes geopend",
                    QMessageBox::Ok);
    box.exec();
    ADO.Close();
  } catch (...) {
    // Added as a line rather than replacing the logbook, so the operator's
    // record of what the program did is kept.
    const std::string message = CurrentExceptionMessage();
    Log.AddLine(message);
    ApplicationEvents1Exception(message);
  }
}

void THoofdscherm::ConnectScheduler() {
  Scheduler.Clock = [this] { return Clock(); };
  Scheduler.AutoBackupChecked = [this] { return AutoBackup->isChecked(); };
  Scheduler.DagenValue = [this] { return Dagen->value(); };
  Scheduler.TijdstipTime = [this] { return Tijdstip->Time(); };
  Scheduler.SetTimerEnabled = [this](bool on) { BackupRoutine->SetEnabled(on); };
  Scheduler.ClickBackup = [this] { BackupKnop->click(); };
  Scheduler.BackupRunning = [this] { return !BackupMayStart(); };
}

void THoofdscherm::BackupRoutineTimer() { Scheduler.Tick(FVolgendeBackup); }

void THoofdscherm::DagenChange() { Scheduler.DagenChanged(); }

}  // namespace ridola
