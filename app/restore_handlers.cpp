// The window's handlers for restoring into the database: "Terugzetten in
// database" with its dialog, and the restore drill on its schedule. Both
// work on a connection of their own to the server's master database, so
// the database they restore over or next to is not held by the program's
// own connection, and a cancel ends only their statement.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "app/database_restore_dialog.h"
#include "app/hoofdscherm.h"
#include "app/logic/backup_run.h"
#include "app/logic/datacenter.h"
#include "app/logic/datacenter_transport.h"
#include "app/logic/restore_download.h"
#include "app/logic/timestamp_format.h"
#include "common/exception_message.h"
#include "common/text_encoding.h"
#include "platform/executable_folder.h"
#include "platform/file_path.h"
#include "platform/pump.h"

namespace ridola {
namespace {

namespace fs = std::filesystem;

void PumpMessages() { Pump(); }

// A connection of its own to master, made from the window's database
// settings when first used and closed with this object.
class TRestoreConnection : public IRestoreServer {
 public:
  explicit TRestoreConnection(THoofdscherm& w) : w(w) {
    connection.BeforeConnect = [this] {
      connection.SetConnectionString(ConnectionString(this->w.xPaswoordSQL->text().toStdString(),
                                                      this->w.xLoginSQL->text().toStdString(), "master",
                                                      this->w.xLoginServer->text().toStdString()));
    };
    connection.OnWaiting = [this] {
      // The program is ending: the statement goes, and nothing follows it.
      if (this->w.Closing() && !connection.Aborted()) connection.Abort();
      PumpMessages();
    };
    command.Connection = &connection;
  }

  TResultTable Query(const std::string& sql) override {
    Prepare(sql);
    TADORecordSet rows = command.Query();
    return {std::move(rows.Fields), std::move(rows.Rows)};
  }

  void Execute(const std::string& sql, const std::function<void(const std::string&)>& message) override {
    Prepare(sql);
    connection.OnInfoMessage = [&message](const TADOInfoMessage& info) {
      if (message) message(info.Text);
    };
    struct Forget {
      TADOConnection& connection;
      ~Forget() { connection.OnInfoMessage = nullptr; }
    } forget{connection};
    command.Execute();
  }

  void Cancel() {
    cancelled = true;
    connection.Cancel();
  }
  // Whether the operator broke off the work.
  bool Cancelled() const { return cancelled; }

 private:
  void Prepare(const std::string& sql) {
    if (cancelled) throw EADOError(kOperationCancelled, "HY008");
    command.CommandText = sql;
    command.CommandTimeout = w.HerstelOpdrachtTimeout;
  }

  THoofdscherm& w;
  TADOConnection connection;
  TADOCommand command;
  bool cancelled = false;
};

bool IsBackupFileName(const fs::path& path) {
  return SameTextAscii(path.extension().string(), ".BAK") && IsPlainFileName(path.filename().string());
}

// The window as the dialog sees it.
class TWindowRestoreWork : public IRestoreDialogWork {
 public:
  explicit TWindowRestoreWork(THoofdscherm& w) : w(w) {}

  TRestoreSource Read(const std::string& file) override {
    TRestoreSource source;
    w.AlsDatabaseWerk([&] {
      try {
        const std::string path = MoveIntoBackupFolder(file, w.BackupMap->Text(), w.Clock(), PumpMessages);
        if (path != file) w.HerstelRegel("Back-up bestand verplaatst naar " + path);
        if (file == w.FLaatstOpgehaald) w.FLaatstOpgehaald = path;
        TRestoreConnection server(w);
        source = ReadRestoreSource(server, path);
      } catch (...) {
        w.ApplicationEvents1Exception(CurrentExceptionMessage());
        throw;
      }
    });
    return source;
  }

