#include "app/hoofdscherm.h"

#include <sys/stat.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <cmath>

#include "app/artwork.h"
#include "app/deployment.h"
#include "app/form_controls.h"
#include "app/handler_guard.h"
#include "app/program_version.h"
#include "app/tls_choices.h"
#include "app/logic/status_mail.h"
#include "app/logic/timestamp_format.h"
#include "platform/executable_folder.h"
#include "platform/pump.h"
#include "settings/app_xml_file_storage.h"
#include "settings/form_storage.h"

namespace ridola {
namespace {

constexpr int kClientWidth = 895;
constexpr int kClientHeight = 474;
constexpr int kPageWidth = 604;
constexpr int kPanelHeight = 57;

// The stored values a settings file held before the encryption settings.
constexpr std::size_t kEarlierStoredProps = 26;

const char* const kCaptionPrefix = "Kovat Ridola Backup Online - v";
const char* const kWorkingFolders[] = {"Export", "Kluis", "Backups", "TempDownloads", "Zip", "Restore"};

template <typename W>
W* Named(W* widget, const char* name, const char* hint = nullptr) {
  widget->setObjectName(name);
  if (hint != nullptr) widget->setToolTip(QString::fromUtf8(hint));
  return widget;
}

QLineEdit* TextEdit(const char* name, const char* hint, bool password = false) {
  auto* edit = Named(new QLineEdit, name, hint);
  if (password) edit->setEchoMode(QLineEdit::Password);
  return edit;
}

QCheckBox* CheckBox(const char* name, const char* caption, const char* hint) {
  return Named(new QCheckBox(QString::fromUtf8(caption)), name, hint);
}

QPushButton* Button(const char* name, const char* caption, const char* hint = nullptr) {
  return Named(new QPushButton(QString::fromUtf8(caption)), name, hint);
}

QComboBox* ChoiceList(const char* name, const char* hint, int choices) {
  auto* list = Named(new QComboBox, name, hint);
  for (int i = 0; i < choices; ++i) list->addItem(QString::fromUtf8(kTlsChoices[i]));
  // A new installation: TLS where the server offers it.
  list->setCurrentIndex(1);
  return list;
}

const char* const kVingerafdrukHint =
    "SHA-256 vingerafdruk van het certificaat van een server met een eigen certificaat (leeg: certificaat controleren)";

QFormLayout* Form(QWidget* page) {
  auto* form = new QFormLayout(page);
  form->setLabelAlignment(Qt::AlignLeft);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  return form;
}

// The windows alive: the first installs the pump, the last removes it.
int gPumpingWindows = 0;

}  // namespace

THoofdscherm::THoofdscherm(const Attach& attach, QWidget* parent)
    : QWidget(parent),
      Log(
          [this](const std::string& line) {
            // Newest line first: insert in front of everything.
            QTextCursor cursor(Logboek->document());
            cursor.movePosition(QTextCursor::Start);
            bool empty = Logboek->document()->isEmpty();
            cursor.insertText(QString::fromStdString(empty ? line : line + "\n"));
          },
          [this](const std::string& text) { Logboek->setPlainText(QString::fromStdString(text)); },
          [this] { return Clock(); }) {
  setObjectName("Hoofdscherm");
  CreateControls();
  Opstarter = new TWindowTimer(3000, true, this);
  General = new TWindowTimer(1000, true, this);
  BackupRoutine = new TWindowTimer(10000, false, this);
  BestandControler = new TWindowTimer(300000, false, this);
  HersteltestRoutine = new TWindowTimer(10000, true, this);
  Opstarter->setObjectName("Opstarter");
  General->setObjectName("General");
  BackupRoutine->setObjectName("BackupRoutine");
  BestandControler->setObjectName("BestandControler");
  HersteltestRoutine->setObjectName("HersteltestRoutine");
  CreateTray();
  ConnectSignals();
  AppUpdate1Create();
  if (attach) attach(*this);
  CreateSettings();
  try {
    FormCreate();
  } catch (...) {
    // A window that failed to start must not write its half-loaded values
    // over the settings file.
    FStorage->SetFlushOnDestroy(false);
    throw;
  }
  // From here on, every wait outside the window toolkit (a socket, the
  // database, a sealed file) keeps the window's events running.
  if (gPumpingWindows++ == 0) InstallPumpFunction([] { QCoreApplication::processEvents(); });
}

THoofdscherm::~THoofdscherm() {
  // Nothing pumps while the window is taken apart.
  if (--gPumpingWindows == 0) InstallPumpFunction({});
  // The logbook and the list go before the client: its goodbye reports to
  // no one.
  FTP.OnConnected = nullptr;
  FTP.OnTLSNotAvailable = nullptr;
  FTP.OnDisconnected = nullptr;
  FTP.OnWorkBegin = nullptr;
  FTP.OnWork = nullptr;
  FTP.OnWorkEnd = nullptr;
  CloseQuietly(FTP);
  DisconnectSftpEvents();
  // The form storage saves what the close did not; the settings storage then
  // writes the file as it goes.
  Guarded([this] { FFormStorage->FormDestroy(); });
}

const std::vector<std::string>& THoofdscherm::StoredProps() {
  static const std::vector<std::string> props{
      "xLoginServer.Text", "xLoginSQL.Text", "xPaswoordSQL.Text", "SMTPInlognaam.Text", "SMTPPaswoord.Text",
      "SMTPServer.Text", "SMTPPostmaster.Text", "SMTPInloggen.Checked", "AutoBackup.Checked", "P_KOSID.Text",
      "DataCenterInlognaam.Text", "DataCenterPaswoord.Text", "Ontvangers.Text", "OntvangerBCC.Text",
      "DataCenterFTP.Text", "FTPDir.Text", "BackupMap.Text", "Overschrijven.Checked", "BestemmingsMap.Text",
      "ActiesNa.ItemIndex", "PASSIVE.Checked", "VerwijderNaFtp.Checked", "ActiesNa.Align", "Dagen.Value",
      "Tijdstip.Time", "P_DATABASE.Text", "UploadPogingen.Value", "ControleDownload.Checked",
      // Appended later: a file written before keeps its order and reads unchanged.
      "DataCenterTLS.ItemIndex", "DataCenterVingerafdruk.Text", "SMTPTLS.ItemIndex", "SMTPVingerafdruk.Text",
      "Compressie.ItemIndex", "BackupVersleuteling.ItemIndex", "Wachtwoordzin.Text", "BackupSleutels.Text",
      "SQLCompressie.Checked", "DataCenterProtocol.ItemIndex", "DataCenterHostsleutel.Text", "Hersteltest.Checked",
      "HersteltestWeken.Value", "HersteltestDag.ItemIndex", "HersteltestTijdstip.Time"};
  return props;
}

void THoofdscherm::CreateSettings() {
  // Reading the file may fail (a file the reader rejects); the error leaves the
  // constructor and the storage never writes over that file.
  FStorage = std::make_unique<TAppXMLFileStorage>();
  FStorage->Reload();
  FControls = std::make_unique<TFormControls>(*this, PageControl1);
  FFormStorage = std::make_unique<TFormStorage>(*FControls);
  FFormStorage->AppStorage = FStorage.get();
  FFormStorage->AppStoragePath = "Hoofdscherm\\";
  FFormStorage->StoredProps = StoredProps();
  FFormStorage->Version = 0;
  FFormStorage->VersionCheck = TFormPlacementVersionCheck::fpvcCheckGreaterEqual;
  FFormStorage->Loaded();
}

void THoofdscherm::DefaultsForEarlierSettings() {
  // The 26 values of old (or the version every save writes) show a file
  // from an earlier version; it worked in plain text with the backup as it
  // is, and keeps doing so until the user chooses otherwise.
  bool earlier = FStorage->ValueStored("Hoofdscherm\\FormVersion");
  for (std::size_t i = 0; i < kEarlierStoredProps && !earlier; ++i) {
    std::string key = StoredProps()[i];
    key[key.find('.')] = '_';
    earlier = FStorage->ValueStored("Hoofdscherm\\" + key);
  }
  if (!earlier) return;
  DataCenterTLS->setCurrentIndex(0);
  SMTPTLS->setCurrentIndex(0);
  Compressie->setCurrentIndex(0);
}

void THoofdscherm::SaveSettings() {
  // A file that cannot be written is reported, but must not keep the
  // caller (the scheduler's start, hiding the window) from going on.
  Guarded([this] {
    FFormStorage->SaveFormValues();
    FStorage->Flush();
  });
}

void THoofdscherm::CreateControls() {
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(kClientWidth, kClientHeight);
  // Centred on the screen: without a window manager (or with one that keeps
  // the program's placement) a new window would open in the top-left corner.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - QPoint(kClientWidth / 2, kClientHeight / 2));
  }
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);
  QFont font("Arial");
  font.setPixelSize(13);
  setFont(font);
  setWindowIcon(ApplicationIcon());

  PageControl1 = Named(new QTabWidget(this), "PageControl1");
  PageControl1->setTabPosition(QTabWidget::South);
  PageControl1->setGeometry(0, 0, kPageWidth, kClientHeight - kPanelHeight);

  PageControl1->addTab(BuildDatabaseTab(), "Database");
  PageControl1->addTab(BuildDatacenterTab(), "Datacenter");
  PageControl1->addTab(BuildInstellingenTab(), "Instellingen");
  PageControl1->addTab(BuildLogboekTab(), "Logboek");
  PageControl1->addTab(BuildMailserverTab(), "Mailserver");
  PageControl1->addTab(BuildLicentieTab(), "Licentie");
  PageControl1->addTab(BuildIntervalTab(), "Interval");
  PageControl1->setCurrentIndex(0);

  auto* picture = Named(new QLabel(this), "Image1");
  picture->setGeometry(kPageWidth, 0, kClientWidth - kPageWidth, kClientHeight - kPanelHeight);
  picture->setPixmap(DecorativePicture(picture->width(), picture->height()));

  BuildBottomPanel();
}

