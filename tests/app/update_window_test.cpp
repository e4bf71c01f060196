// "UPDATE CONTROLE" as a user meets it: the check against a real web server,
// the two dialogs, the download, the hand-over to the real updater, and the
// new version running with the old settings.
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "app/deployment.h"
#include "app/hoofdscherm.h"
#include "app/program.h"
#include "platform/executable_folder.h"
#include "platform/program_lock.h"
#include "tests/support/http_peer.h"
#include "tests/support/test_certificates.h"
#include "tests/support/peer_process.h"
#include "tests/support/tar_gz_writer.h"
#include "update/dialogs/app_update_download_box.h"
#include "update/dialogs/app_update_notify_box.h"
#include "window_fixture.h"

namespace ridola {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;

const char* const kDescriptorPath = "liveupdate/RidolaBackup/Updates.txt";

// Plays the user at the modal dialogs: records each message box and answers
// it, and hands each notification dialog to `onNotify`. Clicks are queued, so
// the work they start never runs inside this watcher. After `limit` every
// open dialog is closed, so a test that would hang ends by itself.
class ScriptedUser : public QObject {
 public:
  struct Box {
    std::string text;
    QMessageBox::Icon icon;
    bool noIsDefault, onTop;
  };
  std::vector<Box> boxes;
  std::vector<bool> answers;  // for Yes/No questions, in order
  std::function<void(TAppUpdateNotifyBox&)> onNotify;
  bool timedOut = false;

  explicit ScriptedUser(std::chrono::seconds limit = std::chrono::seconds(120))
      : deadline_(std::chrono::steady_clock::now() + limit) {
    connect(&timer_, &QTimer::timeout, this, [this] { Look(); });
    timer_.start(10);
  }

 private:
  void Look() {
    const bool late = std::chrono::steady_clock::now() > deadline_;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (!widget->isVisible() || widget->property("handledByTest").toBool()) continue;
      if (late) {
        timedOut = true;
        if (auto* dialog = qobject_cast<QDialog*>(widget)) QTimer::singleShot(0, dialog, &QDialog::reject);
        continue;
      }
      if (auto* box = qobject_cast<QMessageBox*>(widget)) {
        widget->setProperty("handledByTest", true);
        boxes.push_back({box->text().toStdString(), box->icon(), box->defaultButton() == box->button(QMessageBox::No),
                         box->windowFlags().testFlag(Qt::WindowStaysOnTopHint)});
        QAbstractButton* button = box->button(QMessageBox::Ok);
        if (button == nullptr) {
          const bool yes = !answers.empty() && answers.front();
          if (!answers.empty()) answers.erase(answers.begin());
          button = box->button(yes ? QMessageBox::Yes : QMessageBox::No);
        }
        QTimer::singleShot(0, button, &QAbstractButton::click);
      } else if (auto* notify = dynamic_cast<TAppUpdateNotifyBox*>(widget)) {
        widget->setProperty("handledByTest", true);
        if (onNotify) {
          onNotify(*notify);
        } else {
          QTimer::singleShot(0, notify->OKButton, &QPushButton::click);
        }
      }
    }
  }

  QTimer timer_;
  std::chrono::steady_clock::time_point deadline_;
};

// The SHA-1 of a file as sha1sum gives it, in upper case as descriptors carry it.
std::string Sha1sum(const std::string& path) {
  std::string digest;
  if (FILE* pipe = ::popen(("sha1sum '" + path + "'").c_str(), "r")) {
    char buffer[128];
    if (std::fgets(buffer, sizeof buffer, pipe)) digest.assign(buffer, 40);
    ::pclose(pipe);
  }
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return digest;
}

// A click as the user makes it: through the window system, so a window that
// a modal dialog blocks does not get it.
void ClickAsTheUser(QAbstractButton* button) {
  QWidget* window = button->window();
  ASSERT_NE(window->windowHandle(), nullptr);
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, button->mapTo(window, button->rect().center()));
}

// Waits (bounded) until `done` holds, letting window events run.
bool WaitUntil(const std::function<bool()>& done, int seconds = 60) { return QTest::qWaitFor(done, seconds * 1000); }

