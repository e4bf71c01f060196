#pragma once
// The download dialog: file, speed, status, times, transfer, progress and
// "AFBREKEN". It shows a TUpdateDownload's view, refreshed on every change,
// and drives its timer and cancel button.
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "update/update_download.h"

namespace ridola {

class TAppUpdateDownloadBox : public QDialog {
  Q_OBJECT
 public:
  TAppUpdateDownloadBox(TUpdateDownload& download, const QPixmap& picture, QWidget* parent = nullptr);
  ~TAppUpdateDownloadBox() override;

  QLabel* Label1;
  QLabel* FileLabel;
  QLabel* Label2;
  QLabel* SpeedLabel;
  QLabel* Label4;
  QLabel* StatusLabel;
  QLabel* Label5;
  QLabel* ElapsedTimeLabel;
  QLabel* Label6;
  QLabel* RemainingTimeLabel;
  QLabel* Label9;
  QLabel* TransferLabel;
  QProgressBar* ProgressBar1;
  QPushButton* CancelButton;
  QLabel* Image1;
  QTimer* Timer1;

  // Brings every control in line with the download's view.
  void Refresh();

 protected:
  // Closing the dialog is the same as "AFBREKEN".
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  TUpdateDownload& FDownload;
  QElapsedTimer FRefreshed;  // since the last refresh
};

}  // namespace ridola
