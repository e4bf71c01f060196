// Saves a picture of each tab of the main window, for people to look at.
// Usage: RidolaScreenshots <output folder>. The window runs as if installed in
// a temporary folder, which is removed again.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTest>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/artwork.h"
#include "app/database_restore_dialog.h"
#include "app/logic/autostart.h"
#include "app/hoofdscherm.h"
#include "app/program.h"
#include "net/ssh_key.h"
#include "platform/executable_folder.h"
#include "update/dialogs/app_update_download_box.h"
#include "update/dialogs/app_update_notify_box.h"

namespace {

// What the restore dialog shows for a fetched backup of the live database.
class TSampleRestoreWork : public ridola::IRestoreDialogWork {
 public:
  ridola::TRestoreSource Read(const std::string& file) override {
    ridola::TRestoreSource source;
    source.path = file;
    source.files = {{"Suite", "D:\\SQLData\\Suite.mdf", 'D', 5368709120},
                    {"Suite_log", "E:\\SQLLog\\Suite_log.ldf", 'L', 1073741824}};
    source.folders = {"D:\\SQLData\\", "E:\\SQLLog\\"};
    return source;
  }
  void Run(const ridola::TRestoreRequest&, const ridola::TRestoreEvents&) override {}
  void Cancel() override {}
  std::string LiveDatabase() override { return "Suite"; }
  std::string SafetyBackupPath(const std::string& database) override {
    return "C:\\RidolaBackup\\Export\\" + database + "_voor_terugzetten_20251208_140507.BAK";
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const QString output = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(output);

  std::string pattern = (std::filesystem::temp_directory_path() / "ridola-screens-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path folder = pattern;
  // The program file there is this program, which carries the version resource.
  std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), folder / "RidolaBackup");
  ridola::OverrideExecutablePath((folder / "RidolaBackup").string());
  // The log-in start as the package installs it, in the temporary folder
  // instead of the user's own configuration.
  std::filesystem::create_directories(folder / "xdg" / "autostart");
  std::ofstream(folder / "xdg" / "autostart" / ridola::kAutostartEntryName)
      << "[Desktop Entry]\nType=Application\nName=Kovat Ridola Backup Online\nExec=ridola-backup --autostart\n";
  setenv("XDG_CONFIG_DIRS", (folder / "xdg").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);

