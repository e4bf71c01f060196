#include "app/database_restore_dialog.h"

#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

namespace ridola {
namespace {

constexpr int kColumnName = 0, kColumnKind = 1, kColumnTo = 2;

const char* KindName(char type) {
  switch (type) {
    case 'D': return "Gegevens";
    case 'L': return "Logboek";
    case 'S': return "Map";
    case 'F': return "Catalogus";
    default: return "Overig";
  }
}

template <typename W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(name);
  return widget;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

TDatabaseRestoreDialog::TDatabaseRestoreDialog(IRestoreDialogWork& work, const std::vector<std::string>& files,
                                               const std::string& chosen, QWidget* parent)
    : QDialog(parent), FWork(work) {
  setObjectName("DatabaseRestoreDialog");
  setWindowTitle("Terugzetten in database");
  setModal(true);
  resize(720, 460);

  Bestand = Named(new QComboBox, "Bestand");
  for (const std::string& file : files) Bestand->addItem(QFileInfo(Q(file)).fileName(), Q(file));
  const int at = Bestand->findData(Q(chosen));
  Bestand->setCurrentIndex(at >= 0 ? at : 0);
  Database = Named(new QLineEdit(Q(work.LiveDatabase())), "Database");
  Database->setToolTip("De database waarin de back-up wordt teruggezet: de eigen naam of een nieuwe");
  Bestanden = Named(new QTableWidget(0, 3), "Bestanden");
  Bestanden->setHorizontalHeaderLabels({"Bestand in de back-up", "Soort", "Terugzetten naar (op de SQL server)"});
  Bestanden->horizontalHeader()->setSectionResizeMode(kColumnTo, QHeaderView::Stretch);
  Bestanden->verticalHeader()->hide();
  Waarschuwing = Named(new QLabel, "Waarschuwing");
  Waarschuwing->setWordWrap(true);
  Bevestiging = Named(new QLineEdit, "Bevestiging");
  Bevestiging->setToolTip("Typ de naam van de database ter bevestiging");
  Voortgang = Named(new QProgressBar, "Voortgang");
  Voortgang->setRange(0, 100);
  Voortgang->setValue(0);
  Status = Named(new QLabel, "Status");
  Status->setWordWrap(true);
  Status->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Terugzetten = Named(new QPushButton("TERUGZETTEN"), "Terugzetten");
  Afbreken = Named(new QPushButton("AFBREKEN"), "Afbreken");
  Sluiten = Named(new QPushButton("SLUITEN"), "Sluiten");
  Terugzetten->setAutoDefault(false);
  Afbreken->setAutoDefault(false);
  Sluiten->setAutoDefault(false);

  auto* form = new QFormLayout;
  form->addRow("Back-up bestand", Bestand);
  form->addRow("Database", Database);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Terugzetten);
  buttons->addWidget(Afbreken);
  buttons->addWidget(Sluiten);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(Bestanden, 1);
  layout->addWidget(Waarschuwing);
  layout->addWidget(Bevestiging);
  layout->addWidget(Voortgang);
  layout->addWidget(Status);
  layout->addLayout(buttons);

