#pragma once
// The program's one window: every setting lives in its controls, its timers
// drive the scheduler and the delivery, and its memo is the logbook.
//
// Handlers of the window's work are members defined in their own files
// (backup_handlers.cpp, mail_handlers.cpp, datacenter_window.cpp,
// update_handlers.cpp), adapters from the controls to the work itself, which
// knows no window (backup_run, scheduler, delivery, status_mail). They are
// wired to their controls and timers here, in ConnectSignals, and always run
// under the central error handler.
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QWidget>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/directory_edit.h"
#include "app/logic/backup_run.h"
#include "app/logic/logbook.h"
#include "app/logic/restore_drill.h"
#include "app/logic/seal_settings.h"
#include "app/radio_group.h"
#include "app/logic/scheduler.h"
#include "app/spin_edit.h"
#include "app/logic/status_mail.h"
#include "app/time_picker.h"
#include "app/window_timer.h"
#include "app/logic/datacenter.h"
#include "app/logic/ftp_transport.h"
#include "app/logic/sftp_transport.h"
#include "app/logic/verified_upload.h"
#include "common/date_time.h"
#include "net/ftp_client.h"
#include "platform/ado.h"
#include "update/app_update.h"

namespace ridola {

class TAppXMLFileStorage;
class TFormControls;
class TFormStorage;

class THoofdscherm : public QWidget {
  Q_OBJECT
 public:
  // `attach` runs once the controls and timers exist, before the settings are
  // read and FormCreate runs, so attached handlers see the restore (DagenChange).
  using Attach = std::function<void(THoofdscherm&)>;
  explicit THoofdscherm(const Attach& attach = {}, QWidget* parent = nullptr);
  ~THoofdscherm() override;

