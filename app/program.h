#pragma once
// The program entry: the application object, the main window, the message
// loop, and the end of the program.
#include <functional>
#include <memory>
#include <string>

#include "app/hoofdscherm.h"

class QTranslator;

namespace ridola {

inline constexpr const char* kApplicationTitle = "Kovat Ridola Backup Online";

// Shows a start-up failure to the user (a message box in the program).
using StartupErrorDisplay = std::function<void(const std::string& message)>;

// Creates the main window (the settings are read while it is created), runs
// the message loop until it closes, and returns the exit code. An application
// object must exist. A window that cannot be created (a settings file the
// reader rejects) ends the program with its message shown and exit code 1.
// `hidden`: the window starts in the notification area (as at log-in).
int RunMainWindow(const THoofdscherm::Attach& attach, const StartupErrorDisplay& showError, bool hidden = false);

// Qt's own texts (the standard buttons of message boxes: "Ja", "Nee",
// "Annuleren", ...) in Dutch, like every text of the program, whatever the
// user's language. Null when Qt's Dutch translations are not installed.
std::unique_ptr<QTranslator> DutchQtTexts();

// The option that starts the program hidden in the notification area.
inline constexpr const char* kTrayOption = "--tray";

// The whole program, as main() runs it. When the program already runs from
// its folder, this start brings that one's window forward and ends (exit 0).
int RunProgram(int argc, char** argv, const THoofdscherm::Attach& attach);

// Catches SIGTERM and SIGHUP (log-out, shutdown) from now on: they no longer
// end the process at once but close the window given below. Called first
// thing, so a signal during start-up waits for the window.
void CatchTerminationSignals();
// Such a signal closes `window` the way the tray menu's "Sluiten" does, so its
// settings are saved. nullptr stops watching (signals stay caught).
void CloseOnTerminationSignals(THoofdscherm* window);

}  // namespace ridola