QWidget* THoofdscherm::BuildDatabaseTab() {
  auto* database = Named(new QWidget, "TabDatabase");
  auto* form = Form(database);
  form->addRow("SQL server", xLoginServer = TextEdit("xLoginServer", "Locatie SQL database"));
  form->addRow("Database", P_DATABASE = TextEdit("P_DATABASE", "Databasenaam Kovat Ridola database"));
  form->addRow("Inlognaam", xLoginSQL = TextEdit("xLoginSQL", "Inlognaam SQL database"));
  form->addRow("Paswoord", xPaswoordSQL = TextEdit("xPaswoordSQL", "Paswoord SQL database", true));
  form->addRow("KOS ID", P_KOSID = TextEdit("P_KOSID", "Kovat Object Server"));
  Button3 = Button("Button3", "TEST", "Test database verbinding");
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(Button3);
  form->addRow(row);
  const char* autoCaption = "Automatisch een back-up maken van de database inschakelen";
  form->addRow(AutoBackup = CheckBox("AutoBackup", autoCaption,
                                     "Automatisch een back-up maken van de database inschakelen (1 maal per 24 uur)"));
  const char* over = "Overschrijven van de vorige backup van die dag indien aanwezig";
  form->addRow(Overschrijven = CheckBox("Overschrijven", over, over));
  const char* verwijder = "Verwijder backup op schijf na upload FTP server";
  form->addRow(VerwijderNaFtp = CheckBox("VerwijderNaFtp", verwijder, verwijder));
  ActiesNa = Named(new TRadioGroup("Actie na maken van de back-up",
                                   {"Geen actie ondernemen en back-up in tijdelijke map achterlaten",
                                    "Automatisch gemaakte back-up online bewaren in FTP ONLINE datacenter",
                                    "Automatisch gemaakte back-up bewaren in de kluis"}),
                   "ActiesNa");
  ActiesNa->SetItemIndex(0);
  form->addRow(ActiesNa);
  return database;
}