  void Run(const TRestoreRequest& request, const TRestoreEvents& events) override {
    w.AlsDatabaseWerk([&] {
      TRestoreConnection server(w);
      current = &server;
      struct Forget {
        TRestoreConnection*& current;
        ~Forget() { current = nullptr; }
      } forget{current};
      std::string step;
      TRestoreEvents logged = events;
      logged.step = [&](const std::string& name) {
        // The safety backup is done once the restore begins: say where it is.
        if (name == "Terugzetten" && request.overLive)
          w.HerstelRegel("Veiligheidskopie van " + request.database + ": " + request.safetyBackupPath);
        step = name;
        if (events.step) events.step(name);
      };
      // The program's own connection is in the live database: the server
      // would find it in use by the program itself.
      if (!w.ADO.Busy()) w.ADO.Close();
      w.HerstelRegel("Terugzetten van " + request.backupPath + " in database " + request.database);
      try {
        RunDatabaseRestore(server, request, logged);
      } catch (...) {
        std::string message = CurrentExceptionMessage();
        if (server.Cancelled()) {
          message = "Terugzetten afgebroken";
          if (step == "Terugzetten") {
            message += ": de database " + request.database + " is niet volledig teruggezet";
            if (request.overLive) message += "; de veiligheidskopie staat in " + request.safetyBackupPath;
          }
        }
        w.ApplicationEvents1Exception(message);
        throw std::runtime_error(message);
      }
      w.HerstelRegel("Terugzetten in database " + request.database + " geslaagd");
    });
  }

  void Cancel() override {
    if (current != nullptr) current->Cancel();
  }

  std::string LiveDatabase() override { return w.P_DATABASE->text().toStdString(); }

  std::string SafetyBackupPath(const std::string& database) override {
    return JoinPath(w.BackupMap->Text(), SafetyBackupName(database, w.Clock()));
  }

 private:
  THoofdscherm& w;
  TRestoreConnection* current = nullptr;
};

// The window as the drill sees it.
class TWindowDrillHost : public IDrillHost {
 public:
  explicit TWindowDrillHost(THoofdscherm& w) : w(w), server(w) {}

  std::string Database() override { return w.P_DATABASE->text().toStdString(); }
  std::string BackupFolder() override { return w.BackupMap->Text(); }
  std::string Location() override { return w.DatacenterLocatie(); }
  std::vector<TOffsiteCopy> RecordedCopies() override {
    return ReadOffsiteCopies(ExecutableFolder() + kOffsiteCopiesFile);
  }
  std::vector<TRemoteEntry> ListDatacenter() override {
    w.Datacenter().Close();
    w.ApplyDatacenterSettings();
    w.Datacenter().Connect();
    w.Datacenter().ChangeFolder(w.FTPDir->text().toStdString());
    return ListRestoreFolder(w.Datacenter());
  }
  void Fetch(const std::string& name, const std::string& path, std::int64_t size) override {
    w.FOverdrachtGrootte = size;
    FetchWhole(w.Datacenter(), name, path, size);
  }
  void CloseDatacenter() override { w.Datacenter().Close(); }
  void Unseal(const std::string& sealed, const std::string&) override {
    // Nobody is there to ask: the passphrase in the settings, or nothing.
    TAgeKeys keys;
    switch (RestoreKeyOf(sealed)) {
      case TRestoreKey::kNone: break;
      case TRestoreKey::kPassphrase:
        keys.passphrase = w.Wachtwoordzin->text().toStdString();
        if (keys.passphrase.empty()) throw std::runtime_error("Geen wachtwoordzin ingesteld om de kopie te openen");
        break;
      case TRestoreKey::kIdentityFile:
        throw std::runtime_error(
            "De kopie is versleuteld voor een sleutel; de geheime sleutel hoort niet op deze computer, dus de "
            "hersteltest kan de kopie niet openen");
    }
    try {
      UnsealFetched(sealed, keys, ridola::PumpMessages);
    } catch (const std::exception& error) {
      const std::string message = WithoutSecret(error.what(), keys.passphrase);
      std::fill(keys.passphrase.begin(), keys.passphrase.end(), '\0');
      throw std::runtime_error(message);
    }
    std::fill(keys.passphrase.begin(), keys.passphrase.end(), '\0');
  }
  IRestoreServer& Server() override { return server; }
  void PumpMessages() override { ridola::PumpMessages(); }
  double Seconds() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  void StepStarted(const std::string& step) override { w.HerstelRegel("Hersteltest: " + step); }
  void StepProgress(int percent) override {
    w.pbUpload->setMaximum(100);
    w.pbUpload->setValue(percent);
  }