// A program folder holding a copy of the real program and updater, an nginx
// site with the descriptor, the release notes and the release archive, and
// the deployment pointed at that site.
class UpdateWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    QApplication::setQuitOnLastWindowClosed(false);
    root_ = test::MakeTempFolder("ridola-update-window-");
    program_ = root_ + "/program/";
    site_ = root_ + "/site/";
    fs::create_directories(program_);
    fs::create_directories(site_ + "liveupdate/RidolaBackup");
    // The installed version: the real program, told apart from the release by
    // a few bytes past its end.
    oldProgram_ = ReadFile(RIDOLA_PROGRAM_PATH) + "installed build";
    WriteFile(program_ + "RidolaBackup", oldProgram_, 0755);
    WriteFile(program_ + "RidolaUpdater", ReadFile(RIDOLA_UPDATER_PATH), 0755);
    std::ofstream(program_ + "RidolaBackup.xml", std::ios::binary)
        << SettingsWith("    <P_KOSID_Text>4321</P_KOSID_Text>\r\n    <FTPDir_Text>/kos</FTPDir_Text>\r\n");
    OverrideExecutablePath(program_ + "RidolaBackup");
    peer_ = std::make_unique<test::HttpPeer>(test::HttpPeer::Nginx, site_);
    ::setenv("RIDOLA_UPDATE_HOST", peer_->Url("").c_str(), 1);
  }
  void TearDown() override {
    window_.reset();
    test::KillProcessesRunningFrom(program_);
    peer_.reset();
    ::unsetenv("RIDOLA_UPDATE_HOST");
    OverrideExecutablePath("");
    fs::remove_all(root_);
  }
  static void WriteFile(const std::string& path, const std::string& content, unsigned mode = 0644) {
    std::ofstream(path, std::ios::binary) << content;
    fs::permissions(path, static_cast<fs::perms>(mode));
  }
  // Publishes a release: its archive, notes and a descriptor naming it.
  void Publish(const std::string& version, const std::string& extraKeys = "") {
    release_ = ReadFile(RIDOLA_PROGRAM_PATH);
    test::WriteTarGz(site_ + "RidolaBackup-new.tar.gz",
                     {{"RidolaBackup", release_, '0', "", 0755},
                      {"RidolaUpdater", ReadFile(RIDOLA_UPDATER_PATH), '0', "", 0755},
                      {"NIEUW.txt", "Nieuw in deze versie"}});
    WriteFile(site_ + "readme.txt", "Nieuw:\r\n- alles beter\r\n");
    Descriptor("[RidolaBackup]\r\nVersion=" + version + "\r\nDownloadFileURL=" + Site("/RidolaBackup-new.tar.gz") +
               "\r\nReadmeFileURL=" + Site("/readme.txt") +
               "\r\nSHA1Hash=" + Sha1sum(site_ + "RidolaBackup-new.tar.gz") + "\r\n" + extraKeys);
  }
  void Descriptor(const std::string& text) { WriteFile(site_ + kDescriptorPath, text); }
  THoofdscherm& Start() {
    window_ = std::make_unique<THoofdscherm>();
    window_->show();
    return *window_;
  }
  std::vector<std::string> Downloads() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(program_ + "TempDownloads"))
      names.push_back(entry.path().filename().string());
    return names;
  }
  // Queues a click on "Download en installeer" once the notification shows.
  static void Install(TAppUpdateNotifyBox& box) { QTimer::singleShot(0, box.DownloadButton, &QPushButton::click); }

  // The published address of a file on the update server.
  std::string Site(const std::string& path) const { return https_ ? peer_->HttpsUrl(path) : peer_->Url(path); }
  // Publishes a newer release, has "UPDATE CONTROLE" find it and the user
  // install it, and checks that the new version runs with the old settings.
  void InstallNewVersion();

  bool https_ = false;
  std::string root_, program_, site_, oldProgram_, release_;
  std::unique_ptr<test::HttpPeer> peer_;
  std::unique_ptr<THoofdscherm> window_;
};