QWidget* THoofdscherm::BuildDatacenterTab() {
  auto* datacenter = Named(new QWidget, "TabDatacenter");
  auto* layout = new QGridLayout(datacenter);
  // Filled in the user's collation order, without regard to letter case.
  SQLBestandenFTP = Named(new QListWidget, "SQLBestandenFTP");
  layout->addWidget(SQLBestandenFTP, 0, 0, 4, 1);
  layout->addWidget(BtnVerbinden = Button("BtnVerbinden", "Verbinden", "Verbinding opbouwen"), 0, 1);
  layout->addWidget(BtnVerbreken = Button("BtnVerbreken", "Verbreken", "Verbreken verbinding"), 1, 1);
  layout->addWidget(BtnOphalen = Button("BtnOphalen", "Ophalen (restore)", "Ophalen van een online bestand"), 2, 1);
  BtnTerugzetten =
      Button("BtnTerugzetten", "Terugzetten in database", "Een opgehaald back-up bestand terugzetten in de SQL server");
  layout->addWidget(BtnTerugzetten, 3, 1, Qt::AlignTop);
  pbUpload = Named(new QProgressBar, "pbUpload");
  pbUpload->setRange(0, 100);
  pbUpload->setValue(0);
  pbUpload->setTextVisible(false);
  layout->addWidget(pbUpload, 4, 0, 1, 2);
  layout->setRowStretch(3, 1);
  auto* form = new QFormLayout;
  form->setLabelAlignment(Qt::AlignLeft);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->addRow("Versleuteling", DataCenterTLS = ChoiceList("DataCenterTLS", "Versleuteling verbinding datacenter", 4));
  form->addRow("Vingerafdruk", DataCenterVingerafdruk = TextEdit("DataCenterVingerafdruk", kVingerafdrukHint));
  BuildSftpRows(*form);
  layout->addLayout(form, 5, 0, 1, 2);
  return datacenter;
}

