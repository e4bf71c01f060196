#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "app/form_controls.h"
#include "app/program.h"
#include "app/logic/timestamp_format.h"
#include "settings/app_xml_file_storage.h"
#include "settings/form_storage.h"
#include "tests/support/settings_example.h"
#include "tests/support/tds_standin_launcher.h"
#include "tests/support/temp_folder.h"
#include "window_fixture.h"

extern char** environ;

namespace ridola {
namespace {

// The stored values of a window as text, in their order.
std::vector<std::string> StoredValues(THoofdscherm& w) {
  TFormControls controls(w);
  std::vector<std::string> values;
  for (const std::string& entry : THoofdscherm::StoredProps()) {
    auto dot = entry.find('.');
    TPublishedObject* object = controls.FindComponent(entry.substr(0, dot));
    auto info = FindPublishedProperty(*object, entry.substr(dot + 1));
    TPropertyValue v = object->GetPropertyValue(*info);
    values.push_back(std::visit(
        [](const auto& x) {
          std::ostringstream text;
          text << x;
          return text.str();
        },
        v));
  }
  return values;
}

const char* const kWorkedExample = test::kWorkedExampleSettings;

// The settings added since the 26 values, with their defaults, as the window
// appends them after the existing elements.
const char* const kNewElements =
    "    <UploadPogingen_Value>5</UploadPogingen_Value>\r\n"
    "    <ControleDownload_Checked>TRUE</ControleDownload_Checked>\r\n";

// The elements added after the 26 of old, as a save writes them: the upload
// settings' defaults, the encryption choices, the sealed copy's, then the
// datacenter's protocol and SSH host key, then the restore drill's (off;
// every 4 weeks on zaterdag at 03:00). `tls`
// is 1 ("TLS indien aangeboden", and compression "Snel") for a new
// installation; 0 ("Geen TLS", no compression) for a file from before them.
std::string WithNewElements(std::string file, int tls) {
  const std::string choice = std::to_string(tls);
  return file.insert(
      file.find("  </Hoofdscherm>"),
      kNewElements +
          ("    <DataCenterTLS_ItemIndex>" + choice + "</DataCenterTLS_ItemIndex>\r\n" +
           "    <DataCenterVingerafdruk_Text/>\r\n" + "    <SMTPTLS_ItemIndex>" + choice + "</SMTPTLS_ItemIndex>\r\n" +
           "    <SMTPVingerafdruk_Text/>\r\n" + "    <Compressie_ItemIndex>" + choice + "</Compressie_ItemIndex>\r\n" +
           "    <BackupVersleuteling_ItemIndex>0</BackupVersleuteling_ItemIndex>\r\n" +
           "    <Wachtwoordzin_Text/>\r\n    <BackupSleutels_Text/>\r\n" +
           "    <SQLCompressie_Checked>FALSE</SQLCompressie_Checked>\r\n" +
           "    <DataCenterProtocol_ItemIndex>0</DataCenterProtocol_ItemIndex>\r\n" +
           "    <DataCenterHostsleutel_Text/>\r\n" + "    <Hersteltest_Checked>FALSE</Hersteltest_Checked>\r\n" +
           "    <HersteltestWeken_Value>4</HersteltestWeken_Value>\r\n" +
           "    <HersteltestDag_ItemIndex>5</HersteltestDag_ItemIndex>\r\n" +
           "    <HersteltestTijdstip_Time>000000000020E89F0E40</HersteltestTijdstip_Time>\r\n"));
}

TEST_F(WindowTest, FirstRunWritesTheSettingsFileWhenTheWindowCloses) {
  THoofdscherm& w = Start();
  EXPECT_FALSE(folder.HasSettings());
  w.xLoginServer->setText("(local)\\SQLEXPRESS");
  w.xLoginSQL->setText("backup");
  w.P_DATABASE->setText("Suite");
  w.P_KOSID->setText("1234");
  w.AutoBackup->setChecked(true);
  w.Overschrijven->setChecked(true);
  w.PASSIVE->setChecked(true);
  w.ActiesNa->SetItemIndex(2);
  w.BackupMap->SetText("D:\\Backup\\Export");
  w.BestemmingsMap->SetText("D:\\Backup\\Kluis");
  w.Tijdstip->SetTime(EncodeDate(2012, 1, 28) + EncodeTime(3, 0, 0, 0));
  QTest::mouseClick(w.Button5, Qt::LeftButton);
  window.reset();
  EXPECT_EQ(folder.ReadSettings(), WithNewElements(kWorkedExample, 1));
}

// A file of the earlier values reads unchanged and gets the new defaults,
// but keeps its plain connections: the encryption choices start at "Geen TLS".
TEST_F(WindowTest, FileOfTheEarlierValuesReadsUnchangedAndGetsTheNewDefaults) {
  folder.WriteSettings(kWorkedExample);
  THoofdscherm& w = Start();
  EXPECT_EQ(w.P_KOSID->text(), "1234");
  EXPECT_EQ(w.ActiesNa->ItemIndex(), 2);
  EXPECT_EQ(w.UploadPogingen->value(), 5);
  EXPECT_TRUE(w.ControleDownload->isChecked());
  EXPECT_EQ(w.UploadPolicy().attempts, 5);
  EXPECT_TRUE(w.UploadPolicy().readBackDownload);
  EXPECT_EQ(w.DataCenterTLS->currentText(), "Geen TLS");
  EXPECT_EQ(w.SMTPTLS->currentIndex(), 0);
  // The backup leaves as it did: neither compressed nor encrypted.
  EXPECT_EQ(w.Compressie->currentText(), "Geen");
  EXPECT_EQ(w.BackupVersleuteling->currentText(), "Geen");
  EXPECT_FALSE(w.SQLCompressie->isChecked());
  EXPECT_FALSE(SealsAnything(w.SealSettings()));
  Stop();
  EXPECT_EQ(folder.ReadSettings(), WithNewElements(kWorkedExample, 0));

  // The user's choice then holds, and a stored index no list has keeps it.
  THoofdscherm& again = StartOn(
      "    <FormVersion>0</FormVersion>\r\n"
      "    <DataCenterTLS_ItemIndex>3</DataCenterTLS_ItemIndex>\r\n"
      "    <SMTPTLS_ItemIndex>3</SMTPTLS_ItemIndex>\r\n"
      "    <Compressie_ItemIndex>2</Compressie_ItemIndex>\r\n"
      "    <BackupVersleuteling_ItemIndex>7</BackupVersleuteling_ItemIndex>\r\n");
  EXPECT_EQ(again.DataCenterTLS->currentText(), "Impliciete TLS");
  EXPECT_EQ(again.SMTPTLS->currentIndex(), 0);
  EXPECT_EQ(again.Compressie->currentText(), "Sterk");
  EXPECT_EQ(again.BackupVersleuteling->currentText(), "Geen");
}

TEST_F(WindowTest, ANewInstallationCompressesAndTheEncryptionShowsItsOwnField) {
  THoofdscherm& w = Start();
  EXPECT_EQ(w.Compressie->currentText(), "Snel");
  EXPECT_EQ(w.BackupVersleuteling->currentText(), "Geen");
  EXPECT_FALSE(w.Wachtwoordzin->isEnabled());
  EXPECT_FALSE(w.BackupSleutels->isEnabled());
  w.BackupVersleuteling->setCurrentIndex(1);
  EXPECT_TRUE(w.Wachtwoordzin->isEnabled());
  EXPECT_FALSE(w.BackupSleutels->isEnabled());
  w.BackupVersleuteling->setCurrentIndex(2);
  EXPECT_FALSE(w.Wachtwoordzin->isEnabled());
  EXPECT_TRUE(w.BackupSleutels->isEnabled());
  // The passphrase is hidden as the datacenter password is.
  EXPECT_EQ(w.Wachtwoordzin->echoMode(), QLineEdit::Password);
}

TEST_F(WindowTest, RestartRestoresAllValues) {
  THoofdscherm& first = Start();
  const std::vector<std::string> defaults = StoredValues(first);
  QLineEdit* texts[] = {first.xLoginServer,       first.xLoginSQL,    first.xPaswoordSQL,
                        first.SMTPInlognaam,      first.SMTPPaswoord, first.SMTPServer,
                        first.SMTPPostmaster,     first.P_KOSID,      first.DataCenterInlognaam,
                        first.DataCenterPaswoord, first.Ontvangers,   first.OntvangerBCC,
                        first.DataCenterFTP,      first.FTPDir,       first.P_DATABASE};
  int n = 0;
  for (QLineEdit* edit : texts) edit->setText(QString("waarde %1 <&> é").arg(++n));
  for (QCheckBox* box :
       {first.SMTPInloggen, first.AutoBackup, first.Overschrijven, first.PASSIVE, first.VerwijderNaFtp})
    box->setChecked(true);
  first.BackupMap->SetText("/srv/export");
  first.BestemmingsMap->SetText("/srv/kluis");
  first.ActiesNa->SetItemIndex(1);
  first.ActiesNa->SetAlign(TAlign::alClient);
  first.Dagen->setValue(3);
  first.UploadPogingen->setValue(2);
  first.ControleDownload->setChecked(false);
  first.Tijdstip->SetTime(EncodeDate(2012, 1, 28) + EncodeTime(22, 30, 15, 0));
  first.DataCenterTLS->setCurrentIndex(3);
  first.SMTPTLS->setCurrentIndex(2);
  first.DataCenterVingerafdruk->setText("AB:CD");
  first.SMTPVingerafdruk->setText("EF:01");
  first.Compressie->setCurrentIndex(2);
  first.BackupVersleuteling->setCurrentIndex(1);
  first.Wachtwoordzin->setText("zeven <zeeën> & één");
  first.BackupSleutels->setText("age1een age1twee");
  first.SQLCompressie->setChecked(true);
  first.DataCenterProtocol->setCurrentIndex(THoofdscherm::kProtocolSftp);
  first.DataCenterHostsleutel->setText("SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8");
  first.Hersteltest->setChecked(true);
  first.HersteltestWeken->setValue(2);
  first.HersteltestDag->setCurrentIndex(1);
  first.HersteltestTijdstip->SetTime(EncodeDate(2012, 1, 28) + EncodeTime(4, 15, 0, 0));
  const std::vector<std::string> changed = StoredValues(first);
  for (std::size_t i = 0; i < changed.size(); ++i)
    EXPECT_NE(changed[i], defaults[i]) << THoofdscherm::StoredProps()[i] << " must differ for the test to see it";
  Stop();

  THoofdscherm& second = Start();
  EXPECT_EQ(StoredValues(second), changed);
  // The restored interval reached the scheduler as a change does: it armed
  // the backup timer before the start-up timer ran.
  EXPECT_TRUE(second.BackupRoutine->Enabled());
}

TEST_F(WindowTest, StoredIntervalOfOneLeavesTheSchedulerToTheStartupTimer) {
  THoofdscherm& w = StartOn("    <Dagen_Value>1</Dagen_Value>\r\n");
  EXPECT_FALSE(w.BackupRoutine->Enabled());
}

TEST_F(WindowTest, VersionBelowZeroIgnoresTheStoredValuesAndTheNextSaveWritesZero) {
  THoofdscherm& w = StartOn(
      "    <FormVersion>-1</FormVersion>\r\n"
      "    <P_KOSID_Text>99</P_KOSID_Text>\r\n"
      "    <FTPDir_Text>/elders</FTPDir_Text>\r\n");
  EXPECT_EQ(w.P_KOSID->text(), "");
  EXPECT_EQ(w.FTPDir->text(), "/");
  Stop();
  std::string file = folder.ReadSettings();
  EXPECT_NE(file.find("<FormVersion>0</FormVersion>"), std::string::npos);
  EXPECT_NE(file.find("<P_KOSID_Text/>"), std::string::npos);
  EXPECT_NE(file.find("<FTPDir_Text>/</FTPDir_Text>"), std::string::npos);
}

TEST_F(WindowTest, ExistingOrderIsKeptAndAMissingElementIsAppended) {
  std::string elements;
  for (auto it = THoofdscherm::StoredProps().rbegin(); it != THoofdscherm::StoredProps().rend(); ++it) {
    std::string key = *it;
    key[key.find('.')] = '_';
    if (key == "ActiesNa_Align") continue;
    if (key.ends_with("_Time")) {
      elements += "    <" + key + ">000000000020E89F0E40</" + key + ">\r\n";
    } else if (key.ends_with("_Value") || key.ends_with("_ItemIndex")) {
      elements += "    <" + key + ">1</" + key + ">\r\n";
    } else if (key.find("_Checked") != std::string::npos) {
      elements += "    <" + key + ">FALSE</" + key + ">\r\n";
    } else {
      elements += "    <" + key + ">x</" + key + ">\r\n";
    }
  }
  elements += "    <FormVersion>0</FormVersion>\r\n";
  THoofdscherm& w = StartOn(elements);
  w.ActiesNa->SetAlign(TAlign::alTop);
  EXPECT_EQ(w.ActiesNa->ItemIndex(), 1);
  Stop();
  EXPECT_EQ(folder.ReadSettings(), SettingsWith(elements + "    <ActiesNa_Align>alTop</ActiesNa_Align>\r\n"));
}

TEST_F(WindowTest, ABackupTimeThatIsNoNumberKeepsTheStartValue) {
  // Not-a-number and infinity in the file's 10-byte float encoding.
  for (const char* damaged : {"FFFFFFFFFFFFFFFFFF7F", "0000000000000080FF7F"}) {
    THoofdscherm& w = StartOn(std::string("    <Tijdstip_Time>") + damaged +
                                  "</Tijdstip_Time>\r\n"
                                  "    <P_KOSID_Text>42</P_KOSID_Text>\r\n",
                              ClockAtMonday);
    EXPECT_EQ(w.Tijdstip->Time(), EncodeDate(2012, 1, 28)) << damaged;
    EXPECT_EQ(w.P_KOSID->text(), "42") << damaged << ": the other values still load";
    w.GeneralTimer();
    EXPECT_EQ(w.Label22->text(), "07-12-2025 00:00") << damaged;
    EXPECT_TRUE(w.LogboekLines().empty()) << damaged;
    Stop();
    EXPECT_NE(folder.ReadSettings().find("<Tijdstip_Time>000000000000E89F0E40</Tijdstip_Time>"), std::string::npos)
        << damaged << ": the next save writes a usable value";
  }
}

TEST_F(WindowTest, StoredActiveControlGetsTheFocus) {
  THoofdscherm& w = StartOn("    <ActiveControl>BackupKnop</ActiveControl>\r\n");
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  EXPECT_EQ(w.focusWidget(), w.BackupKnop);
  EXPECT_EQ(w.PageControl1->tabText(w.PageControl1->currentIndex()), "Instellingen");
  Stop();
  // Read, never written by the program itself: the element stays as it was.
  EXPECT_NE(folder.ReadSettings().find("<ActiveControl>BackupKnop</ActiveControl>"), std::string::npos);

  // A name that is not a focusable control is ignored.
  THoofdscherm& other = StartOn("    <ActiveControl>Label22</ActiveControl>\r\n");
  EXPECT_EQ(other.PageControl1->currentIndex(), 0);
  EXPECT_NE(other.focusWidget(), other.Label22);
}

TEST_F(WindowTest, AutomaticBackupStartSavesTheSettingsFileThreeSecondsAfterStart) {
  THoofdscherm& w = StartOn("    <AutoBackup_Checked>TRUE</AutoBackup_Checked>\r\n", ClockAtMonday);
  ASSERT_TRUE(w.AutoBackup->isChecked());
  w.P_KOSID->setText("4321");
  w.Opstarter->SetInterval(20);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Opstarter->Enabled(); }, 3000));
  EXPECT_EQ(w.TrayIcon1->toolTip(), w.windowTitle() + " (08-12 14:05:07)");
  // Written to the file already, not only at program end.
  EXPECT_NE(folder.ReadSettings().find("<P_KOSID_Text>4321</P_KOSID_Text>"), std::string::npos);
}