TEST_F(UpdateWindowTest, DeploymentValuesAndTheWindowsSetUp) {
  ::setenv("RIDOLA_DATACENTER_FTP", "ftp.datacenter.test", 1);
  THoofdscherm& w = Start();
  ::unsetenv("RIDOLA_DATACENTER_FTP");
  EXPECT_EQ(w.AppUpdate1.UpdateFileURL, peer_->Url("/liveupdate/RidolaBackup/Updates.txt"));
  EXPECT_EQ(w.AppUpdate1.UpdatePageURL, peer_->Url("/"));
  EXPECT_EQ(w.DataCenterFTP->text(), "ftp.datacenter.test");  // none in the settings file
  EXPECT_EQ(w.AppUpdate1.HashType, THashType::Strongest);
  TUpdateFont font;
  font.Name = "Arial";
  font.Height = -12;
  font.Charset = 0;
  EXPECT_EQ(w.AppUpdate1.Font, font);
  EXPECT_EQ(w.AppUpdate1.FontReadme, font);
  window_.reset();

  // A settings file that holds the server keeps it, even when empty.
  ::setenv("RIDOLA_DATACENTER_FTP", "ftp.datacenter.test", 1);
  for (const std::string stored : {"ftp.own.test", ""}) {
    std::ofstream(program_ + "RidolaBackup.xml", std::ios::binary)
        << SettingsWith(stored.empty() ? "    <DataCenterFTP_Text/>\r\n"
                                       : "    <DataCenterFTP_Text>" + stored + "</DataCenterFTP_Text>\r\n");
    EXPECT_EQ(Start().DataCenterFTP->text().toStdString(), stored);
    window_.reset();
  }
  ::unsetenv("RIDOLA_DATACENTER_FTP");
}

TEST_F(UpdateWindowTest, NoNewerVersion) {
  Publish(RIDOLA_PROJECT_VERSION);
  THoofdscherm& w = Start();
  ScriptedUser user;
  w.SpeedButton4->click();
  ASSERT_EQ(user.boxes.size(), 1u);
  EXPECT_EQ(user.boxes[0].text, "Er is geen nieuwe versie beschikbaar.");
  EXPECT_EQ(user.boxes[0].icon, QMessageBox::Information);
  // The running program was copied into Backups first.
  EXPECT_EQ(ReadFile(program_ + "Backups/RidolaBackup"), oldProgram_);
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.SpeedButton4->isEnabled());
  EXPECT_TRUE(w.LogboekLines().empty());
}

TEST_F(UpdateWindowTest, MissingDescriptorOffersTheWebsite) {
  // The tray's "Update" does what the button does.
  QAction* update = Start().PopupMenu1->findChild<QAction*>("Update1");
  ASSERT_NE(update, nullptr);
  std::vector<std::string> opened;
  window_->AppUpdate1.UI.OpenUrl = [&](const std::string& url) { opened.push_back(url); };
  for (bool answer : {false, true}) {
    ScriptedUser user;
    user.answers = {answer};
    update->trigger();
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_EQ(user.boxes[0].text, "Er is geen nieuwe versie beschikbaar.\nWenst u de website te openen?");
    EXPECT_EQ(user.boxes[0].icon, QMessageBox::Question);
    EXPECT_TRUE(user.boxes[0].noIsDefault);
    EXPECT_TRUE(user.boxes[0].onTop);
  }
  EXPECT_EQ(opened, std::vector<std::string>{peer_->Url("/")});
}