QWidget* THoofdscherm::BuildInstellingenTab() {
  auto* instellingen = Named(new QWidget, "TabInstellingen");
  auto* form = Form(instellingen);
  auto* heading = new QLabel("Inloggegevens FTP ONLINE datacenter");
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  form->addRow(heading);
  form->addRow("Inlognaam", DataCenterInlognaam = TextEdit("DataCenterInlognaam", "Inlognaam"));
  form->addRow("Wachtwoord", DataCenterPaswoord = TextEdit("DataCenterPaswoord", "Paswoord", true));
  form->addRow("FTP server", DataCenterFTP = TextEdit("DataCenterFTP", "Inlognaam"));
  DataCenterFTP->setText(QString::fromStdString(DefaultDataCenterFTP()));
  form->addRow("Directory", FTPDir = TextEdit("FTPDir", "Inlognaam"));
  FTPDir->setText("/");
  form->addRow(PASSIVE = CheckBox("PASSIVE", "PASSIVE MODUS GEBRUIKEN", "Passive modus gebruiken"));
  UploadPogingen = Named(new TSpinEdit(1, 10, 5), "UploadPogingen",
                         "Pogingen van een onderbroken upload, met steeds langere pauzes (5: ongeveer 30 minuten)");
  form->addRow("Uploadpogingen", UploadPogingen);
  const char* controle = "KOPIE TERUGHALEN TER CONTROLE";
  form->addRow(
      ControleDownload = CheckBox(
          "ControleDownload", controle,
          "De kopie op de FTP server opnieuw downloaden en vergelijken als de server zelf geen hash berekent"));
  ControleDownload->setChecked(true);
  form->addRow(StartenBijAanmelden = CheckBox("StartenBijAanmelden", "Starten bij aanmelden",
                                              "Het programma verborgen starten bij het aanmelden op deze computer"));
  form->addRow("Tijdelijke map:", BackupMap = Named(new TDirectoryEdit, "BackupMap"));
  form->addRow("Kluis:", BestemmingsMap = Named(new TDirectoryEdit, "BestemmingsMap"));
  BuildSealRows(*form);
  // The button shares its row with the two bars and the label, which leaves
  // the tab room for the rows above.
  BackupKnop = Button("BackupKnop", "Backup database", "Backup maken van de SQL server database (snapshot)");
  auto* row = new QHBoxLayout;
  row->addWidget(BackupKnop);
  row->addWidget(gOverall = Named(new QProgressBar, "gOverall"), 1);
  row->addWidget(gFile = Named(new QProgressBar, "gFile"), 1);
  row->addWidget(lbFile = Named(new QLabel("lbFile"), "lbFile"), 1);
  form->addRow(row);
  gOverall->setValue(0);
  gOverall->setTextVisible(false);
  gFile->setTextVisible(false);
  gFile->setValue(0);
  return instellingen;
}