TEST_F(WindowTest, HidingWritesTheSettingsFileButAReadOnlyFileIsNeverWritten) {
  THoofdscherm& w = Start();
  w.P_KOSID->setText("77");
  QTest::mouseClick(w.Button4, Qt::LeftButton);
  EXPECT_NE(folder.ReadSettings().find("<P_KOSID_Text>77</P_KOSID_Text>"), std::string::npos);
  Stop();

  const std::string before = folder.ReadSettings();
  ASSERT_EQ(chmod(folder.SettingsFile().c_str(), 0444), 0);
  THoofdscherm& readOnly = Start();
  EXPECT_EQ(readOnly.P_KOSID->text(), "77") << "read normally";
  readOnly.P_KOSID->setText("88");
  QTest::mouseClick(readOnly.Button4, Qt::LeftButton);
  Stop();
  EXPECT_EQ(folder.ReadSettings(), before);
}

TEST_F(WindowTest, AnUnwritableSettingsFileIsReportedAndTheStartGoesOn) {
  THoofdscherm& w = Start();
  // A folder in place of the file once the settings are read: writing fails.
  std::filesystem::create_directory(folder.SettingsFile());
  std::filesystem::create_directory(folder.SettingsFile() + "/keep");
  w.AutoBackup->setChecked(true);
  w.Opstarter->SetInterval(20);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Opstarter->Enabled(); }, 3000));
  EXPECT_TRUE(w.BackupRoutine->Enabled()) << "the scheduler is armed all the same";
  ASSERT_EQ(w.LogboekLines().size(), 1u);
  EXPECT_NE(w.LogboekLines()[0].find(" fout: "), std::string::npos);

  w.show();
  w.TrayAvailable = true;
  QTest::mouseClick(w.Button4, Qt::LeftButton);
  EXPECT_FALSE(w.isVisible()) << "hidden all the same";
  EXPECT_EQ(w.LogboekLines().size(), 2u);
}