TEST_F(UpdateWindowTest, DamagedDownloadStartsNothingAndLeavesNoFile) {
  Publish("99.0.0.0");
  // The archive on the server changes after its checksum was published.
  std::ofstream(site_ + "RidolaBackup-new.tar.gz", std::ios::binary | std::ios::app) << "damage";
  THoofdscherm& w = Start();
  ScriptedUser user;
  user.onNotify = Install;
  QSignalSpy closed(&w, &THoofdscherm::Closed);
  w.SpeedButton4->click();
  ASSERT_EQ(user.boxes.size(), 1u);
  EXPECT_EQ(user.boxes[0].text, "De download is beschadigd.");
  EXPECT_EQ(user.boxes[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(Downloads().empty());
  EXPECT_FALSE(fs::exists(program_ + "RidolaUpdater.log"));
  EXPECT_EQ(closed.count(), 0);
  EXPECT_TRUE(w.isVisible());
}

TEST_F(UpdateWindowTest, CancelDuringTheDownload) {
  Publish("99.0.0.0");
  // A large release, so the transfer is still running when "AFBREKEN" is pressed.
  {
    std::ofstream big(site_ + "RidolaBackup-new.tar.gz", std::ios::binary | std::ios::trunc);
    big.seekp((512 << 20) - 1);
    big.put('\0');
  }
  THoofdscherm& w = Start();
  ScriptedUser user;
  user.answers = {true};
  user.onNotify = Install;
  auto show = w.AppUpdate1.UI.ShowDownloadBox;
  int64_t receivedAtEnd = -1;
  TUpdateDownload* running = nullptr;
  w.AppUpdate1.UI.ShowDownloadBox = [&](TUpdateDownload& download) {
    std::shared_ptr<void> box = show(download);
    running = &download;
    auto* dialog = static_cast<TAppUpdateDownloadBox*>(box.get());
    QTimer::singleShot(0, dialog->CancelButton, [dialog] { ClickAsTheUser(dialog->CancelButton); });
    return std::shared_ptr<void>(
        box.get(), [box, &receivedAtEnd, &running](void*) { receivedAtEnd = running->HttpClient1.ReceivedCount(); });
  };
  w.SpeedButton4->click();
  ASSERT_EQ(user.boxes.size(), 2u) << (user.boxes.empty() ? "" : user.boxes[0].text);
  EXPECT_EQ(user.boxes[0].text, "Deze software update afbreken?");
  EXPECT_EQ(user.boxes[0].icon, QMessageBox::Question);
  EXPECT_TRUE(user.boxes[0].noIsDefault);
  EXPECT_EQ(user.boxes[1].text, "De software update werd afgebroken.");
  EXPECT_EQ(user.boxes[1].icon, QMessageBox::Critical);
  EXPECT_GE(receivedAtEnd, 0);
  EXPECT_LT(receivedAtEnd, int64_t{512} << 20);
  EXPECT_TRUE(Downloads().empty());
  EXPECT_FALSE(fs::exists(program_ + "RidolaUpdater.log"));
  EXPECT_TRUE(w.isVisible());
}

// The control the Tab key moves to from `widget`.
QWidget* NextTabStop(QWidget* widget) {
  for (QWidget* next = widget->nextInFocusChain(); next != widget; next = next->nextInFocusChain()) {
    if ((next->focusPolicy() & Qt::TabFocus) && next->isEnabled() && next->isVisibleTo(widget->window()) &&
        !widget->isAncestorOf(next))
      return next;
  }
  return nullptr;
}

// A control of a dialog where the user sees it: its place (with an empty
// size: its position, the size being the text's) and the caption of a
// button or label.
struct Control {
  QWidget* widget;
  QRect place;
  QString text;
};

// The update's dialogs as the user sees them: caption, size, controls.
void CheckDialog(const QWidget& box, const QString& title, std::initializer_list<Control> controls) {
  EXPECT_EQ(box.windowTitle(), title);
  EXPECT_EQ(box.size(), QSize(690, 313));
  for (const Control& c : controls) {
    const std::string name = c.widget->objectName().toStdString();
    if (c.place.size().isEmpty()) {
      EXPECT_EQ(c.widget->pos(), c.place.topLeft()) << name;
    } else {
      EXPECT_EQ(c.widget->geometry(), c.place) << name;
    }
    if (auto* button = qobject_cast<QPushButton*>(c.widget)) {
      EXPECT_EQ(button->text(), c.text) << name;
    }
    if (auto* label = qobject_cast<QLabel*>(c.widget)) {
      EXPECT_EQ(label->text(), c.text) << name;
    }
  }
}

void CheckNotifyBox(TAppUpdateNotifyBox& box) {
  CheckDialog(box, "Nieuwe versie is beschikbaar",
              {{box.ReadmeMemo, {8, 8, 461, 257}, ""},
               {box.DownloadButton, {7, 278, 229, 25}, "Download en installeer"},
               {box.OpenWebPageButton, {249, 278, 131, 25}, "Open webpagina"},
               {box.OKButton, {395, 278, 74, 25}, "OK"},
               {box.Image1, {690 - 216, 0, 216, 313}, ""}});
  EXPECT_TRUE(box.OKButton->isDefault());
  EXPECT_EQ(NextTabStop(box.ReadmeMemo), box.DownloadButton);
  EXPECT_EQ(NextTabStop(box.DownloadButton), box.OpenWebPageButton);
  EXPECT_EQ(NextTabStop(box.OpenWebPageButton), box.OKButton);
  EXPECT_TRUE(box.ReadmeMemo->isReadOnly());
  EXPECT_EQ(box.ReadmeMemo->toPlainText(), "Nieuw:\n- alles beter\n");
  EXPECT_EQ(box.ReadmeMemo->font().pixelSize(), 12);
  EXPECT_TRUE(box.DownloadButton->isEnabled());
}

// While the download runs the notification stays on screen, its release
// notes in sight beside the download dialog.
void CheckNotificationInSight(const TAppUpdateDownloadBox& download) {
  const TAppUpdateNotifyBox* notify = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = dynamic_cast<TAppUpdateNotifyBox*>(widget)) notify = box;
  ASSERT_NE(notify, nullptr);
  EXPECT_TRUE(notify->isVisible());
  const QRect notes(notify->ReadmeMemo->mapToGlobal(QPoint(0, 0)), notify->ReadmeMemo->size());
  const QRect screen = notify->screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(notes)) << notes.y() << " " << notes.height();
  EXPECT_TRUE(screen.contains(download.frameGeometry())) << download.frameGeometry().y();
  EXPECT_FALSE(download.frameGeometry().intersects(notes)) << download.frameGeometry().y() << " " << notes.y();
}

