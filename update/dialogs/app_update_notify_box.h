#pragma once
// The notification dialog: release notes, "Download en installeer",
// "Open webpagina" and "OK". It shows a TUpdateNotification and forwards its
// buttons to it.
#include <QDialog>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>

#include <exception>

#include "update/app_update.h"

namespace ridola {

class TAppUpdateNotifyBox : public QDialog {
  Q_OBJECT
 public:
  TAppUpdateNotifyBox(TUpdateNotification& notification, const QPixmap& picture, QWidget* parent = nullptr);

  // Shows the dialog modally until it closes. An error of the download
  // (other than the HTTP client's) closes it and is thrown from here.
  void Execute();

  QPlainTextEdit* ReadmeMemo;
  QPushButton* DownloadButton;
  QPushButton* OpenWebPageButton;
  QPushButton* OKButton;
  QLabel* Image1;

 private:
  void DownloadButtonClick();
  void OpenWebPageButtonClick();

  TUpdateNotification& FNotification;
  std::exception_ptr FError;
};

}  // namespace ridola