TEST_F(WindowTest, RejectedSettingsFileEndsTheProgramWithTheReadersMessageAndLeavesTheFile) {
  const std::string broken = "<?xml version=\"1.0\"?>\r\n<Configuration><Hoofdscherm>\r\n";
  folder.WriteSettings(broken);
  std::string expected;
  try {
    TAppXMLFileStorage probe(folder.SettingsFile());
    probe.Reload();
  } catch (const std::exception& e) {
    expected = e.what();
  }
  ASSERT_FALSE(expected.empty()) << "the reader must reject this file";

  std::vector<std::string> shown;
  int code = RunMainWindow({}, [&](const std::string& message) { shown.push_back(message); });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(shown, std::vector<std::string>{expected});
  EXPECT_EQ(folder.ReadSettings(), broken);
}

// The start at log-in lives in the autostart entries of a temporary
// configuration: the user's ($XDG_CONFIG_HOME) and a system-wide one
// ($XDG_CONFIG_DIRS).
class AutostartWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "RIDOLA_BACKUP_LAUNCHER"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
    ::setenv("XDG_CONFIG_HOME", config.Path("user").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", config.Path("system").c_str(), 1);
  }
  void TearDown() override {
    WindowTest::TearDown();
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  // Clicks the check box as a user does: on its tab, in the window on screen.
  static void Click(THoofdscherm& w) {
    if (!w.isVisible()) {
      w.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    }
    w.PageControl1->setCurrentIndex(w.PageControl1->indexOf(w.findChild<QWidget*>("TabInstellingen")));
    // On its box: the check box is as wide as the form, its text far shorter.
    QTest::mouseClick(w.StartenBijAanmelden, Qt::LeftButton, {}, QPoint(6, w.StartenBijAanmelden->height() / 2));
  }
  std::string UserEntry() const { return config.Path("user/autostart/ridola-backup.desktop"); }
  void WriteSystemEntry(const std::string& bytes) const {
    std::filesystem::create_directories(config.Path("system/autostart"));
    config.Write("system/autostart/ridola-backup.desktop", bytes);
  }
  // The user's entry's Exec line, empty without the entry.
  std::string UserExec() const {
    std::ifstream in(UserEntry());
    for (std::string line; std::getline(in, line);)
      if (line.rfind("Exec=", 0) == 0) return line.substr(5);
    return {};
  }

  test::TempFolder config;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(AutostartWindowTest, TheCheckBoxSwitchesTheSystemWideStartForThisUserAndShowsTheEntries) {
  WriteSystemEntry("[Desktop Entry]\nType=Application\nName=R\nExec=ridola-backup --autostart\n");
  THoofdscherm& w = Start();
  EXPECT_EQ(w.StartenBijAanmelden->text(), "Starten bij aanmelden");
  EXPECT_TRUE(w.StartenBijAanmelden->isChecked()) << "the system-wide entry starts the program";

  Click(w);
  EXPECT_FALSE(w.StartenBijAanmelden->isChecked());
  std::ifstream entry(UserEntry());
  const std::string text((std::istreambuf_iterator<char>(entry)), {});
  EXPECT_NE(text.find("\nHidden=true\n"), std::string::npos) << text;

  Click(w);
  EXPECT_TRUE(w.StartenBijAanmelden->isChecked());
  EXPECT_FALSE(std::filesystem::exists(UserEntry())) << "the system-wide entry applies again";

  // Switched off in the desktop's dialog while the window was hidden.
  w.TrayAvailable = true;
  w.HideToTray();
  std::filesystem::create_directories(config.Path("user/autostart"));
  config.Write("user/autostart/ridola-backup.desktop",
               "[Desktop Entry]\nType=Application\nName=R\nExec=x\nHidden=true\n");
  w.ShowFromTray();
  EXPECT_FALSE(w.StartenBijAanmelden->isChecked());
  EXPECT_TRUE(w.LogboekLines().empty());

  // Never stored with the other settings: the entries are what counts.
  Stop();
  EXPECT_EQ(folder.ReadSettings().find("Aanmelden"), std::string::npos);
}

TEST_F(AutostartWindowTest, WithoutASystemWideEntryTheUserEntryStartsTheLauncherOrTheProgram) {
  struct Case {
    const char* launcher;
    std::string exec;
  };
  const Case cases[] = {
      {nullptr, folder.Path() + "RidolaBackup --tray"},
      {"/usr/bin/ridola-backup", "/usr/bin/ridola-backup --autostart"},
  };
  for (const Case& c : cases) {
    if (c.launcher) ::setenv("RIDOLA_BACKUP_LAUNCHER", c.launcher, 1);
    THoofdscherm& w = Start();
    EXPECT_FALSE(w.StartenBijAanmelden->isChecked());
    Click(w);
    EXPECT_TRUE(w.StartenBijAanmelden->isChecked());
    EXPECT_EQ(UserExec(), c.exec);
    Click(w);
    EXPECT_FALSE(w.StartenBijAanmelden->isChecked());
    EXPECT_FALSE(std::filesystem::exists(UserEntry()));
    Stop();
  }
}

TEST_F(AutostartWindowTest, AnEntryThatCannotBeWrittenIsALogbookLineAndTheCheckBoxKeepsTheTruth) {
  // A file where the user's configuration folder should be.
  config.Write("user", "not a folder");
  THoofdscherm& w = Start();
  ASSERT_FALSE(w.StartenBijAanmelden->isChecked());
  Click(w);
  EXPECT_FALSE(w.StartenBijAanmelden->isChecked());
  ASSERT_EQ(w.LogboekLines().size(), 1u);
  EXPECT_NE(w.LogboekLines()[0].find(" fout: Cannot create folder \"" + config.Path("user/autostart") + "\""),
            std::string::npos)
      << w.LogboekLines()[0];
}

// The real program, copied into the temporary program folder and started.
pid_t StartProgram(const std::string& program) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string(*e).rfind("QT_QPA_PLATFORM=", 0) != 0) env.push_back(*e);
  env.push_back("QT_QPA_PLATFORM=offscreen");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = program;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