 private:
  THoofdscherm& w;
  TRestoreConnection server;
};

}  // namespace

void THoofdscherm::HerstelRegel(const std::string& text) {
  Log.AddLine(FormatTimestamp(kPatternLog, Clock()) + " - " + text);
}

void THoofdscherm::AlsDatabaseWerk(const std::function<void()>& work) {
  TWorkScope scope(*this, &THoofdscherm::MarkDatabaseWork);
  work();
}

std::vector<std::string> THoofdscherm::TerugzetBestanden() const {
  std::vector<std::pair<fs::file_time_type, std::string>> found;
  for (const std::string& folder : {ExecutableFolder() + "Restore", BackupMap->Text()}) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code ignored;
      if (!it->is_regular_file(ignored) || !IsBackupFileName(it->path())) continue;
      found.emplace_back(it->last_write_time(ignored), it->path().string());
    }
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> files;
  for (const auto& [time, path] : found)
    if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
  return files;
}

void THoofdscherm::BtnTerugzettenClick() {
  if (DatabaseInUse() || FClosing) return;
  TWindowRestoreWork work(*this);
  TDatabaseRestoreDialog dialog(work, TerugzetBestanden(), FLaatstOpgehaald, this);
  dialog.exec();
}

std::string THoofdscherm::DatacenterLocatie() const {
  const THostPort address = DatacenterAdres();
  return address.host + ":" + std::to_string(address.port) + FTPDir->text().toStdString();
}

void THoofdscherm::KopieVastleggen(const std::string& remoteName, const TUploadProof& proof) {
  try {
    TOffsiteCopy copy;
    copy.location = DatacenterLocatie();
    copy.name = remoteName;
    copy.size = proof.remoteSize;
    copy.algorithm = proof.algorithm;
    copy.hash = proof.hash;
    copy.delivered = Clock();
    RecordOffsiteCopy(ExecutableFolder() + kOffsiteCopiesFile, copy);
  } catch (...) {
    // The delivery stands; only the drill lacks the record.
    ApplicationEvents1Exception(CurrentExceptionMessage());
  }
}

TDrillSchedule THoofdscherm::HersteltestSchema() const {
  return {Hersteltest->isChecked(), HersteltestWeken->value(), HersteltestDag->currentIndex(),
          HersteltestTijdstip->Time()};
}

void THoofdscherm::HersteltestRoutineTimer() {
  DrillScheduler.Tick(FVolgendeHersteltest);
  const QString next = FVolgendeHersteltest == 0
                           ? QString("uit")
                           : QString::fromStdString(FormatTimestamp(kPatternLabel, FVolgendeHersteltest));
  if (VolgendeHersteltest->text() != next) VolgendeHersteltest->setText(next);
}

void THoofdscherm::HersteltestUitvoeren() {
  if (FFtpBusy || !BackupMayStart()) return;
  TWorkScope operation(*this, &THoofdscherm::MarkFtpOperation);
  TWorkScope database(*this, &THoofdscherm::MarkDatabaseWork);
  HerstelRegel("Hersteltest gestart");
  TDrillResult result;
  {
    TWindowDrillHost host(*this);
    result = RunRestoreDrill(host);
  }
  result.message = WithoutSecret(WithoutSecret(result.message, DataCenterPaswoord->text().toStdString()),
                                 Wachtwoordzin->text().toStdString());
  const std::string status = DrillStatus(result);
  if (result.passed) {
    HerstelRegel(status + " (" + DrillSeconds(result.totalSeconds) + ")");
  } else {
    ApplicationEvents1Exception(status);
  }
  if (StuurHersteltestEmail(DrillReportHtml(result, FormatTimestamp(kPatternReport, Clock()))))
    Log.EmailVerzonden(Ontvangers->text().toStdString());
}

}  // namespace ridola
