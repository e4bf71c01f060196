#pragma once
// The window's side of the update check and download: message boxes, the two
// dialogs, the browser, and the end of the program after a hand-over.
#include <functional>

#include "update/update_ui.h"

namespace ridola {

// `terminate` is called when the program is asked to end after the hand-over.
TUpdateUserInterface WindowUpdateUserInterface(std::function<void()> terminate);

}  // namespace ridola