void THoofdscherm::BuildSealRows(QFormLayout& form) {
  Compressie = Named(new QComboBox, "Compressie", "Compressie van de back-up voor de upload en de kluis (zstd)");
  for (const char* keuze : kCompressieKeuzes) Compressie->addItem(QString::fromUtf8(keuze));
  Compressie->setCurrentIndex(kCompressieNieuw);
  SQLCompressie = CheckBox("SQLCompressie", "Compressie door SQL Server",
                           "SQL Server comprimeert de back-up zelf, waar de editie dat kan");
  auto* compressie = new QHBoxLayout;
  compressie->addWidget(Compressie);
  compressie->addWidget(SQLCompressie);
  compressie->addStretch(1);
  form.addRow("Compressie", compressie);

  BackupVersleuteling =
      Named(new QComboBox, "BackupVersleuteling", "Versleuteling van de back-up voordat die de computer verlaat (age)");
  for (const char* keuze : kVersleutelingKeuzes) BackupVersleuteling->addItem(QString::fromUtf8(keuze));
  SleutelMaken = Button("SleutelMaken", "Sleutel maken", "Een nieuw sleutelpaar maken voor de versleuteling");
  auto* versleuteling = new QHBoxLayout;
  versleuteling->addWidget(BackupVersleuteling);
  versleuteling->addWidget(SleutelMaken);
  versleuteling->addStretch(1);
  form.addRow("Versleuteling van de back-up", versleuteling);
  form.addRow("Wachtwoordzin", Wachtwoordzin = TextEdit("Wachtwoordzin", "Wachtwoordzin van de versleuteling", true));
  form.addRow(
      "Publieke sleutels",
      BackupSleutels = TextEdit("BackupSleutels", "Een of meer publieke sleutels (age1…), gescheiden door spaties"));
}

QWidget* THoofdscherm::BuildLogboekTab() {
  auto* logboek = Named(new QWidget, "TabLogboek");
  auto* layout = new QVBoxLayout(logboek);
  Logboek = Named(new QPlainTextEdit, "Logboek");
  // The program runs unattended for months: inserted lines must not pile up
  // a second time in an undo history nobody uses.
  Logboek->setUndoRedoEnabled(false);
  Logboek->setLineWrapMode(QPlainTextEdit::NoWrap);
  Logboek->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Logboek->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont small("Arial");
  small.setPixelSize(11);
  Logboek->setFont(small);
  layout->addWidget(Logboek);
  return logboek;
}

