#pragma once
// What the update check and the download need from the user interface. The
// program's dialogs fill these in; tests play the user.
#include <functional>
#include <memory>
#include <string>

namespace ridola {

class TUpdateNotification;
class TUpdateDownload;

enum class TMessageIcon { Information, Error };

struct TUpdateUserInterface {
  // A modal message with an OK button.
  std::function<void(const std::string& text, TMessageIcon icon)> ShowMessage;
  // A modal question with Yes and No (No the default); true for Yes.
  std::function<bool(const std::string& text)> AskYesNo;
  // Shows the notification dialog modally; returns when it has closed.
  std::function<void(TUpdateNotification& notification)> ShowNotifyBox;
  // Shows the download dialog (not modal) while the download runs; the
  // returned object is the dialog, released when the download is over.
  std::function<std::shared_ptr<void>(TUpdateDownload& download)> ShowDownloadBox;
  // Opens a web address in the user's browser; by default with xdg-open.
  std::function<void(const std::string& url)> OpenUrl;
  // Starts a program with one argument, without a shell; by default fork/exec.
  std::function<void(const std::string& program, const std::string& argument)> StartProgram;
  // Asks the application to end once the current event has been handled.
  std::function<void()> TerminateApplication;
};

}  // namespace ridola
