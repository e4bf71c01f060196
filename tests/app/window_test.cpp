#include <QApplication>
#include <QFormLayout>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "app/handler_guard.h"
#include "app/hoofdscherm.h"
#include "app/logic/timestamp_format.h"
#include "manual_clock.h"
#include "platform/pump.h"
#include "tests/support/http_peer.h"
#include "window_fixture.h"

namespace ridola {
namespace {

// The text of the label a form row shows in front of `field`.
QString RowLabel(QWidget* field) {
  // The form may sit inside another layout of the page.
  for (QWidget* w = field; w != nullptr && w->parentWidget() != nullptr; w = w->parentWidget()) {
    for (QFormLayout* form : w->parentWidget()->findChildren<QFormLayout*>())
      if (auto* label = qobject_cast<QLabel*>(form->labelForField(w))) return label->text();
  }
  return QString();
}

TEST_F(WindowTest, FirstStartWithoutSettingsFile) {
  THoofdscherm& w = Start(ClockAtMonday);
  for (const char* name : {"Export", "Kluis", "Backups", "TempDownloads", "Zip", "Restore"})
    EXPECT_TRUE(std::filesystem::is_directory(folder.Path() + name)) << name;
  EXPECT_EQ(w.BackupMap->Text(), folder.Path() + "Export");
  EXPECT_EQ(w.BestemmingsMap->Text(), folder.Path() + "Kluis");
  EXPECT_EQ(w.FTPDir->text(), "/");
  EXPECT_EQ(w.FVolgendeBackup, EncodeDate(2025, 12, 7));
  w.GeneralTimer();
  EXPECT_EQ(w.Label22->text(), "07-12-2025 00:00");
  EXPECT_EQ(w.windowTitle().toStdString(), std::string("Kovat Ridola Backup Online - v") + RIDOLA_PROJECT_VERSION);
  EXPECT_EQ(w.AppUpdate1.Version, RIDOLA_PROJECT_VERSION);
  EXPECT_EQ(w.TrayIcon1->toolTip(), w.windowTitle());
  EXPECT_TRUE(w.lbFile->text().isEmpty());
  EXPECT_TRUE(w.LogboekLines().empty());
  EXPECT_EQ(w.FBackupBestand, "");
  EXPECT_EQ(w.FOverdrachtGrootte, 0);
}

TEST_F(WindowTest, ProgramWithoutVersionShowsTheBareCaption) {
  std::filesystem::remove(folder.Path() + "RidolaBackup");
  std::ofstream(folder.Path() + "RidolaBackup") << "no version resource here";
  THoofdscherm& w = Start();
  EXPECT_EQ(w.windowTitle(), "Kovat Ridola Backup Online - v");
  EXPECT_EQ(w.AppUpdate1.Version, "");
  EXPECT_EQ(w.TrayIcon1->toolTip(), w.windowTitle());
}

TEST_F(WindowTest, AFolderThatCannotBeMadeIsNotReported) {
  std::ofstream(folder.Path() + "Zip") << "a file where a folder should be";
  THoofdscherm& w = Start();
  EXPECT_TRUE(std::filesystem::is_regular_file(folder.Path() + "Zip"));
  EXPECT_TRUE(std::filesystem::is_directory(folder.Path() + "Restore"));
  EXPECT_TRUE(w.LogboekLines().empty());
}

TEST_F(WindowTest, WindowFrameTabsAndTimers) {
  THoofdscherm& w = Start();
  EXPECT_EQ(w.size(), QSize(895, 474));
  EXPECT_EQ(w.minimumSize(), w.maximumSize()) << "fixed size";
  const QPoint centre = w.screen()->availableGeometry().center();
  EXPECT_LE((w.geometry().center() - centre).manhattanLength(), 2) << "centred on the screen";
  EXPECT_EQ(w.font().family(), "Arial");
  EXPECT_EQ(w.font().pixelSize(), 13);
  EXPECT_EQ(w.palette().color(QPalette::Window), QColor(Qt::white));
  EXPECT_EQ(w.PageControl1->width(), 604);
  EXPECT_EQ(w.PageControl1->tabPosition(), QTabWidget::South);
  QStringList tabs;
  for (int i = 0; i < w.PageControl1->count(); ++i) tabs << w.PageControl1->tabText(i);
  EXPECT_EQ(tabs,
            QStringList({"Database", "Datacenter", "Instellingen", "Logboek", "Mailserver", "Licentie", "Interval"}));
  EXPECT_EQ(w.PageControl1->currentIndex(), 0);

  struct TimerCase {
    TWindowTimer* timer;
    std::int64_t interval;
    bool enabled;
  };
  for (const TimerCase& c : {TimerCase{w.Opstarter, 3000, true}, TimerCase{w.General, 1000, true},
                             TimerCase{w.BackupRoutine, 10000, false}, TimerCase{w.BestandControler, 300000, false}}) {
    EXPECT_EQ(c.timer->Interval(), c.interval) << c.timer->objectName().toStdString();
    EXPECT_EQ(c.timer->Enabled(), c.enabled) << c.timer->objectName().toStdString();
  }

  QStringList menu;
  for (QAction* action : w.PopupMenu1->actions()) menu << (action->isSeparator() ? "-" : action->text());
  EXPECT_EQ(menu, QStringList({"Update", "Details", "-", "Sluiten"}));
}

TEST_F(WindowTest, ControlsCarryTheirLabelsHintsAndStartValues) {
  THoofdscherm& w = Start();
  struct Case {
    const char* name;
    const char* label;  // row label, or the control's own caption
    const char* hint;
  };
  const Case cases[] = {
      {"xLoginServer", "SQL server", "Locatie SQL database"},
      {"P_DATABASE", "Database", "Databasenaam Kovat Ridola database"},
      {"xLoginSQL", "Inlognaam", "Inlognaam SQL database"},
      {"xPaswoordSQL", "Paswoord", "Paswoord SQL database"},
      {"P_KOSID", "KOS ID", "Kovat Object Server"},
      {"Button3", "TEST", "Test database verbinding"},
      {"AutoBackup", "Automatisch een back-up maken van de database inschakelen",
       "Automatisch een back-up maken van de database inschakelen (1 maal per 24 uur)"},
      {"Overschrijven", "Overschrijven van de vorige backup van die dag indien aanwezig",
       "Overschrijven van de vorige backup van die dag indien aanwezig"},
      {"VerwijderNaFtp", "Verwijder backup op schijf na upload FTP server",
       "Verwijder backup op schijf na upload FTP server"},
      {"BtnVerbinden", "Verbinden", "Verbinding opbouwen"},
      {"BtnVerbreken", "Verbreken", "Verbreken verbinding"},
      {"BtnOphalen", "Ophalen (restore)", "Ophalen van een online bestand"},
      {"DataCenterTLS", "Versleuteling", "Versleuteling verbinding datacenter"},
      {"DataCenterVingerafdruk", "Vingerafdruk",
       "SHA-256 vingerafdruk van het certificaat van een server met een eigen certificaat (leeg: certificaat controleren)"},
      {"DataCenterInlognaam", "Inlognaam", "Inlognaam"},
      {"DataCenterPaswoord", "Wachtwoord", "Paswoord"},
      {"DataCenterFTP", "FTP server", "Inlognaam"},
      {"FTPDir", "Directory", "Inlognaam"},
      {"PASSIVE", "PASSIVE MODUS GEBRUIKEN", "Passive modus gebruiken"},
      {"BackupMap", "Tijdelijke map:", ""},
      {"BestemmingsMap", "Kluis:", ""},
      {"BackupKnop", "Backup database", "Backup maken van de SQL server database (snapshot)"},
      {"SMTPServer", "SMTP server", "Locatie SMTP server"},
      {"SMTPPostmaster", "Postmaster", "Postmaster verzending"},
      {"Ontvangers", "Ontvanger", "Ontvanger status berichten"},
      {"OntvangerBCC", "Ontvanger BCC", "Ontvanger status berichten"},
      {"SMTPInloggen", "Inloggen noodzakelijk bij SMTP server", ""},
      {"SMTPInlognaam", "Inlognaam", "Inlognaam SMTP server"},
      {"SMTPPaswoord", "Paswoord", "Paswoord SMTP server"},
      {"SMTPTLS", "Versleuteling", "Versleuteling verbinding SMTP server"},
      {"SMTPVingerafdruk", "Vingerafdruk",
       "SHA-256 vingerafdruk van het certificaat van een server met een eigen certificaat (leeg: certificaat controleren)"},
      {"Button1", "TEST", "Verzenden van een test email bericht"},
      {"SpeedButton4", "UPDATE CONTROLE", "Handmatig zoeken naar updates"},
      {"Dagen", "Backup interval in dagen", "Backup interval in dagen"},
      {"Tijdstip", "Tijdstip backup", "Tijdstip wanneer de backup moet gemaakt worden"},
      {"Label22", "Volgende backup", ""},
      {"Button4", "VERBERGEN NAAR TAAKBALK", ""},
      {"Button5", "SLUITEN", ""},
  };
  for (const Case& c : cases) {
    auto* control = w.findChild<QWidget*>(c.name);
    ASSERT_NE(control, nullptr) << c.name;
    QString caption;
    if (auto* button = qobject_cast<QAbstractButton*>(control)) caption = button->text();
    if (caption.isEmpty()) caption = RowLabel(control);
    EXPECT_EQ(caption.toStdString(), c.label) << c.name;
    EXPECT_EQ(control->toolTip().toStdString(), c.hint) << c.name;
    if (auto* edit = qobject_cast<QLineEdit*>(control); edit != nullptr && std::string(c.name) != "FTPDir") {
      EXPECT_TRUE(edit->text().isEmpty()) << c.name;
    }
    if (auto* box = qobject_cast<QCheckBox*>(control)) {
      EXPECT_FALSE(box->isChecked()) << c.name;
    }
  }
  for (QLineEdit* secret : {w.xPaswoordSQL, w.DataCenterPaswoord, w.SMTPPaswoord})
    EXPECT_EQ(secret->echoMode(), QLineEdit::Password);

  EXPECT_EQ(w.ActiesNa->title(), "Actie na maken van de back-up");
  QStringList items;
  for (QAbstractButton* b : w.ActiesNa->findChildren<QAbstractButton*>()) items << b->text();
  EXPECT_EQ(items, QStringList({"Geen actie ondernemen en back-up in tijdelijke map achterlaten",
                                "Automatisch gemaakte back-up online bewaren in FTP ONLINE datacenter",
                                "Automatisch gemaakte back-up bewaren in de kluis"}));
  EXPECT_EQ(w.ActiesNa->ItemIndex(), 0);
  EXPECT_EQ(w.ActiesNa->Align(), TAlign::alNone);
  const auto choices = [](QComboBox* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) texts << list->itemText(i);
    return texts;
  };
  EXPECT_EQ(choices(w.DataCenterTLS),
            QStringList({"Geen TLS", "TLS indien aangeboden", "TLS vereist", "Impliciete TLS"}));
  EXPECT_EQ(choices(w.SMTPTLS), QStringList({"Geen TLS", "TLS indien aangeboden", "TLS vereist"}));
  // A new installation: TLS wherever the server offers it.
  EXPECT_EQ(w.DataCenterTLS->currentIndex(), 1);
  EXPECT_EQ(w.SMTPTLS->currentIndex(), 1);
  EXPECT_EQ(w.Dagen->value(), 1);
  EXPECT_EQ(w.Tijdstip->Time(), EncodeDate(2012, 1, 28));
  EXPECT_EQ(w.Label22->text(), "00:00");
  EXPECT_EQ(w.Logboek->font().pixelSize(), 11);
}

TEST_F(WindowTest, SpinnerForcesValuesToItsRange) {
  THoofdscherm& w = Start();
  for (auto [given, kept] : {std::pair{0, 1}, {-5, 1}, {1440, 1440}, {1441, 1440}, {100000, 1440}, {7, 7}}) {
    w.Dagen->setValue(given);
    EXPECT_EQ(w.Dagen->value(), kept) << given;
  }
  // Typed by the user, then confirmed.
  for (auto [typed, kept] : {std::pair{"2000", 1440}, {"0", 1}, {"25", 25}}) {
    w.Dagen->selectAll();
    QTest::keyClicks(w.Dagen, typed);
    QTest::keyClick(w.Dagen, Qt::Key_Return);
    EXPECT_EQ(w.Dagen->value(), kept) << typed;
  }
}

TEST_F(WindowTest, TimePickerKeepsTheDatePartAndEditsTheTime) {
  THoofdscherm& w = Start();
  w.Tijdstip->SetTime(EncodeDate(2012, 1, 28) + EncodeTime(3, 0, 0, 0));
  EXPECT_EQ(w.Tijdstip->time(), QTime(3, 0));
  w.Tijdstip->setTime(QTime(22, 30));
  EXPECT_DOUBLE_EQ(w.Tijdstip->Time(), EncodeDate(2012, 1, 28) + EncodeTime(22, 30, 0, 0));
  // Before 30-12-1899 the time of day counts away from zero: -1.25 is 29-12-1899 06:00.
  w.Tijdstip->SetTime(-1.25);
  EXPECT_EQ(w.Tijdstip->time(), QTime(6, 0));
  EXPECT_DOUBLE_EQ(w.Tijdstip->Time(), -1.25);
}

TEST_F(WindowTest, ErrorsOfClicksAndTimersBecomeOneLogbookLineWithoutDialog) {
  THoofdscherm& w = Start(ClockAtMonday);
  // A port nobody listens on: the click's connect is refused.
  w.DataCenterFTP->setText(QString("127.0.0.1:%1").arg(test::FreeLoopbackPort()));
  QTest::mouseClick(w.BtnVerbinden, Qt::LeftButton);
  ASSERT_EQ(w.LogboekLines(),
            (std::vector<std::string>{"08-12 14:05:07 fout: Socket Error # 10061", "Connection refused."}));
  // The silent kind leaves no trace.
  w.Guarded([] { throw EAbort(); });
  EXPECT_EQ(w.LogboekLines().size(), 2u);
  // Months of unattended lines are kept once, not again as undo steps.
  EXPECT_EQ(w.Logboek->document()->availableUndoSteps(), 0);

  // The file check's first step, the database stamp, fails without a server.
  w.BestandControler->SetInterval(10);
  w.BestandControler->SetEnabled(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.LogboekLines().size() >= 3; }, 10000));
  w.BestandControler->SetEnabled(false);
  EXPECT_THAT(w.LogboekLines()[0], testing::StartsWith("08-12 14:05:07 fout: "));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// A wait outside the window toolkit (socket, database, sealed file) calls the
