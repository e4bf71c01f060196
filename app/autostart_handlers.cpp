// The window's "Starten bij aanmelden": the check box shows what the
// autostart entries say, and a click changes the user's own entry.
#include <cstdlib>

#include "app/logic/autostart.h"
#include "app/hoofdscherm.h"
#include "platform/executable_folder.h"

namespace ridola {

void THoofdscherm::StartenBijAanmeldenClick() {
  // Shown on every way out: a failed write leaves the entries as they were.
  struct Show {
    THoofdscherm& w;
    ~Show() { w.ToonStartenBijAanmelden(); }
  } show{*this};
  // The package's launcher says where it is, so that the log-in start
  // refreshes the user's copy as any start through it does.
  const char* launcher = std::getenv("RIDOLA_BACKUP_LAUNCHER");
  SetAutostart(TAutostartPlaces::FromEnvironment(), StartenBijAanmelden->isChecked(),
               AutostartCommand(launcher == nullptr ? "" : launcher, ExecutablePath()));
}

void THoofdscherm::ToonStartenBijAanmelden() {
  StartenBijAanmelden->setChecked(AutostartEnabled(TAutostartPlaces::FromEnvironment()));
}

}  // namespace ridola