// Waits for the process to end; -1 when it did not within the time.
int WaitExit(pid_t pid, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// Whether the process has its own handler for `sig` installed.
bool CatchesSignal(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  }
  return false;
}

TEST(ProgramTest, ShutdownWhileTheRejectedFileIsReportedEndsTheProgram) {
  ProgramFolder folder;
  OverrideExecutablePath("");
  const std::string program = folder.Path() + "RidolaBackup";
  std::filesystem::remove(program);
  std::filesystem::copy_file(RIDOLA_PROGRAM_PATH, program);
  const std::string broken = "<?xml version=\"1.0\"?>\r\n<Configuration><Hoofdscherm>\r\n";
  folder.WriteSettings(broken);
  pid_t pid = StartProgram(program);
  ASSERT_GT(pid, 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!CatchesSignal(pid, SIGTERM) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(CatchesSignal(pid, SIGTERM));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(pid, std::chrono::seconds(60)), 1) << "ended as after the message, not left waiting";
  EXPECT_EQ(folder.ReadSettings(), broken);
}

TEST(ProgramTest, LogOutAndShutdownSignalsEndTheProgramAsSluitenDoes) {
  for (int sig : {SIGTERM, SIGHUP}) {
    ProgramFolder folder;
    OverrideExecutablePath("");  // the program finds its folder itself
    const std::string program = folder.Path() + "RidolaBackup";
    std::filesystem::remove(program);
    std::filesystem::copy_file(RIDOLA_PROGRAM_PATH, program);
    folder.WriteSettings(SettingsWith("    <P_KOSID_Text>5150</P_KOSID_Text>\r\n"));
    pid_t pid = StartProgram(program);
    ASSERT_GT(pid, 0);
    // The working folders appear while the window is created.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(folder.Path() + "Restore") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(folder.Path() + "Restore"));
    ASSERT_EQ(kill(pid, sig), 0);
    EXPECT_EQ(WaitExit(pid, std::chrono::seconds(60)), 0) << sig;
    std::string file = folder.ReadSettings();
    EXPECT_NE(file.find("<FormVersion>0</FormVersion>"), std::string::npos) << sig;
    EXPECT_NE(file.find("<P_KOSID_Text>5150</P_KOSID_Text>"), std::string::npos) << sig;
    EXPECT_NE(file.find("<FTPDir_Text>/</FTPDir_Text>"), std::string::npos) << sig;
  }
}