// platform's pump: it runs the window's events while a window lives, and
// nothing once the last one is gone.
TEST_F(WindowTest, WaitsOutsideTheToolkitRunTheWindowsEventsWhileAWindowLives) {
  int ran = 0;
  const auto pumpRuns = [&ran] {
    const int before = ran;
    QTimer::singleShot(0, [&ran] { ++ran; });
    Pump();
    const bool did = ran > before;
    QCoreApplication::processEvents();  // the posted call runs either way before the next case
    return did;
  };
  EXPECT_FALSE(pumpRuns());
  Start();
  EXPECT_TRUE(pumpRuns());
  {
    // A second window (the tests make them one after the other) leaves the
    // pump to the one still open when it goes.
    const auto second = std::make_unique<THoofdscherm>();
    EXPECT_TRUE(pumpRuns());
  }
  EXPECT_TRUE(pumpRuns());
  window.reset();
  EXPECT_FALSE(pumpRuns());
}

TEST_F(WindowTest, StartupTimerArmsTheSchedulerAndStampsTheHintWhenAutomatic) {
  for (bool automatic : {false, true}) {
    SCOPED_TRACE(automatic);
    test::ManualClock clock;
    THoofdscherm& w = Start([&](THoofdscherm& w) {
      w.Clock = [] { return Monday(); };
      w.Opstarter->SetClock(clock);
    });
    w.AutoBackup->setChecked(automatic);
    QString caption = w.windowTitle();
    clock.Advance(2999);
    EXPECT_FALSE(w.BackupRoutine->Enabled()) << "not before three seconds";
    EXPECT_EQ(w.TrayIcon1->toolTip(), caption);
    clock.Advance(1);
    EXPECT_FALSE(w.Opstarter->Enabled());
    EXPECT_TRUE(w.BackupRoutine->Enabled());
    EXPECT_EQ(w.BackupRoutine->Interval(), 10000);
    EXPECT_EQ(w.TrayIcon1->toolTip(), automatic ? caption + " (08-12 14:05:07)" : caption);
    // It runs once only.
    w.BackupRoutine->SetEnabled(false);
    clock.Advance(3000 * 10);
    EXPECT_FALSE(w.Opstarter->Enabled());
    EXPECT_FALSE(w.BackupRoutine->Enabled());
    Stop();
  }
}

