// The window's update entry points: "UPDATE CONTROLE" and the tray's "Update".
#include <QAction>

#include "app/deployment.h"
#include "app/hoofdscherm.h"
#include "app/update_user_interface.h"

namespace ridola {

void THoofdscherm::AppUpdate1Create() {
  AppUpdate1.UpdateFileURL = UpdateFileUrl();
  AppUpdate1.UpdatePageURL = UpdatePageUrl();
  // The window's font: Arial, 12 pixels, in the tooltip text colour.
  TUpdateFont font;
  font.Name = "Arial";
  font.Height = -12;
  font.Color = "clInfoText";
  font.Charset = 0;
  AppUpdate1.Font = font;
  AppUpdate1.FontReadme = font;
  // The program runs what it downloads: verify it whenever the descriptor
  // names a checksum.
  AppUpdate1.HashType = THashType::Strongest;
  AppUpdate1.UI = WindowUpdateUserInterface([this] { FEndAfterUpdate = true; });
}

void THoofdscherm::SpeedButton4Click() {
  // A check waits for the server while window events run: not a second one.
  QAction* update = PopupMenu1->findChild<QAction*>("Update1");
  SpeedButton4->setEnabled(false);
  if (update) update->setEnabled(false);
  struct Restore {
    QPushButton* button;
    QAction* action;
    ~Restore() {
      button->setEnabled(true);
      if (action) action->setEnabled(true);
    }
  } restore{SpeedButton4, update};

  CopyProgramToBackups();  // creates Backups when missing; the outcome does not matter
  FEndAfterUpdate = false;
  AppUpdate1.CheckForUpdate(false);
  if (FEndAfterUpdate) {
    // The updater waits for this program to end: end as "Sluiten" does.
    FEndAfterUpdate = false;
    Sluirten1Click();
  }
}

void THoofdscherm::Update1Click() { SpeedButton4Click(); }

}  // namespace ridola