// Log-out while the automatic backup's statement runs: the statement is
// cancelled at the server, the settings are saved and the program ends.
TEST(ProgramTest, SignalDuringTheBackupStatementCancelsItAndEnds) {
  TdsStandinOptions options;
  options.replyDelayMs = 60000;
  SqlServerStandin standin(options);
  ProgramFolder folder;
  OverrideExecutablePath("");
  const std::string program = folder.Path() + "RidolaBackup";
  std::filesystem::remove(program);
  std::filesystem::copy_file(RIDOLA_PROGRAM_PATH, program);
  folder.WriteSettings(SettingsWith(
      "    <xLoginServer_Text>" + standin.DataSource() + "</xLoginServer_Text>\r\n" + "    <xLoginSQL_Text>" +
      options.user + "</xLoginSQL_Text>\r\n" + "    <xPaswoordSQL_Text>" + options.password +
      "</xPaswoordSQL_Text>\r\n" + "    <P_DATABASE_Text>Suite</P_DATABASE_Text>\r\n" +
      "    <P_KOSID_Text>5150</P_KOSID_Text>\r\n" + "    <AutoBackup_Checked>TRUE</AutoBackup_Checked>\r\n"));
  pid_t pid = StartProgram(program);
  ASSERT_GT(pid, 0);
  // The scheduler starts the backup about 13 seconds after start.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (standin.Journal("batch BACKUP").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(standin.Journal("batch BACKUP").empty());
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(pid, std::chrono::seconds(30)), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(10));
  EXPECT_EQ(standin.Journal("cancel"), std::vector<std::string>{"cancel"});
  EXPECT_TRUE(standin.Journal("batch RESTORE").empty());
  EXPECT_NE(folder.ReadSettings().find("<P_KOSID_Text>5150</P_KOSID_Text>"), std::string::npos);
}

}  // namespace
}  // namespace ridola