void CheckDownloadBox(TAppUpdateDownloadBox& box) {
  CheckDialog(box, "Download nieuwe versie",
              {{box.Label1, {8, 16, 0, 0}, "Bestand:"},
               {box.Label2, {8, 39, 0, 0}, "Snelheid:"},
               {box.Label4, {8, 63, 0, 0}, "Status :"},
               {box.Label5, {8, 86, 0, 0}, "Verstreken tijd :"},
               {box.Label6, {8, 110, 0, 0}, "Resterende tijd :"},
               {box.Label9, {8, 134, 0, 0}, "Overdracht :"},
               {box.FileLabel, {135, 16, 296, 20}, "RidolaBackup-new.tar.gz"},
               {box.StatusLabel, {135, 63, 0, 0}, "Download bestand"},
               {box.ProgressBar1, {7, 200, 460, 44}, ""},
               {box.CancelButton, {7, 259, 460, 38}, "AFBREKEN"},
               {box.Image1, {690 - 218, 0, 218, 313}, ""}});
  EXPECT_TRUE(box.CancelButton->isDefault());
  EXPECT_EQ(NextTabStop(box.ProgressBar1), box.CancelButton);
  EXPECT_TRUE(box.Timer1->isActive());
  EXPECT_EQ(box.Timer1->interval(), 1000);
  EXPECT_EQ(box.font().family(), "Arial");
}

// Waits for a log line of the updater starting with `text`; returns the rest.
std::string WaitForLog(const std::string& log, const std::string& text) {
  std::string rest;
  WaitUntil([&] {
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (line.size() > 20 && line.compare(20, text.size(), text) == 0) {
        rest = line.substr(20 + text.size());
        return true;
      }
    }
    return false;
  });
  return rest;
}

bool ProcessGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