QWidget* THoofdscherm::BuildMailserverTab() {
  auto* mail = Named(new QWidget, "TabMailserver");
  auto* form = Form(mail);
  form->addRow("SMTP server", SMTPServer = TextEdit("SMTPServer", "Locatie SMTP server"));
  form->addRow("Postmaster", SMTPPostmaster = TextEdit("SMTPPostmaster", "Postmaster verzending"));
  form->addRow("Ontvanger", Ontvangers = TextEdit("Ontvangers", "Ontvanger status berichten"));
  form->addRow("Ontvanger BCC", OntvangerBCC = TextEdit("OntvangerBCC", "Ontvanger status berichten"));
  form->addRow(SMTPInloggen = CheckBox("SMTPInloggen", "Inloggen noodzakelijk bij SMTP server", nullptr));
  form->addRow("Inlognaam", SMTPInlognaam = TextEdit("SMTPInlognaam", "Inlognaam SMTP server"));
  form->addRow("Paswoord", SMTPPaswoord = TextEdit("SMTPPaswoord", "Paswoord SMTP server", true));
  form->addRow("Versleuteling", SMTPTLS = ChoiceList("SMTPTLS", "Versleuteling verbinding SMTP server", 3));
  form->addRow("Vingerafdruk", SMTPVingerafdruk = TextEdit("SMTPVingerafdruk", kVingerafdrukHint));
  Button1 = Button("Button1", "TEST", "Verzenden van een test email bericht");
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(Button1);
  form->addRow(row);
  return mail;
}

QWidget* THoofdscherm::BuildLicentieTab() {
  auto* licentie = Named(new QWidget, "TabLicentie");
  auto* layout = new QVBoxLayout(licentie);
  SpeedButton4 = Button("SpeedButton4", "UPDATE CONTROLE", "Handmatig zoeken naar updates");
  layout->addWidget(SpeedButton4, 0, Qt::AlignLeft);
  layout->addStretch(1);
  return licentie;
}

QWidget* THoofdscherm::BuildIntervalTab() {
  auto* interval = Named(new QWidget, "TabInterval");
  auto* form = Form(interval);
  Dagen = Named(new TSpinEdit(1, 1440, 1), "Dagen", "Backup interval in dagen");
  form->addRow("Backup interval in dagen", Dagen);
  Tijdstip =
      Named(new TTimePicker(EncodeDate(2012, 1, 28)), "Tijdstip", "Tijdstip wanneer de backup moet gemaakt worden");
  form->addRow("Tijdstip backup", Tijdstip);
  Label22 = Named(new QLabel("00:00"), "Label22");
  form->addRow("Volgende backup", Label22);
  // The restore drill's row: on or off, every N weeks, the weekday, the time.
  auto* drill = new QHBoxLayout;
  Hersteltest = CheckBox("Hersteltest", "aan, elke",
                         "De kopie op het datacenter op proef terugzetten en laten controleren door de SQL server");
  HersteltestWeken = Named(new TSpinEdit(1, 52, 4), "HersteltestWeken", "Aantal weken tussen twee hersteltesten");
  HersteltestDag = Named(new QComboBox, "HersteltestDag", "Dag van de hersteltest");
  for (const char* day : kDrillWeekdays) HersteltestDag->addItem(day);
  HersteltestDag->setCurrentIndex(5);  // zaterdag: the server is quiet
  HersteltestTijdstip = Named(new TTimePicker(EncodeDate(2012, 1, 28) + EncodeTime(3, 0, 0, 0)), "HersteltestTijdstip",
                              "Tijdstip van de hersteltest");
  drill->addWidget(Hersteltest);
  drill->addWidget(HersteltestWeken);
  drill->addWidget(new QLabel("weken op"));
  drill->addWidget(HersteltestDag);
  drill->addWidget(new QLabel("om"));
  drill->addWidget(HersteltestTijdstip);
  drill->addStretch(1);
  form->addRow("Hersteltest", drill);
  VolgendeHersteltest = Named(new QLabel("uit"), "VolgendeHersteltest");
  form->addRow("Volgende hersteltest", VolgendeHersteltest);
  return interval;
}