  // ---- controls, by tab ----
  QTabWidget* PageControl1;  // the seven tabs
  // Database
  QLineEdit* xLoginServer;    // "SQL server": the database server's location
  QLineEdit* P_DATABASE;      // "Database": the database to back up
  QLineEdit* xLoginSQL;       // "Inlognaam": the SQL login
  QLineEdit* xPaswoordSQL;    // "Paswoord": the SQL login's password
  QLineEdit* P_KOSID;         // "KOS ID": names the backup file
  QPushButton* Button3;       // the database "TEST"
  QCheckBox* AutoBackup;      // the scheduler's automatic backups on or off
  QCheckBox* Overschrijven;   // a backup replaces the same day's earlier one
  QCheckBox* VerwijderNaFtp;  // the local file goes once it is delivered
  TRadioGroup* ActiesNa;      // after the backup: nothing, datacenter or vault
  // Datacenter
  QListWidget* SQLBestandenFTP;  // the restore list: the files on the datacenter
  QPushButton* BtnVerbinden;     // "Verbinden": connect and list
  QPushButton* BtnVerbreken;     // "Verbreken": disconnect
  QPushButton* BtnOphalen;       // "Ophalen (restore)": fetch the selected file
  QPushButton* BtnTerugzetten;   // "Terugzetten in database": a fetched file back into the server
  QProgressBar* pbUpload;        // progress of the FTP transfer running
  // How the datacenter connection is encrypted (the TLS choices, by index)
  // and the pinned certificate fingerprint of a server with its own one.
  QComboBox* DataCenterTLS;
  QLineEdit* DataCenterVingerafdruk;
  // The datacenter's protocol (sftp_handlers.cpp): "FTP" (with the TLS
  // choices above) or "SFTP", the SSH host key's pinned fingerprint, and the
  // program's own SSH key: its public half shown, "SSH-sleutel maken".
  QComboBox* DataCenterProtocol;
  QLineEdit* DataCenterHostsleutel;
  QLineEdit* DataCenterSshSleutel;
  QPushButton* SshSleutelMaken;
  // Instellingen
  QLineEdit* DataCenterInlognaam;  // the datacenter's FTP login
  QLineEdit* DataCenterPaswoord;   // its password
  QLineEdit* DataCenterFTP;        // "FTP server": host or host:port
  QLineEdit* FTPDir;               // "Directory": the folder on the server
  QCheckBox* PASSIVE;              // passive mode for data connections
  TSpinEdit* UploadPogingen;       // attempts of an upload that is cut off
  QCheckBox* ControleDownload;     // read the copy back where the server cannot hash it
  TDirectoryEdit* BackupMap;       // "Tijdelijke map": where the server writes the backup
  TDirectoryEdit* BestemmingsMap;  // "Kluis": the vault folder
  // The copy that leaves the machine (seal_handlers.cpp): how it is
  // compressed and encrypted, and for whom.
  QComboBox* Compressie;           // "Geen", "Snel", "Sterk"
  QCheckBox* SQLCompressie;        // "Compressie door SQL Server"
  QComboBox* BackupVersleuteling;  // "Geen", "Wachtwoordzin", "Sleutel"
  QPushButton* SleutelMaken;       // "Sleutel maken": a new key pair
  QLineEdit* Wachtwoordzin;        // kept as the datacenter password is
  QLineEdit* BackupSleutels;       // the public keys ("age1…") it is encrypted for
  QPushButton* BackupKnop;         // "Backup database"
  QProgressBar* gOverall;          // overall progress (shown, not driven)
  QProgressBar* gFile;             // file progress (shown, not driven)
  QLabel* lbFile;                  // the file in progress (empty)
  // "Starten bij aanmelden": the start at log-in for this user, kept in the
  // desktop's autostart entries, not in the settings file.
  QCheckBox* StartenBijAanmelden;
  // Logboek
  QPlainTextEdit* Logboek;  // the logbook, newest line first
  // Mailserver
  QLineEdit* SMTPServer;      // "SMTP server": host or host:port
  QLineEdit* SMTPPostmaster;  // the status mail's sender
  QLineEdit* Ontvangers;      // its recipients
  QLineEdit* OntvangerBCC;    // its blind-copy recipients
  QCheckBox* SMTPInloggen;    // the mail server wants a login
  QLineEdit* SMTPInlognaam;   // that login
  QLineEdit* SMTPPaswoord;    // its password
  QComboBox* SMTPTLS;         // the first three TLS choices
  QLineEdit* SMTPVingerafdruk;
  QPushButton* Button1;  // the mail "TEST": sends the test mail
  // Licentie
  QPushButton* SpeedButton4;  // "UPDATE CONTROLE"
  // Interval
  TSpinEdit* Dagen;       // days between two automatic backups
  TTimePicker* Tijdstip;  // their time of day
  QLabel* Label22;        // the next backup's time
  // The restore drill: off, or every N weeks on a weekday at a time.
  QCheckBox* Hersteltest;
  TSpinEdit* HersteltestWeken;
  QComboBox* HersteltestDag;  // maandag ... zondag
  TTimePicker* HersteltestTijdstip;
  QLabel* VolgendeHersteltest;  // the next drill's time, or "uit"
  // bottom panel
  QPushButton* Button4;  // "VERBERGEN NAAR TAAKBALK"
  QPushButton* Button5;  // "SLUITEN"

  // ---- timers ----
  TWindowTimer* Opstarter;           // 3,000 ms, once
  TWindowTimer* General;             // 1,000 ms
  TWindowTimer* BackupRoutine;       // 10,000 ms, disabled at start
  TWindowTimer* BestandControler;    // 300,000 ms, disabled at start
  TWindowTimer* HersteltestRoutine;  // 10,000 ms: the restore drill's schedule

  // ---- database connection and command ----
  TADOConnection ADO;
  TADOCommand ADOCommand;

  // ---- the datacenter's FTP client, for the whole run ----
  TNetFTP FTP;
  // The datacenter as the delivery and the restore browser use it: the
  // transport the last connect chose by the settings (the FTP client until
  // then). Tests reach the client behind it through FTP.
  IDatacenterTransport& Datacenter() { return *FDatacenter; }
  // The SFTP client, for the whole run.
  TNetSftpClient SFTP;

  // ---- the automatic backup, ticked by BackupRoutine ----
  TBackupScheduler Scheduler;
  // ---- the restore drill, ticked by HersteltestRoutine ----
  TDrillScheduler DrillScheduler;
  TDateTime FVolgendeHersteltest = 0;  // 0 until the schedule has been read