TEST_F(WindowTest, HideAndShowAgain) {
  THoofdscherm& w = Start();
  w.TrayAvailable = true;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QTest::mouseClick(w.Button4, Qt::LeftButton);
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(w.General->Enabled()) << "hiding never stops the timers";
  w.Details1Click();
  EXPECT_TRUE(w.isVisible());
  w.HideToTray();
  emit w.TrayIcon1->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(w.isVisible());
  // Minimising hides the window when there is a notification area.
  w.showMinimized();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, 3000));

  // Without a notification area the window is minimised instead, and comes back.
  w.TrayAvailable = false;
  w.ShowFromTray();
  QTest::mouseClick(w.Button4, Qt::LeftButton);
  EXPECT_TRUE(w.isMinimized());
  w.Details1Click();
  EXPECT_FALSE(w.isMinimized());
  EXPECT_TRUE(w.isVisible());
}

TEST_F(WindowTest, SluitenAndTheCloseButtonEndTheProgram) {
  THoofdscherm& w = Start();
  w.show();
  QSignalSpy closed(&w, &THoofdscherm::Closed);
  w.PopupMenu1->actions().last()->trigger();
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(w.isVisible());

  // Also from the notification area while the window is hidden.
  Stop();
  THoofdscherm& hidden = Start();
  hidden.TrayAvailable = true;
  hidden.show();
  QTest::mouseClick(hidden.Button4, Qt::LeftButton);
  ASSERT_FALSE(hidden.isVisible());
  QSignalSpy closedHidden(&hidden, &THoofdscherm::Closed);
  hidden.PopupMenu1->actions().last()->trigger();
  EXPECT_EQ(closedHidden.count(), 1);

  Stop();
  THoofdscherm& again = Start();
  QSignalSpy closedAgain(&again, &THoofdscherm::Closed);
  QTest::mouseClick(again.Button5, Qt::LeftButton);
  EXPECT_EQ(closedAgain.count(), 1);
}

TEST_F(WindowTest, GeneralTimerSetsTheDatacenterButtons) {
  THoofdscherm& w = Start();
  // Disconnected: only "Verbinden" can be pressed.
  w.BtnVerbinden->setEnabled(false);
  w.BtnVerbreken->setEnabled(true);
  w.BtnOphalen->setEnabled(true);
  w.General->SetInterval(10);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.BtnVerbinden->isEnabled(); }, 3000));
  EXPECT_FALSE(w.BtnVerbreken->isEnabled());
  EXPECT_FALSE(w.BtnOphalen->isEnabled());
}

}  // namespace
}  // namespace ridola