void UpdateWindowTest::InstallNewVersion() {
  Publish("99.0.0.0");
  // This test process plays the running program: it holds the program's lock
  // until its window is gone, as the process would until it ends.
  auto running = std::make_unique<TProgramRunning>(program_ + "RidolaBackup");
  ScriptedUser user;
  bool notifyChecked = false;
  user.onNotify = [&](TAppUpdateNotifyBox& box) {
    CheckNotifyBox(box);
    notifyChecked = true;
    Install(box);
  };
  std::vector<int> positions;
  std::string lastTransfer;
  bool downloadChecked = false;
  int code = RunMainWindow(
      [&](THoofdscherm& w) {
        auto show = w.AppUpdate1.UI.ShowDownloadBox;
        w.AppUpdate1.UI.ShowDownloadBox = [&, show](TUpdateDownload& download) {
          std::shared_ptr<void> box = show(download);
          auto* dialog = static_cast<TAppUpdateDownloadBox*>(box.get());
          CheckDownloadBox(*dialog);
          CheckNotificationInSight(*dialog);
          downloadChecked = true;
          auto refresh = download.OnChange;
          download.OnChange = [&, refresh, dialog] {
            refresh();
            positions.push_back(dialog->ProgressBar1->value());
            lastTransfer = dialog->TransferLabel->text().toStdString();
          };
          return box;
        };
        w.P_DATABASE->setText("Suite");  // changed in the window: saved at the end
        QTimer::singleShot(0, w.SpeedButton4, &QPushButton::click);
      },
      {});
  EXPECT_FALSE(user.timedOut);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(notifyChecked);
  EXPECT_TRUE(downloadChecked);
  ASSERT_EQ(user.boxes.size(), 1u);
  EXPECT_EQ(user.boxes[0].text, "Kovat Ridola\u00AE LiveUpdate gaat nu starten");
  EXPECT_EQ(user.boxes[0].icon, QMessageBox::Information);
  // Progress went up from 0 to the whole size.
  const int size = static_cast<int>(fs::file_size(site_ + "RidolaBackup-new.tar.gz"));
  ASSERT_GE(positions.size(), 3u);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_TRUE(std::any_of(positions.begin(), positions.end(), [&](int p) { return p > 0 && p < size; }));
  EXPECT_EQ(positions.back(), size);
  EXPECT_NE(lastTransfer.find("(100%)"), std::string::npos) << lastTransfer;
  // The program ended with its settings saved.
  const std::string saved = ReadFile(program_ + "RidolaBackup.xml");
  EXPECT_NE(saved.find("<P_DATABASE_Text>Suite</P_DATABASE_Text>"), std::string::npos);
  running.reset();

  const std::string log = program_ + "RidolaUpdater.log";
  const std::string started = WaitForLog(log, "Programma gestart (proces ");
  ASSERT_FALSE(started.empty()) << ReadFile(log);
  const pid_t pid = std::atoi(started.c_str());
  EXPECT_EQ(ReadFile(program_ + "RidolaBackup"), release_);
  EXPECT_EQ(ReadFile(program_ + "NIEUW.txt"), "Nieuw in deze versie");
  EXPECT_EQ(ReadFile(program_ + "Backups/RidolaBackup"), oldProgram_);
  EXPECT_TRUE(Downloads().empty());
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), fs::path(program_ + "RidolaBackup"));
  // The new version ran with the old settings: ended as at log-out, it saves
  // them again, which it would have with its defaults had it not read them.
  ::kill(pid, SIGTERM);
  EXPECT_TRUE(WaitUntil([&] { return ProcessGone(pid); }, 60));
  const std::string after = ReadFile(program_ + "RidolaBackup.xml");
  EXPECT_NE(after.find("<P_KOSID_Text>4321</P_KOSID_Text>"), std::string::npos) << after;
  EXPECT_NE(after.find("<P_DATABASE_Text>Suite</P_DATABASE_Text>"), std::string::npos) << after;
  EXPECT_NE(after.find("<FTPDir_Text>/kos</FTPDir_Text>"), std::string::npos) << after;
}

TEST_F(UpdateWindowTest, NewVersionIsDownloadedInstalledAndStartedWithTheOldSettings) { InstallNewVersion(); }

// The same over https: the descriptor, the release notes and the download
// come from an https server whose certificate the system trusts.
class UpdateWindowHttpsTest : public UpdateWindowTest {
 protected:
  void SetUp() override {
    UpdateWindowTest::SetUp();
    peer_ = std::make_unique<test::HttpPeer>(
        test::HttpPeer::Nginx, site_, test::HttpsServe{certificates_.Good().certificate, certificates_.Good().key, ""});
    https_ = true;
    ::setenv("RIDOLA_UPDATE_HOST", Site("").c_str(), 1);
    // The system's store, as OpenSSL finds it, holds the test's authority.
    ::setenv("SSL_CERT_FILE", certificates_.Authority().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    UpdateWindowTest::TearDown();
  }
  test::TestCertificates certificates_;
};

TEST_F(UpdateWindowHttpsTest, NewVersionIsDownloadedOverHttpsInstalledAndStarted) { InstallNewVersion(); }

}  // namespace
}  // namespace ridola
