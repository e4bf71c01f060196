#include "app/update_user_interface.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <memory>

#include "app/artwork.h"
#include "update/dialogs/app_update_download_box.h"
#include "update/dialogs/app_update_notify_box.h"

namespace ridola {
namespace {

QString Text(const std::string& text) {
  // A lone carriage return separates lines in these texts.
  return QString::fromStdString(text).replace('\r', '\n');
}

// The download dialog goes below the notification, which stays in sight with
// its release notes until the download is over; the pair is centred on the
// screen as each dialog alone would be. On a screen too low for both, the
// download dialog covers the notification's lower part.
void PlaceBelow(QWidget& download, QWidget& notify) {
  const QScreen* screen = notify.screen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const int frame = notify.frameGeometry().height() - notify.height();  // the same window frame for both
  const int notifyHeight = notify.height() + frame, downloadHeight = download.height() + frame;
  const int top = area.top() + std::max(0, (area.height() - notifyHeight - downloadHeight) / 2);
  notify.move(notify.frameGeometry().left(), top);
  download.move(notify.frameGeometry().left(),
                std::max(area.top(), std::min(top + notifyHeight, area.bottom() + 1 - downloadHeight)));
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
  // The notification open at the moment: the download starts from it.
  auto notifyBox = std::make_shared<QPointer<TAppUpdateNotifyBox>>();
  ui.ShowNotifyBox = [notifyBox](TUpdateNotification& notification) {
    TAppUpdateNotifyBox box(notification, DecorativePicture(216, 313));
    *notifyBox = &box;
    box.Execute();
  };
  ui.ShowDownloadBox = [notifyBox](TUpdateDownload& download) -> std::shared_ptr<void> {
    // A window of the modal notification: without that tie the notification
    // would block its input, and "AFBREKEN" would not answer the mouse. It
    // is released when the download ends, before the notification closes.
    TAppUpdateNotifyBox* notify = *notifyBox;
    auto box = std::make_shared<TAppUpdateDownloadBox>(download, DecorativePicture(218, 313), notify);
    if (notify) PlaceBelow(*box, *notify);
    box->show();
    return box;
  };
  ui.TerminateApplication = std::move(terminate);
  // OpenUrl and StartProgram keep their defaults: xdg-open, and fork/exec.
  return ui;
}

}  // namespace ridola
