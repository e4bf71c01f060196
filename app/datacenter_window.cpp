// The window's datacenter handlers: the delivery timer, the restore browser's
// buttons and the FTP client's events.
#include <QCollator>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>

#include "app/logic/backup_run.h"
#include "app/logic/datacenter_transport.h"
#include "app/logic/delivery.h"
#include "app/logic/restore_download.h"
#include "app/hoofdscherm.h"
#include "app/message_boxes.h"
#include "app/logic/status_mail.h"
#include "app/tls_choices.h"
#include "platform/executable_folder.h"
#include "platform/pump.h"

namespace ridola {
namespace {

// The size each restore list entry keeps beside its name.
constexpr int kSizeRole = Qt::UserRole;

// An error's text without the datacenter password, which a server may echo.
template <typename F>
void WithoutPassword(THoofdscherm& w, F&& work) {
  try {
    work();
  } catch (const std::exception& error) {
    const std::string password = w.DataCenterPaswoord->text().toStdString();
    const std::string message = WithoutSecret(error.what(), password);
    if (message == error.what()) throw;
    throw std::runtime_error(message);
  }
}

// A progress bar holds an int: sizes past 2 GiB are scaled down by a power
// of two so the bar still moves from empty to full.
int ProgressShift(std::int64_t maximum) {
  int shift = 0;
  while (maximum > INT_MAX) {
    maximum >>= 1;
    ++shift;
  }
  return shift;
}

// The window as the upload's retries see it.
class TWindowUploadLink : public IUploadLink {
 public:
  TWindowUploadLink(THoofdscherm& w, IDeliveryHost& host) : w(w), host(host) {}
  void Reconnect() override {
    host.ConnectDatacenter();
    host.ChangeToDatacenterFolder();
  }
  bool Pause(int seconds) override {
    if (w.Closing()) return false;
    w.Pauze(seconds);
    return !w.Closing();
  }
  void AttemptFailed(int attempt, int attempts, const std::string& message, int pauseSeconds) override {
    w.Log.UploadPogingMislukt(attempt, attempts, host.WithoutSecrets(message), pauseSeconds);
    Pump();
  }
  void AttemptResumes(int attempt, int attempts, std::int64_t offset) override {
    w.Log.UploadHervat(attempt, attempts, offset);
    Pump();
  }
  void RestartRefused() override {
    w.Log.HervattenGeweigerd();
    Pump();
  }

 private:
  THoofdscherm& w;
  IDeliveryHost& host;
};

// The window as the delivery sees it.
class TWindowDeliveryHost : public IDeliveryHost {
 public:
  explicit TWindowDeliveryHost(THoofdscherm& w) : w(w) {}

  int ActiesNa() override { return w.ActiesNa->ItemIndex(); }
  bool VerwijderNaFtp() override { return w.VerwijderNaFtp->isChecked(); }
  std::string BestemmingsMap() override { return w.BestemmingsMap->Text(); }
  std::string Ontvangers() override { return w.Ontvangers->text().toStdString(); }
  TDateTime Now() override { return w.Clock(); }
  void ExecuteStatement(const std::string& sql) override {
    w.ADOCommand.CommandText = sql;
    w.ADOCommand.Execute();
  }
  void DisableFileCheck() override { w.BestandControler->SetEnabled(false); }
  void PumpMessages() override { Pump(); }
  void SetTransferSize(std::int64_t size) override { w.FOverdrachtGrootte = size; }
  void ConnectDatacenter() override {
    toDatacenter = true;
    w.Datacenter().Close();
    // The delivery connects with the settings as they are when it starts.
    w.ApplyDatacenterSettings();
    w.Datacenter().Connect();
  }
  void ChangeToDatacenterFolder() override { w.ChangeDir(w.FTPDir->text().toStdString()); }
  TUploadProof UploadToDatacenter(const std::string& localPath, const std::string& remoteName) override {
    TWindowUploadLink link(w, *this);
    return UploadVerified(w.Datacenter(), link, localPath, remoteName, w.UploadPolicy());
  }
  void CopyProven(const std::string& remoteName, const TUploadProof& proof) override {
    w.KopieVastleggen(remoteName, proof);
  }
  void CloseDatacenter() override { w.Datacenter().Close(); }
  bool SendStatusMail(const std::string& status, const std::optional<TProofReport>& proof) override {
    // Once the delivery went to the datacenter, the report says whether the
    // upload was encrypted.
    if (toDatacenter) return w.StuurEmailToHelpdeBackupEmail(status, proof, !w.Datacenter().Protection().empty());
    return w.StuurEmailToHelpdeBackupEmail(status, proof);
  }
  void HandleError(const std::string& message) override { w.ApplicationEvents1Exception(message); }
  std::string WithoutSecrets(const std::string& message) override {
    return WithoutSecret(WithoutSecret(message, w.DataCenterPaswoord->text().toStdString()),
                         w.Wachtwoordzin->text().toStdString());
  }
  TSealOptions SealOptions() override {
    TSealOptions options = SealOptionsOf(w.SealSettings());
    options.scryptWorkFactor = w.ScryptWerkfactor;
    return options;
  }