  int status = 0;
  {
    QFont::insertSubstitution("Arial", "Liberation Sans");
    QApplication application(argc, argv);
    QApplication::setWindowIcon(ridola::ApplicationIcon());
    const std::unique_ptr<QTranslator> qtTexts = ridola::DutchQtTexts();
    if (qtTexts) QCoreApplication::installTranslator(qtTexts.get());
    ridola::THoofdscherm window;
    // Sample content so every tab shows what it is for.
    window.xLoginServer->setText("(local)\\SQLEXPRESS");
    window.P_DATABASE->setText("Suite");
    window.xLoginSQL->setText("backup");
    window.P_KOSID->setText("1234");
    window.FTPDir->setText("/backups");
    // The backup encrypted for a key of its own.
    window.BackupVersleuteling->setCurrentIndex(2);
    window.BackupSleutels->setText(QString::fromStdString(ridola::GenerateAgeKeyPair().recipient));
    window.BackupSleutels->setCursorPosition(0);
    // The datacenter over SFTP: its host key taken over, a key of its own.
    window.DataCenterProtocol->setCurrentIndex(ridola::THoofdscherm::kProtocolSftp);
    window.DataCenterHostsleutel->setText("SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8");
    ridola::SaveSshKeyPair(ridola::NewSshKeyPair("kovat-ridola-backup"), ridola::THoofdscherm::SshKeyPath());
    window.ToonProtocol();
    window.DataCenterSshSleutel->setCursorPosition(0);
    window.SQLBestandenFTP->addItems({"RIDOLA_1234_maandag.BAK", "RIDOLA_1234_dinsdag.BAK"});
    window.Log.StartBackup("RIDOLA_1234_maandag.BAK");
    window.Log.StartSqlOpdracht("BACKUP DATABASE [Suite] TO DISK = N'/srv/Export/RIDOLA_1234_maandag.BAK'");
    window.Log.EindeSqlOpdracht();
    window.Log.StartBestandscontrole("RIDOLA_1234_maandag.BAK");
    window.Hersteltest->setChecked(true);
    window.HersteltestRoutineTimer();
    window.GeneralTimer();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) status = 1;
    for (int i = 0; i < window.PageControl1->count() && status == 0; ++i) {
      window.PageControl1->setCurrentIndex(i);
      QTest::qWait(100);
      QString name = QString("%1/%2-%3.png").arg(output).arg(i + 1).arg(window.PageControl1->tabText(i));
      if (!window.grab().save(name)) status = 1;
      std::printf("%s\n", name.toLocal8Bit().constData());
    }
    // The two update dialogs, with what they show during an update.
    const int first = window.PageControl1->count() + 1;
    ridola::TUpdateNotification notification({});
    notification.Font = notification.FontReadme = window.AppUpdate1.Font;
    notification.Readme =
        "Kovat Ridola Backup Online 9.0.2.0\n\n- Snellere upload naar het datacenter\n"
        "- Statusmail toont de grootte van de back-up\n- Kleine verbeteringen\n";
    notification.DownloadEnabled = true;
    {
      ridola::TAppUpdateNotifyBox box(notification, ridola::DecorativePicture(216, 313));
      box.show();
      if (!QTest::qWaitForWindowExposed(&box)) status = 1;
      QString name = QString("%1/%2-Nieuwe versie.png").arg(output).arg(first);
      if (!box.grab().save(name)) status = 1;
      std::printf("%s\n", name.toLocal8Bit().constData());
    }
    ridola::TDownloadRequest request;
    request.DownloadFileURL = "http://update.example/RidolaBackup-9.0.2.0.tar.gz";
    request.Font = window.AppUpdate1.Font;
    ridola::TUpdateDownload download(request, {});
    {
      ridola::TAppUpdateDownloadBox box(download, ridola::DecorativePicture(218, 313));
      box.FileLabel->setText("RidolaBackup-9.0.2.0.tar.gz");
      box.SpeedLabel->setText("4 MB/sec");
      box.StatusLabel->setText("Download bestand");
      box.ElapsedTimeLabel->setText("00:00:03");
      box.RemainingTimeLabel->setText("00:00:02");
      box.TransferLabel->setText("12 MB of 20 MB (60%)");
      for (QLabel* label :
           {box.SpeedLabel, box.StatusLabel, box.ElapsedTimeLabel, box.RemainingTimeLabel, box.TransferLabel})
        label->adjustSize();
      box.ProgressBar1->setRange(0, 100);
      box.ProgressBar1->setValue(60);
      box.show();
      if (!QTest::qWaitForWindowExposed(&box)) status = 1;
      QString name = QString("%1/%2-Download nieuwe versie.png").arg(output).arg(first + 1);
      if (!box.grab().save(name)) status = 1;
      std::printf("%s\n", name.toLocal8Bit().constData());
    }
    {
      // A question of the "Datacenter" tab, with Qt's standard buttons.
      QMessageBox box(QMessageBox::Question, "Ophalen gegevens",
                      "Wenst u RIDOLA_1234_maandag.BAK op te halen (765952bytes )?",
                      QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton(QMessageBox::No);
      box.show();
      if (!QTest::qWaitForWindowExposed(&box)) status = 1;
      QString name = QString("%1/%2-Ophalen gegevens.png").arg(output).arg(first + 2);
      if (!box.grab().save(name)) status = 1;
      std::printf("%s\n", name.toLocal8Bit().constData());
    }
    {
      // "Terugzetten in database" over the live database, its name being typed.
      TSampleRestoreWork work;
      ridola::TDatabaseRestoreDialog dialog(work, {"C:\\RidolaBackup\\Export\\RIDOLA_1234_maandag.BAK"},
                                            "C:\\RidolaBackup\\Export\\RIDOLA_1234_maandag.BAK");
      dialog.show();
      if (!QTest::qWaitForWindowExposed(&dialog)) status = 1;
      QTest::qWait(100);
      dialog.Bevestiging->setText("Sui");
      QString name = QString("%1/%2-Terugzetten in database.png").arg(output).arg(first + 3);
      if (!dialog.grab().save(name)) status = 1;
      std::printf("%s\n", name.toLocal8Bit().constData());
    }
    window.close();
  }
  ridola::OverrideExecutablePath("");
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return status;
}