  // ---- how the mails reach the mail server beyond its settings ----
  TMailSession MailSession;

  // ---- update checker (its version is set at start) ----
  TAppUpdate AppUpdate1;

  // ---- notification-area icon ----
  QSystemTrayIcon* TrayIcon1;
  QMenu* PopupMenu1;

  // ---- run-time fields ----
  std::string FBackupBestand;
  std::string FBackupLocatie;
  // The backup the last successful run wrote, as the file check delivers it;
  // empty until a run succeeds.
  TBackupFile FBackup;
  // The progress bar's maximum for FTP transfers, in bytes; 64 bits, since
  // backups pass 2 GiB.
  std::int64_t FOverdrachtGrootte = 0;
  TDateTime FVolgendeBackup = 0;

  // The time every handler works with; tests replace it.
  std::function<TDateTime()> Clock = [] { return Now(); };
  // Waits the pause between two upload attempts, keeping the window alive;
  // tests replace it.
  std::function<void(int seconds)> Pauze;
  // The window's own pause: ends early when the window closes.
  void PauzeTotVolgendePoging(int seconds);
  // How uploads are retried and checked, from the settings.
  TUploadPolicy UploadPolicy() const;
  // The logbook helpers, writing into Logboek.
  TLogbook Log;
  // The logbook's lines, top first.
  std::vector<std::string> LogboekLines() const;

  // ---- settings ----
  TAppXMLFileStorage& AppXMLFileStorage1() { return *FStorage; }
  TFormStorage& FormStorage1() { return *FFormStorage; }
  // The stored values, in the order they are written: the 26 of old, then
  // those added later, each appended after the ones before.
  static const std::vector<std::string>& StoredProps();
  // The explicit save: the values into the settings document, and the
  // document into the file, so a program hidden in the tray does not lose
  // its settings to a power cut. Errors go to the central error handler.
  void SaveSettings();

  // ---- handlers of this window ----
  void FormCreate();
  void OpstarterTimer();
  void GeneralTimer();
  void Button4Click();    // "VERBERGEN NAAR TAAKBALK"
  void Button5Click();    // "SLUITEN"
  void Details1Click();   // tray menu "Details"
  void Sluirten1Click();  // tray menu "Sluiten"
  // The central error handler: one logbook line, no dialog. Errors arrive
  // as their text; silent aborts were dropped before (RunGuarded).
  void ApplicationEvents1Exception(const std::string& message);
  // Runs any click or timer handler under the central error handler.
  void Guarded(const std::function<void()>& handler);

  // ---- handlers defined elsewhere (backup_handlers.cpp, mail_handlers.cpp, update_handlers.cpp) ----
  void ADOBeforeConnect();
  void Button3Click();
  void BackupKnopClick();
  void BackupRoutineTimer();
  void DagenChange();
  // `proof`: what the delivery proved, added after the report's fixed pieces;
  // `uploadVersleuteld`: after a delivery to the datacenter, whether the
  // upload went encrypted. Never throws: a failure is a logbook line, and the
  // result says whether the mail went.
  bool StuurEmailToHelpdeBackupEmail(const std::string& status, const std::optional<TProofReport>& proof = std::nullopt,
                                     std::optional<bool> uploadVersleuteld = std::nullopt);
  void Button1Click();
  // update_handlers.cpp: the update checker's set-up, "UPDATE CONTROLE" and
  // the tray's "Update".
  void AppUpdate1Create();
  void SpeedButton4Click();
  void Update1Click();