 private:
  THoofdscherm& w;
  bool toDatacenter = false;
};

}  // namespace

// One operation of the FTP client: the work events pump messages, and
// nothing else may use the connection meanwhile.
void THoofdscherm::MarkFtpOperation(bool on) {
  FFtpBusy = on;
  GeneralButtonStates();
}

// The delivery's whole length, during which the backup file is being read,
// copied or removed: no backup may start.
void THoofdscherm::MarkDelivery(bool on) {
  FDeliveryRunning = on;
  DatabaseButtonStates();
}

void THoofdscherm::ConnectFtpEvents() {
  Pauze = [this](int seconds) { PauzeTotVolgendePoging(seconds); };
  // A server that never answers the connect must not hold the window for
  // the system's own minutes-long limit.
  FTP.SetConnectTimeout(30000);
  FTP.OnConnected = [this](TNetComponent*) { FTPConnected(); };
  FTP.OnDisconnected = [this](TNetComponent*) { FTPDisconnected(); };
  FTP.OnWorkBegin = [this](TNetComponent*, TWorkMode, int64_t) { FTPWorkBegin(); };
  FTP.OnWork = [this](TNetComponent*, TWorkMode, int64_t count) { FTPWork(count); };
  FTP.OnWorkEnd = [this](TNetComponent*, TWorkMode) { FTPWorkEnd(); };
  FTP.OnTLSNotAvailable = [this](TNetComponent*, bool&) { Log.GeenTLS("Kovat Ridola datacenter"); };
}

void THoofdscherm::PauzeTotVolgendePoging(int seconds) {
  // The window's events run meanwhile. Closing the window ends the pause at
  // once: a program told to end must not linger for half an hour.
  if (FClosing) return;
  QEventLoop loop;
  QTimer::singleShot(std::chrono::seconds(seconds), &loop, &QEventLoop::quit);
  connect(this, &THoofdscherm::Closed, &loop, &QEventLoop::quit);
  loop.exec();
}

TUploadPolicy THoofdscherm::UploadPolicy() const {
  TUploadPolicy policy;
  policy.attempts = UploadPogingen->value();
  policy.readBackDownload = ControleDownload->isChecked();
  return policy;
}

THostPort THoofdscherm::DatacenterAdres() const {
  const bool implicit = TlsModeOfChoice(DataCenterTLS->currentIndex()) == utUseImplicitTLS;
  const std::uint16_t port = SftpChosen() ? 22 : implicit ? 990 : 21;
  return SplitHostPort(DataCenterFTP->text().toStdString(), port);
}

void THoofdscherm::ApplyDatacenterSettings() {
  if (SftpChosen()) {
    ApplySftpSettings();
    FDatacenter = &FSftpTransport;
    return;
  }
  FDatacenter = &FFtpTransport;
  FTP.Passive = PASSIVE->isChecked();
  FTP.Username = DataCenterInlognaam->text().toStdString();
  FTP.Password = DataCenterPaswoord->text().toStdString();
  FTP.SetUseTLS(TlsModeOfChoice(DataCenterTLS->currentIndex()));
  const THostPort address = DatacenterAdres();
  FTP.SetHost(address.host);
  FTP.SetPort(address.port);
  FTP.TLSOptions.PinnedFingerprint = DataCenterVingerafdruk->text().trimmed().toStdString();
}

void THoofdscherm::BestandControlerTimer() {
  // A restore transfer is running on the connection, or the database is in
  // use: the delivery waits for the next tick instead of cutting into it.
  if (FFtpBusy || DatabaseInUse() || FClosing) return;
  TWorkScope operation(*this, &THoofdscherm::MarkFtpOperation);
  TWorkScope delivery(*this, &THoofdscherm::MarkDelivery);
  TWindowDeliveryHost host(*this);
  // A copy: the delivery pumps messages, and holds on to the file it began with.
  const TBackupFile backup = FBackup;
  RunDelivery(host, Log, backup, FBestandOntbreektSinds);
}

void THoofdscherm::BtnVerbindenClick() {
  if (FFtpBusy) return;
  TWorkScope operation(*this, &THoofdscherm::MarkFtpOperation);
  WithoutPassword(*this, [this] {
    Datacenter().Close();
    ApplyDatacenterSettings();
    Datacenter().Connect();
    ChangeDir(FTPDir->text().toStdString());
  });
}

void THoofdscherm::BtnVerbrekenClick() {
  if (FFtpBusy) return;
  TWorkScope operation(*this, &THoofdscherm::MarkFtpOperation);
  Datacenter().Close();
  SQLBestandenFTP->clear();
}

void THoofdscherm::ChangeDir(const std::string& folder) {
  SQLBestandenFTP->clear();
  Datacenter().ChangeFolder(folder);
  FillRestoreList(ListRestoreFolder(Datacenter()));
}

void THoofdscherm::FillRestoreList(const std::vector<TRemoteEntry>& entries) {
  std::vector<const TRemoteEntry*> order;
  for (const TRemoteEntry& entry : entries) order.push_back(&entry);
  QCollator collator;  // the user's locale
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::stable_sort(order.begin(), order.end(), [&collator](const TRemoteEntry* a, const TRemoteEntry* b) {
    return collator.compare(QString::fromStdString(a->name), QString::fromStdString(b->name)) < 0;
  });
  const TRemoteEntry* previous = nullptr;
  for (const TRemoteEntry* entry : order) {
    // A folder holds each name once: a server that sends part of a listing
    // again (OpenSSH's sftp-server has been seen to) shows it once.
    if (previous != nullptr && previous->name == entry->name) continue;
    previous = entry;
    auto* item = new QListWidgetItem(QString::fromStdString(entry->name));
    item->setData(kSizeRole, entry->sizeKnown ? QVariant(qlonglong(entry->size)) : QVariant());
    SQLBestandenFTP->addItem(item);
  }
}

void THoofdscherm::BtnOphalenClick() {
  if (FFtpBusy) return;
  QListWidgetItem* selected = SQLBestandenFTP->currentItem();
  if (selected == nullptr || !selected->isSelected() || !Datacenter().Connected()) return;
  TWorkScope operation(*this, &THoofdscherm::MarkFtpOperation);
  WithoutPassword(*this, [this, selected] { Ophalen(*selected); });
}

void THoofdscherm::Ophalen(const QListWidgetItem& selected) {
  const std::string name = selected.text().toStdString();
  const QVariant size = selected.data(kSizeRole);
  // A listing of unknown layout carries no sizes; the server may still tell.
  FOverdrachtGrootte = size.isValid() ? size.toLongLong() : std::max<std::int64_t>(Datacenter().Size(name), 0);
  const std::string question = "Wenst u " + name + " op te halen (" + std::to_string(FOverdrachtGrootte) + "bytes )?";
  if (AskYesNo("Ophalen gegevens", question) != QMessageBox::Yes || !Datacenter().Connected()) return;
  if (IsFile(name) && Datacenter().Connected()) ChangeDir(FTPDir->text().toStdString());
}

bool THoofdscherm::IsFile(const std::string& name) {
  // The name came from the server: it must stay one file in the folder.
  const std::string path = RestorePath(ExecutableFolder() + "Restore/", name);
  // The listing's size, when it gave one, is what must arrive.
  const std::int64_t expected = FOverdrachtGrootte > 0 ? FOverdrachtGrootte : -1;
  if (SealFormatOfName(name)) return HaalVerzegeldOp(name, expected);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    FetchWhole(Datacenter(), name, path, expected);
    FLaatstOpgehaald = path;
    return true;
  }
  if (AskYesNo("Controle bestanden", "Bestand bestaat reeds, toch downloaden?", QMessageBox::Information) !=
      QMessageBox::Yes)
    return false;
  // The old copy is replaced only by a whole new one.
  FetchWhole(Datacenter(), name, path, expected);
  FLaatstOpgehaald = path;
  TellOk("Afgewerkt", "Download klaar: " + path);
  return true;
}