void THoofdscherm::BuildBottomPanel() {
  auto* panel = Named(new QWidget(this), "Panel1");
  panel->setGeometry(0, kClientHeight - kPanelHeight, kClientWidth, kPanelHeight);
  auto* panelLayout = new QHBoxLayout(panel);
  panelLayout->addStretch(1);
  panelLayout->addWidget(Button4 = Button("Button4", "VERBERGEN NAAR TAAKBALK"));
  panelLayout->addWidget(Button5 = Button("Button5", "SLUITEN"));
}

void THoofdscherm::CreateTray() {
  TrayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
  TrayIcon1 = Named(new QSystemTrayIcon(ApplicationIcon(), this), "TrayIcon1");
  PopupMenu1 = Named(new QMenu(this), "PopupMenu1");
  QAction* update = PopupMenu1->addAction("Update");
  update->setObjectName("Update1");
  QAction* details = PopupMenu1->addAction("Details");
  details->setObjectName("Details1");
  PopupMenu1->addSeparator();
  QAction* sluiten = PopupMenu1->addAction("Sluiten");
  sluiten->setObjectName("Sluirten1");
  connect(update, &QAction::triggered, this, [this] { Guarded([this] { Update1Click(); }); });
  connect(details, &QAction::triggered, this, [this] { Guarded([this] { Details1Click(); }); });
  connect(sluiten, &QAction::triggered, this, [this] { Guarded([this] { Sluirten1Click(); }); });
  TrayIcon1->setContextMenu(PopupMenu1);
  connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) Guarded([this] { ShowFromTray(); });
  });
  if (TrayAvailable) TrayIcon1->show();
}

void THoofdscherm::ConnectSignals() {
  auto click = [this](QPushButton* button, auto handler) {
    connect(button, &QPushButton::clicked, this, [this, handler] { Guarded([this, handler] { handler(this); }); });
  };
  click(Button3, [](THoofdscherm* w) { w->Button3Click(); });
  click(BackupKnop, [](THoofdscherm* w) { w->BackupKnopClick(); });
  click(Button1, [](THoofdscherm* w) { w->Button1Click(); });
  click(Button4, [](THoofdscherm* w) { w->Button4Click(); });
  click(Button5, [](THoofdscherm* w) { w->Button5Click(); });
  click(BtnVerbinden, [](THoofdscherm* w) { w->BtnVerbindenClick(); });
  click(BtnVerbreken, [](THoofdscherm* w) { w->BtnVerbrekenClick(); });
  click(BtnOphalen, [](THoofdscherm* w) { w->BtnOphalenClick(); });
  click(BtnTerugzetten, [](THoofdscherm* w) { w->BtnTerugzettenClick(); });
  click(SpeedButton4, [](THoofdscherm* w) { w->SpeedButton4Click(); });
  connect(StartenBijAanmelden, &QCheckBox::clicked, this, [this] { Guarded([this] { StartenBijAanmeldenClick(); }); });
  ConnectSealControls();
  ConnectSftpControls();

  ADO.BeforeConnect = [this] { ADOBeforeConnect(); };
  // The window lives on while the server works: a backup takes minutes.
  ADO.OnWaiting = Pump;
  ADOCommand.Connection = &ADO;

  ConnectScheduler();
  connect(Dagen, &QSpinBox::valueChanged, this, [this] { Guarded([this] { DagenChange(); }); });

  Opstarter->OnTimer = [this] { Guarded([this] { OpstarterTimer(); }); };
  General->OnTimer = [this] { Guarded([this] { GeneralTimer(); }); };
  BackupRoutine->OnTimer = [this] { Guarded([this] { BackupRoutineTimer(); }); };
  BestandControler->OnTimer = [this] { Guarded([this] { BestandControlerTimer(); }); };
  HersteltestRoutine->OnTimer = [this] { Guarded([this] { HersteltestRoutineTimer(); }); };
  DrillScheduler.Clock = [this] { return Clock(); };
  DrillScheduler.Schedule = [this] { return HersteltestSchema(); };
  DrillScheduler.MayStart = [this] { return !FFtpBusy && BackupMayStart(); };
  DrillScheduler.RunDrill = [this] { HersteltestUitvoeren(); };
  ConnectFtpEvents();
}