  // ---- the sealed copy (seal_handlers.cpp) ----
  TSealSettings SealSettings() const;
  // Enables the passphrase or the key field for the chosen encryption.
  void ToonVersleuteling();
  // Makes a key pair, shows the secret key once, has it saved to a file of
  // the user's choice and, once the user confirms it is kept elsewhere too,
  // keeps the public key and switches the encryption to "Sleutel".
  void SleutelMakenClick();
  // The file dialogs and the passphrase question; tests play the user. An
  // empty answer (or nothing) is a cancel.
  std::function<std::string(const std::string& suggestion)> KiesBestandOmOpTeSlaan;
  std::function<std::string()> KiesSleutelbestand;
  std::function<std::optional<std::string>(const std::string& stored)> VraagWachtwoordzin;
  // The work factor of new passphrase files; tests lower it.
  int ScryptWerkfactor = kAgeScryptWorkFactor;
  // IsFile for a sealed copy: fetched whole into the Restore folder, then
  // opened with the passphrase or key file the user gives into the plain
  // backup's name there; the fetched copy goes either way. A copy that does
  // not open is a message and leaves no backup. False when the user declined.
  bool HaalVerzegeldOp(const std::string& name, std::int64_t expectedSize);

  // ---- the SFTP datacenter (sftp_handlers.cpp) ----
  static constexpr int kProtocolSftp = 1;
  bool SftpChosen() const;
  // Enables the rows of the chosen protocol and shows the public key.
  void ToonProtocol();
  // The SFTP client's settings from the window's.
  void ApplySftpSettings();
  // Makes the program's SSH key pair (asking first when there is one) and
  // shows its public key for the datacenter's authorized_keys.
  void SshSleutelMakenClick();
  // The private key, beside the settings file, readable by its owner only.
  static std::string SshKeyPath();

  // ---- the start at log-in (autostart_handlers.cpp) ----
  // Writes or removes the user's own autostart entry, then shows what the
  // entries say, also when that failed.
  void StartenBijAanmeldenClick();
  // Shows on the check box what the autostart entries say.
  void ToonStartenBijAanmelden();

  // ---- the delivery and the restore browser (datacenter_window.cpp) ----
  void BestandControlerTimer();
  void BtnVerbindenClick();
  void BtnVerbrekenClick();
  void BtnOphalenClick();
  // Into the folder on the datacenter, refilling the restore list.
  void ChangeDir(const std::string& folder);
  // Downloads the file into the Restore folder, asking before it replaces
  // one there; false when the user declined.
  bool IsFile(const std::string& name);
  // The button-state point of GeneralTimer.
  void GeneralButtonStates();
  void FTPConnected();
  void FTPDisconnected();
  void FTPWorkBegin();
  void FTPWork(std::int64_t count);
  void FTPWorkEnd();
  // Sets the FTP client to the window's datacenter settings; only while it
  // is not connected (the TLS mode cannot change on a live connection).
  void ApplyDatacenterSettings();
  // True while an FTP operation runs. Its work events pump messages, so a
  // click or a tick can arrive meanwhile; those wait instead of starting a
  // second operation on the same connection.
  bool FtpBusy() const { return FFtpBusy; }
  // The time of the first file check that did not find the backup file;
  // 0 while none has failed. A new backup clears it.
  TDateTime FBestandOntbreektSinds = 0;

  // ---- restoring into the database and the restore drill (restore_handlers.cpp) ----
  // "Terugzetten in database": the dialog, for a backup file in the Restore
  // folder or the backup folder, the one fetched last chosen first.
  void BtnTerugzettenClick();
  std::string FLaatstOpgehaald;  // the path of the file fetched last
  // The backup files the dialog offers, newest first.
  std::vector<std::string> TerugzetBestanden() const;
  // One tick of the drill's schedule; the drill itself, with its mail.
  void HersteltestRoutineTimer();
  void HersteltestUitvoeren();
  // The drill's schedule as its row of controls says.
  TDrillSchedule HersteltestSchema() const;
  // The datacenter's server and folder, as the record of proven copies names them.
  std::string DatacenterLocatie() const;
  // The datacenter's host and port; a port in the field wins, else the
  // protocol's own: SFTP 22, FTP with implicit TLS 990, FTP 21.
  THostPort DatacenterAdres() const;
  // Records a copy the delivery proved, for the drill; a failure is a logbook line.
  void KopieVastleggen(const std::string& remoteName, const TUploadProof& proof);
  // Seconds a restore, a consistency check or another statement of a restore
  // may take (the operator can break off sooner); tests shorten it.
  int HerstelOpdrachtTimeout = 6 * 3600;
  // A logbook line of the restore's or the drill's: stamp, " - ", text.
  void HerstelRegel(const std::string& text);
  // The drill's mail: the status report's recipients and mail server.
  bool StuurHersteltestEmail(const std::string& html);
  // Runs `work` counted as database work: the backup, the database test and
  // the delivery wait meanwhile.
  void AlsDatabaseWerk(const std::function<void()>& work);