void THoofdscherm::GeneralButtonStates() {
  if (FFtpBusy) {
    // While a transfer runs, no second FTP operation can be started.
    BtnVerbinden->setEnabled(false);
    BtnVerbreken->setEnabled(false);
    BtnOphalen->setEnabled(false);
    return;
  }
  BtnVerbinden->setEnabled(!Datacenter().Connected());
  BtnVerbreken->setEnabled(!BtnVerbinden->isEnabled());
  BtnOphalen->setEnabled(Datacenter().Connected());
}

void THoofdscherm::FTPConnected() { Log.VerbindingOpgebouwd(); }

void THoofdscherm::FTPDisconnected() {
  Log.VerbindingVerbroken();
  SQLBestandenFTP->clear();
}

void THoofdscherm::FTPWorkBegin() {
  pbUpload->setMinimum(0);
  pbUpload->setMaximum(
      static_cast<int>(std::max<std::int64_t>(FOverdrachtGrootte, 0) >> ProgressShift(FOverdrachtGrootte)));
  Pump();
}

void THoofdscherm::FTPWork(std::int64_t count) {
  const std::int64_t scaled = std::max<std::int64_t>(count, 0) >> ProgressShift(FOverdrachtGrootte);
  pbUpload->setValue(static_cast<int>(std::min<std::int64_t>(scaled, pbUpload->maximum())));
  Pump();
}

void THoofdscherm::FTPWorkEnd() {
  pbUpload->setValue(pbUpload->maximum());
  Pump();
  pbUpload->setValue(0);
}

}  // namespace ridola