  connect(Bestand, &QComboBox::currentIndexChanged, this, [this] { ReadChosen(); });
  connect(Database, &QLineEdit::textChanged, this, [this] {
    FillMoves();
    UpdateStates();
  });
  connect(Bevestiging, &QLineEdit::textChanged, this, [this] { UpdateStates(); });
  connect(Terugzetten, &QPushButton::clicked, this, [this] { TerugzettenClick(); });
  connect(Afbreken, &QPushButton::clicked, this, [this] { AfbrekenClick(); });
  connect(Sluiten, &QPushButton::clicked, this, [this] { reject(); });
  UpdateStates();
  // Read once the dialog shows: the server's answer may take a while.
  QTimer::singleShot(0, this, [this] { ReadChosen(); });
}

bool TDatabaseRestoreDialog::OverLive() const {
  return SameDatabaseName(Database->text().trimmed().toStdString(), FWork.LiveDatabase());
}

void TDatabaseRestoreDialog::SetStatus(const std::string& text) { Status->setText(Q(text)); }

void TDatabaseRestoreDialog::ReadChosen() {
  if (FBusy) return;
  FRead = false;
  FSucceeded = false;
  Bestanden->setRowCount(0);
  if (Bestand->currentIndex() < 0) {
    SetStatus("Geen back-up bestand in de map Restore of de back-upmap");
    UpdateStates();
    return;
  }
  FBusy = true;
  UpdateStates();
  const std::string file = Bestand->currentData().toString().toStdString();
  SetStatus("Inlezen van " + file + " ...");
  try {
    FSource = FWork.Read(file);
    // Moved where the server reads: the choice names the file where it is now.
    Bestand->setItemData(Bestand->currentIndex(), Q(FSource.path));
    FRead = true;
    SetStatus("Back-up bestand: " + FSource.path);
  } catch (const std::exception& e) {
    SetStatus(e.what());
  }
  FBusy = false;
  FillFiles();
  UpdateStates();
}

void TDatabaseRestoreDialog::FillFiles() {
  Bestanden->setRowCount(0);
  if (!FRead) return;
  Bestanden->setRowCount(static_cast<int>(FSource.files.size()));
  for (int row = 0; row < Bestanden->rowCount(); ++row) {
    const TBackupFileEntry& file = FSource.files[static_cast<std::size_t>(row)];
    auto* name = new QTableWidgetItem(Q(file.logicalName));
    auto* kind = new QTableWidgetItem(KindName(file.type));
    name->setFlags(name->flags() & ~Qt::ItemIsEditable);
    kind->setFlags(kind->flags() & ~Qt::ItemIsEditable);
    Bestanden->setItem(row, kColumnName, name);
    Bestanden->setItem(row, kColumnKind, kind);
    Bestanden->setItem(row, kColumnTo, new QTableWidgetItem);
  }
  FillMoves();
  Bestanden->resizeColumnToContents(kColumnName);
}

void TDatabaseRestoreDialog::FillMoves() {
  if (!FRead || FBusy) return;
  // Each file is named after the database it goes into; a path the operator
  // edited stays until the name changes again.
  const std::vector<TFileMove> moves =
      DefaultMoves(FSource.files, Database->text().trimmed().toStdString(), FSource.folders);
  for (int row = 0; row < Bestanden->rowCount() && row < static_cast<int>(moves.size()); ++row)
    Bestanden->item(row, kColumnTo)->setText(Q(moves[static_cast<std::size_t>(row)].to));
}

void TDatabaseRestoreDialog::UpdateStates() {
  const bool overLive = OverLive();
  const std::string name = Database->text().trimmed().toStdString();
  Waarschuwing->setVisible(overLive);
  Bevestiging->setVisible(overLive);
  if (overLive) {
    Waarschuwing->setText(Q("Dit vervangt de database " + name +
                            ". Eerst wordt een veiligheidskopie gemaakt in de back-upmap. Typ de naam van de database "
                            "ter bevestiging:"));
  }
  bool destinations = Bestanden->rowCount() > 0;
  for (int row = 0; row < Bestanden->rowCount(); ++row)
    destinations = destinations && !Bestanden->item(row, kColumnTo)->text().trimmed().isEmpty();
  const bool confirmed = !overLive || Bevestiging->text().toStdString() == name;
  Terugzetten->setEnabled(!FBusy && FRead && !name.empty() && destinations && confirmed);
  Afbreken->setEnabled(FBusy);
  Sluiten->setEnabled(!FBusy);
  Bestand->setEnabled(!FBusy);
  Database->setEnabled(!FBusy);
  Bevestiging->setEnabled(!FBusy);
  Bestanden->setEnabled(!FBusy);
}

TRestoreRequest TDatabaseRestoreDialog::Request() const {
  TRestoreRequest request;
  request.backupPath = FSource.path;
  request.database = Database->text().trimmed().toStdString();
  for (int row = 0; row < Bestanden->rowCount(); ++row) {
    const TBackupFileEntry& file = FSource.files[static_cast<std::size_t>(row)];
    request.moves.push_back(
        {file.logicalName, file.type, Bestanden->item(row, kColumnTo)->text().trimmed().toStdString()});
  }
  request.overLive = OverLive();
  if (request.overLive) request.safetyBackupPath = FWork.SafetyBackupPath(request.database);
  return request;
}

void TDatabaseRestoreDialog::TerugzettenClick() {
  UpdateStates();
  if (!Terugzetten->isEnabled()) return;
  const TRestoreRequest request = Request();
  FBusy = true;
  FSucceeded = false;
  UpdateStates();
  Voortgang->setValue(0);
  TRestoreEvents events;
  events.step = [this](const std::string& step) { SetStatus(step + " ..."); };
  events.percent = [this](int percent) { Voortgang->setValue(percent); };
  try {
    FWork.Run(request, events);
    FSucceeded = true;
    std::string done = "Teruggezet in database " + request.database;
    if (request.overLive) done += ". Veiligheidskopie: " + request.safetyBackupPath;
    SetStatus(done);
  } catch (const std::exception& e) {
    SetStatus(e.what());
  }
  FBusy = false;
  // Confirmed once, for this restore only.
  Bevestiging->clear();
  UpdateStates();
}

void TDatabaseRestoreDialog::AfbrekenClick() {
  if (FBusy) FWork.Cancel();
}

void TDatabaseRestoreDialog::reject() {
  if (FBusy) {
    AfbrekenClick();
    return;
  }
  QDialog::reject();
}

}  // namespace ridola