  // True while a backup run is in progress or the database is being waited
  // for (the waits pump messages): a second backup, the database test and
  // the timers' database work wait meanwhile.
  bool DatabaseInUse() const;
  // Whether a backup run may start now: the database is free, no delivery
  // holds the backup file, and the program is not ending.
  bool BackupMayStart() const;
  // The backup and database-test buttons, disabled while the database is in
  // use or the program is ending; the backup button also while a delivery
  // runs.
  void DatabaseButtonStates();
  // Set once the window has closed: the program is ending, the statement in
  // progress is cancelled and nothing new is started.
  bool Closing() const { return FClosing; }

  // Hides the window to the notification area; without one, minimises it.
  void HideToTray();
  // Shows the window again and brings it to the front.
  void ShowFromTray();
  // Whether hiding may rely on the notification area (tests set it).
  bool TrayAvailable = false;

 signals:
  // The window has closed: the program ends.
  void Closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The window's frame, then one builder per tab, each making its page's
  // controls, and the bottom panel.
  void CreateControls();
  QWidget* BuildDatabaseTab();
  QWidget* BuildDatacenterTab();
  QWidget* BuildInstellingenTab();
  QWidget* BuildLogboekTab();
  QWidget* BuildMailserverTab();
  QWidget* BuildLicentieTab();
  QWidget* BuildIntervalTab();
  void BuildSealRows(QFormLayout& form);
  void BuildSftpRows(QFormLayout& form);
  void ConnectSftpControls();
  void DisconnectSftpEvents();
  void BuildBottomPanel();
  void CreateTray();
  // The scheduler's slots onto this window's controls and timer.
  void ConnectScheduler();
  void ConnectSignals();
  void CreateSettings();
  // A settings file from before the encryption settings keeps the plain
  // connections it had, and one from before the compression its plain
  // backup file; a new installation starts with "TLS when offered" and "Snel".
  void DefaultsForEarlierSettings();
  void ConnectSealControls();
  void ConnectFtpEvents();
  void FillRestoreList(const std::vector<TRemoteEntry>& entries);
  // The question and the download of the selected restore entry.
  void Ophalen(const QListWidgetItem& selected);

  // Marks a kind of work for the length of a scope: mark(true) at its start,
  // mark(false) at its end.
  class TWorkScope {
   public:
    TWorkScope(THoofdscherm& w, void (THoofdscherm::*mark)(bool)) : w_(w), mark_(mark) { (w_.*mark_)(true); }
    ~TWorkScope() { (w_.*mark_)(false); }
    TWorkScope(const TWorkScope&) = delete;
    TWorkScope& operator=(const TWorkScope&) = delete;

   private:
    THoofdscherm& w_;
    void (THoofdscherm::*mark_)(bool);
  };
  // Each marks its kind of work (on or off) and shows it on the buttons at once.
  void MarkFtpOperation(bool on);
  void MarkDelivery(bool on);
  void MarkDatabaseWork(bool on);
  bool FFtpBusy = false;
  // True while the delivery works on the backup file (uploads it, copies it
  // into the vault, removes it): a backup run meanwhile would write to,
  // replace or remove that very file.
  bool FDeliveryRunning = false;
  int FDatabaseWork = 0;  // backup runs and database tests in progress
  bool FClosing = false;

  TFtpTransport FFtpTransport{FTP};
  TSftpTransport FSftpTransport{SFTP};
  IDatacenterTransport* FDatacenter = &FFtpTransport;

  std::unique_ptr<TAppXMLFileStorage> FStorage;
  std::unique_ptr<TFormControls> FControls;
  std::unique_ptr<TFormStorage> FFormStorage;
  bool FEndAfterUpdate = false;  // a new version was handed to the updater
};

}  // namespace ridola
