// The window's settings of the sealed copy: the choice of the passphrase or
// the key field, "Sleutel maken", and the dialogs that ask for a file or a
// passphrase.
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

#include <filesystem>

#include "app/hoofdscherm.h"
#include "app/message_boxes.h"
#include "app/logic/restore_download.h"
#include "app/logic/timestamp_format.h"
#include "platform/executable_folder.h"
#include "platform/pump.h"
#include "seal/seal_error.h"

namespace ridola {
namespace {

constexpr int kWachtwoordzin = 1;
constexpr int kSleutel = 2;
const char* const kSleutelMaken = "Sleutel maken";

// Overwrites a secret before its memory is given back.
void Wipe(std::string& secret) {
  volatile char* bytes = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
  secret.clear();
}

}  // namespace

bool THoofdscherm::HaalVerzegeldOp(const std::string& name, std::int64_t expectedSize) {
  const std::string folder = ExecutableFolder() + "Restore/";
  // Both names must stay single files in the folder.
  const std::string fetched = RestorePath(folder, name);
  const std::string plain = RestorePath(folder, PlainFileName(name));
  std::error_code ec;
  const bool replaces = std::filesystem::exists(plain, ec);
  if (replaces && AskYesNo("Controle bestanden", "Bestand bestaat reeds, toch downloaden?", QMessageBox::Information) !=
                      QMessageBox::Yes)
    return false;
  FetchWhole(Datacenter(), name, fetched, expectedSize);
  TAgeKeys keys;
  struct Forget {
    const std::string& fetched;
    TAgeKeys& keys;
    ~Forget() {
      Wipe(keys.passphrase);
      for (std::string& identity : keys.identities) Wipe(identity);
      // Unopened, the copy is of no use here: the datacenter still has it.
      std::error_code ignored;
      std::filesystem::remove(fetched, ignored);
    }
  } forget{fetched, keys};
  try {
    switch (RestoreKeyOf(fetched)) {
      case TRestoreKey::kNone: break;
      case TRestoreKey::kPassphrase: {
        std::optional<std::string> answer =
            VraagWachtwoordzin ? VraagWachtwoordzin(Wachtwoordzin->text().toStdString()) : std::nullopt;
        if (!answer || answer->empty()) return false;
        keys.passphrase = std::move(*answer);
        break;
      }
      case TRestoreKey::kIdentityFile: {
        const std::string keyFile = KiesSleutelbestand ? KiesSleutelbestand() : std::string();
        if (keyFile.empty()) return false;
        keys.identities = ReadAgeIdentityFile(keyFile);
        break;
      }
    }
    UnsealFetched(fetched, keys, Pump);
    FLaatstOpgehaald = plain;
  } catch (const ESealError& error) {
    // The text names the file and what is wrong with it, never the key; the
    // passphrase is taken out all the same, should a message ever hold it.
    const std::string message = WithoutSecret(error.what(), keys.passphrase);
    Log.Fout(message);
    TellOk("Terugzetten mislukt", message, QMessageBox::Warning);
    return false;
  }
  if (replaces) TellOk("Afgewerkt", "Download klaar: " + plain, QMessageBox::Information);
  return true;
}

void THoofdscherm::ConnectSealControls() {
  connect(BackupVersleuteling, &QComboBox::currentIndexChanged, this,
          [this] { Guarded([this] { ToonVersleuteling(); }); });
  connect(SleutelMaken, &QPushButton::clicked, this, [this] { Guarded([this] { SleutelMakenClick(); }); });
  connect(BackupSleutels, &QLineEdit::editingFinished, this, [this] {
    Guarded([this] {
      const std::optional<std::string> publicOnly = PublicKeysOnly(BackupSleutels->text().toStdString());
      if (!publicOnly) return;
      BackupSleutels->setText(QString::fromStdString(*publicOnly));
      TellOk(kSleutelMaken,
             "Dit veld is voor publieke sleutels (age1…). Een geheime sleutel hoort niet op deze computer: "
             "alleen de publieke sleutel ervan is bewaard.",
             QMessageBox::Warning);
    });
  });
  KiesBestandOmOpTeSlaan = [](const std::string& suggestion) {
    return QFileDialog::getSaveFileName(nullptr, "Geheime sleutel opslaan", QString::fromStdString(suggestion),
                                        "Sleutelbestand (*.txt);;Alle bestanden (*)")
        .toStdString();
  };
  KiesSleutelbestand = [] {
    return QFileDialog::getOpenFileName(nullptr, "Geheime sleutel van de back-up", QString(),
                                        "Sleutelbestand (*.txt);;Alle bestanden (*)")
        .toStdString();
  };
  VraagWachtwoordzin = [](const std::string& stored) -> std::optional<std::string> {
    bool ok = false;
    const QString text =
        QInputDialog::getText(nullptr, "Wachtwoordzin", "Wachtwoordzin van de back-up:", QLineEdit::Password,
                              QString::fromStdString(stored), &ok);
    if (!ok) return std::nullopt;
    return text.toStdString();
  };
}

TSealSettings THoofdscherm::SealSettings() const {
  TSealSettings settings;
  settings.compressie = Compressie->currentIndex();
  settings.versleuteling = BackupVersleuteling->currentIndex();
  settings.wachtwoordzin = Wachtwoordzin->text().toStdString();
  settings.sleutels = BackupSleutels->text().toStdString();
  return settings;
}

void THoofdscherm::ToonVersleuteling() {
  Wachtwoordzin->setEnabled(BackupVersleuteling->currentIndex() == kWachtwoordzin);
  BackupSleutels->setEnabled(BackupVersleuteling->currentIndex() == kSleutel);
}

void THoofdscherm::SleutelMakenClick() {
  TAgeKeyPair pair = GenerateAgeKeyPair();
  struct WipeOnExit {
    std::string& secret;
    ~WipeOnExit() { Wipe(secret); }
  } wipe{pair.identity};
  // Shown once: the program keeps only the public key.
  TellOk(kSleutelMaken,
         "Dit is de geheime sleutel van de nieuwe back-ups:\n\n" + pair.identity +
             "\n\nAlleen met deze sleutel kan een back-up worden teruggezet. Het programma bewaart hem niet: "
             "sla hem hierna op in een bestand en bewaar een kopie buiten deze computer.",
         QMessageBox::Information, true);
  const std::string path = KiesBestandOmOpTeSlaan ? KiesBestandOmOpTeSlaan(ExecutableFolder() + "sleutel.txt") : "";
  if (path.empty()) {
    TellOk(kSleutelMaken, "De sleutel is niet opgeslagen; er is niets gewijzigd.", QMessageBox::Information);
    return;
  }
  WriteAgeIdentityFile(path, pair, FormatTimestamp(kPatternReport, Clock()));
  // What was written must open a backup: read it back as a restore would.
  std::vector<std::string> readBack = ReadAgeIdentityFile(path);
  const bool same = readBack.size() == 1 && readBack.front() == pair.identity;
  for (std::string& identity : readBack) Wipe(identity);
  if (!same) throw std::runtime_error("Sleutelbestand niet goed geschreven: " + path);
  if (AskYesNo(kSleutelMaken,
               "De geheime sleutel staat in " + path +
                   ".\n\nIs een kopie ervan ook buiten deze computer bewaard (een USB-stick, een kluis)? "
                   "Zonder die sleutel kan geen back-up worden teruggezet als deze computer verloren "
                   "gaat.") != QMessageBox::Yes) {
    TellOk(kSleutelMaken,
           "De nieuwe sleutel is niet in gebruik genomen; de back-ups worden versleuteld zoals ingesteld.",
           QMessageBox::Information);
    return;
  }
  BackupSleutels->setText(QString::fromStdString(pair.recipient));
  BackupSleutels->setCursorPosition(0);
  BackupVersleuteling->setCurrentIndex(kSleutel);
  Log.NieuweSleutel(pair.recipient);
  SaveSettings();
}

}  // namespace ridola