std::vector<std::string> THoofdscherm::LogboekLines() const {
  std::vector<std::string> lines;
  if (Logboek->document()->isEmpty()) return lines;
  for (QTextBlock block = Logboek->document()->begin(); block.isValid(); block = block.next())
    lines.push_back(block.text().toStdString());
  return lines;
}

void THoofdscherm::Guarded(const std::function<void()>& handler) {
  RunGuarded(handler, [this](const std::string& message) { ApplicationEvents1Exception(message); });
}

void THoofdscherm::ApplicationEvents1Exception(const std::string& message) { Log.Fout(message); }

void THoofdscherm::FormCreate() {
  FVolgendeBackup = std::floor(Clock()) - 1;

  const std::string folder = ExecutableFolder();
  for (const char* name : kWorkingFolders) {
    std::string path = folder + name;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      // One level only; a folder that cannot be made shows up when it is used.
      ::mkdir(path.c_str(), 0777);
    }
  }
  BackupMap->SetText(folder + "Export");
  BestemmingsMap->SetText(folder + "Kluis");

  DefaultsForEarlierSettings();
  FFormStorage->LoadFormValues();
  ToonVersleuteling();
  ToonProtocol();

  std::string version = ReadInternalFileVersion(ExecutablePath());
  setWindowTitle(QString::fromStdString(kCaptionPrefix + version));
  AppUpdate1.Version = version;
  TrayIcon1->setToolTip(windowTitle());
  lbFile->setText(QString());
  ToonStartenBijAanmelden();
}

void THoofdscherm::OpstarterTimer() {
  Opstarter->SetEnabled(false);
  if (AutoBackup->isChecked()) {
    TrayIcon1->setToolTip(windowTitle() + " (" + QString::fromStdString(FormatTimestamp(kPatternLog, Clock())) + ")");
    SaveSettings();
  }
  BackupRoutine->SetEnabled(true);
}

void THoofdscherm::GeneralTimer() {
  QString next = QString::fromStdString(FormatTimestamp(kPatternLabel, FVolgendeBackup));
  // Unchanged text: no repaint, so the idle program stays idle.
  if (Label22->text() != next) Label22->setText(next);
  GeneralButtonStates();
  DatabaseButtonStates();
}

void THoofdscherm::Button4Click() {
  SaveSettings();
  HideToTray();
}

void THoofdscherm::Button5Click() {
  if (ADO.Connected()) ADO.Close();
  close();
}

void THoofdscherm::Details1Click() { ShowFromTray(); }

void THoofdscherm::Sluirten1Click() { close(); }

void THoofdscherm::HideToTray() {
  if (TrayAvailable) {
    hide();
  } else {
    // No notification area to come back from: minimise instead.
    showMinimized();
  }
}

void THoofdscherm::ShowFromTray() {
  showNormal();
  raise();
  activateWindow();
}

void THoofdscherm::closeEvent(QCloseEvent* event) {
  // The window has no close question of its own: the answer is yes.
  event->accept();
  // A statement still running is cancelled: its run reports that and
  // returns, and the program ends after it.
  FClosing = true;
  ADO.Abort();
  DatabaseButtonStates();
  Guarded([this] { FFormStorage->FormCloseQueryAccepted(); });
  emit Closed();
}

void THoofdscherm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Guarded([this] { FFormStorage->FormShow(); });
  // The desktop's start-up dialog may have switched it while the window was hidden.
  ToonStartenBijAanmelden();
}

void THoofdscherm::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && TrayAvailable && isMinimized()) {
    // Minimising hides the window; the tray icon brings it back.
    QMetaObject::invokeMethod(
        this, [this] { hide(); }, Qt::QueuedConnection);
  }
}

}  // namespace ridola
