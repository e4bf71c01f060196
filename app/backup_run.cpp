#include "app/backup_run.h"

#include <QApplication>
#include <QMessageBox>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "app/hoofdscherm.h"
#include "common/text_encoding.h"
#include "platform/odbc_connection_string.h"
#include "platform/regional_settings.h"

namespace ridola {

std::string LongDayName(TDateTime date, const char* localeName) {
  return RegionalLongDayName(DayOfWeek(date), localeName);
}

std::string BackupFileName(std::string_view kosId, std::string_view weekday) {
  std::string name = "RIDOLA_";
  name += kosId;
  name += '_';
  name += weekday;
  name += ".BAK";
  return name;
}

namespace {

std::string Enclose(std::string_view text, char open, char close) {
  std::string out(1, open);
  for (char c : text) {
    out += c;
    if (c == close) out += c;
  }
  out += close;
  return out;
}

}  // namespace

std::string QuoteSqlIdentifier(std::string_view name) { return Enclose(name, '[', ']'); }

std::string QuoteSqlUnicodeLiteral(std::string_view text) { return "N" + Enclose(text, '\'', '\''); }

std::string BackupStatement(std::string_view database, std::string_view path) {
  return "BACKUP DATABASE " + QuoteSqlIdentifier(database) + " TO DISK = " +
         QuoteSqlUnicodeLiteral(path) + " WITH CHECKSUM";
}

std::string VerifyStatement(std::string_view path) {
  return "RESTORE VERIFYONLY FROM DISK = " + QuoteSqlUnicodeLiteral(path) + " WITH CHECKSUM";
}

std::string ConnectionString(std::string_view password, std::string_view user,
                             std::string_view database, std::string_view server) {
  return "Provider=SQLOLEDB.1;Password=" + QuoteConnectionValue(password) +
         ";Persist Security Info=True;User ID=" + QuoteConnectionValue(user) +
         ";Initial Catalog=" + QuoteConnectionValue(database) +
         ";Data Source=" + QuoteConnectionValue(server);
}

std::string CurrentExceptionMessage() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

void RunBackup(IBackupRunHost& host, TLogbook& log) {
  host.SetBusyCursor(true);
  try {
    const std::string file = BackupFileName(host.KosId(), host.Weekday());
    host.SetBackupBestand(file);
    log.StartBackup(file);
    host.PumpMessages();

    const std::string folder = host.BackupMap();
    const std::string path = TLogbook::JoinPath(folder, file);
    std::error_code ec;
    if (host.Overschrijven() && std::filesystem::exists(path, ec) &&
        !std::filesystem::is_directory(path, ec)) {
      log.VerwijderdVorigeBackup(folder, file);
      std::filesystem::remove(path, ec);  // a failure shows in the backup itself
    }

    const std::string statement = BackupStatement(host.DatabaseName(), path);
    log.StartSqlOpdracht(statement);
    host.ExecuteStatement(statement);
    log.EindeSqlOpdracht();
    host.PumpMessages();
    // A backup the server cannot read back is never delivered.
    const std::string verify = VerifyStatement(path);
    log.StartSqlOpdracht(verify);
    host.ExecuteStatement(verify);
    log.EindeSqlOpdracht();
    host.PumpMessages();
    host.SetBusyCursor(false);

    host.SetBackupLocatie(host.BackupMap());
    log.StartBestandscontrole(file);
    host.PumpMessages();
    host.ArmFileCheck();
  } catch (...) {
    const std::string message = CurrentExceptionMessage();
    try {
      host.SendStatusMail("Mislukt " + message);
    } catch (...) {
      // The mail logs its own failures; the run's error still gets its line.
    }
    host.HandleError(message);
  }
  host.SetBusyCursor(false);
}

}  // namespace ridola

// ---- the window's database handlers ----

namespace ridola {

namespace {

void ExecuteOnDatabase(THoofdscherm& w, const std::string& sql) {
  w.ADOCommand.CommandText = sql;
  w.ADOCommand.Execute();
}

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
  void SetBackupBestand(const std::string& name) override { w.FBackupBestand = name; }
  void SetBackupLocatie(const std::string& folder) override { w.FBackupLocatie = folder; }
  void SetBusyCursor(bool on) override {
    if (on == busy) return;
    busy = on;
    if (on) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
      QApplication::restoreOverrideCursor();
    }
  }
  void PumpMessages() override { QCoreApplication::processEvents(); }
  void ExecuteStatement(const std::string& sql) override {
    // Closing the window cancels the statement and every later one; the run
    // says so instead of passing on the driver's bare cancel.
    if (w.Closing()) throw std::runtime_error(kBackupGeannuleerd);
    try {
      ExecuteOnDatabase(w, sql);
    } catch (const EADOError& e) {
      if (w.Closing() && e.SqlState() == "HY008") throw std::runtime_error(kBackupGeannuleerd);
      throw;
    }
  }
  void ArmFileCheck() override {
    w.FBestandOntbreektSinds = 0;
    w.BestandControler->SetEnabled(true);
  }
  void SendStatusMail(const std::string& status) override {
    w.StuurEmailToHelpdeBackupEmail(status);
  }
  void HandleError(const std::string& message) override { w.ApplicationEvents1Exception(message); }

 private:
  THoofdscherm& w;
  bool busy = false;
};

}  // namespace

// Marks one backup run or database test for its whole length, the pumped
// waits between its statements included, and shows it on the buttons.
class THoofdscherm::TDatabaseWork {
 public:
  explicit TDatabaseWork(THoofdscherm& w) : w_(w) {
    ++w_.FDatabaseWork;
    w_.DatabaseButtonStates();
  }
  ~TDatabaseWork() {
    --w_.FDatabaseWork;
    w_.DatabaseButtonStates();
  }
  TDatabaseWork(const TDatabaseWork&) = delete;
  TDatabaseWork& operator=(const TDatabaseWork&) = delete;

 private:
  THoofdscherm& w_;
};

bool THoofdscherm::DatabaseInUse() const { return FDatabaseWork > 0 || ADO.Busy(); }

bool THoofdscherm::BackupMayStart() const { return !DatabaseInUse() && !FDeliveryRunning && !FClosing; }

void THoofdscherm::DatabaseButtonStates() {
  const bool free = !DatabaseInUse() && !FClosing;
  const bool backup = BackupMayStart();
  // Unchanged states: no repaint, so the idle program stays idle.
  if (BackupKnop->isEnabled() != backup) BackupKnop->setEnabled(backup);
  if (Button3->isEnabled() != free) Button3->setEnabled(free);
}

void THoofdscherm::BackupKnopClick() {
  // The run pumps messages while the server works: a second click, or one
  // from the scheduler, must not start a second run on the same connection.
  // Nor may a run start while the delivery uploads or copies the file the
  // run would write over.
  if (!BackupMayStart()) return;
  TDatabaseWork work(*this);
  TWindowBackupHost host(*this);
  RunBackup(host, Log);
}

}  // namespace ridola

namespace ridola {

void THoofdscherm::ADOBeforeConnect() {
  ADO.SetConnectionString(ConnectionString(
      xPaswoordSQL->text().toStdString(), xLoginSQL->text().toStdString(),
      P_DATABASE->text().toStdString(), xLoginServer->text().toStdString()));
}

void THoofdscherm::Button3Click() {
  if (DatabaseInUse() || FClosing) return;
  TDatabaseWork work(*this);
  try {
    ADO.Open();
    QMessageBox box(QMessageBox::Information, "Database koppeling",
                    "Kovat Ridola SQL werd database met succes geopend", QMessageBox::Ok);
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

}  // namespace ridola
