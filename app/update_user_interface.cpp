#include "app/update_user_interface.h"

#include <QApplication>
#include <QMessageBox>

#include "app/artwork.h"
#include "update/app_update_download_box.h"
#include "update/app_update_notify_box.h"

namespace ridola {
namespace {

QString Text(const std::string& text) {
  // A lone carriage return separates lines in these texts.
  return QString::fromStdString(text).replace('\r', '\n');
}

}  // namespace

TUpdateUserInterface WindowUpdateUserInterface(std::function<void()> terminate) {
  TUpdateUserInterface ui;
  ui.ShowMessage = [](const std::string& text, TMessageIcon icon) {
    QMessageBox box(icon == TMessageIcon::Error ? QMessageBox::Critical : QMessageBox::Information,
                    QApplication::applicationName(), Text(text), QMessageBox::Ok);
    box.exec();
  };
  ui.AskYesNo = [](const std::string& text) {
    QMessageBox box(QMessageBox::Question, QApplication::applicationName(), Text(text),
                    QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    return box.exec() == QMessageBox::Yes;
  };
  ui.ShowNotifyBox = [](TUpdateNotification& notification) {
    TAppUpdateNotifyBox box(notification, DecorativePicture(216, 313));
    box.Execute();
  };
  ui.ShowDownloadBox = [](TUpdateDownload& download) -> std::shared_ptr<void> {
    auto box = std::make_shared<TAppUpdateDownloadBox>(download, DecorativePicture(218, 313));
    box->show();
    return box;
  };
  ui.TerminateApplication = std::move(terminate);
  // OpenUrl and StartProgram keep their defaults: xdg-open, and fork/exec.
  return ui;
}

}  // namespace ridola
