#include "update/dialogs/app_update_notify_box.h"

#include "update/dialogs/update_font_box.h"

namespace ridola {
namespace {

constexpr int kWidth = 690;
constexpr int kHeight = 313;
constexpr int kPictureWidth = 216;

QPushButton* Button(QWidget* parent, const char* name, const char* caption, QRect place) {
  auto* button = new QPushButton(QString::fromUtf8(caption), parent);
  button->setObjectName(name);
  button->setGeometry(place);
  return button;
}

}  // namespace

TAppUpdateNotifyBox::TAppUpdateNotifyBox(TUpdateNotification& notification, const QPixmap& picture, QWidget* parent)
    : QDialog(parent), FNotification(notification) {
  setObjectName("AppUpdateNotifyBox");
  SetUpUpdateDialog(*this, kWidth, kHeight, "Nieuwe versie is beschikbaar", notification.Font);

  ReadmeMemo = new QPlainTextEdit(this);
  ReadmeMemo->setObjectName("ReadmeMemo");
  ReadmeMemo->setGeometry(8, 8, 461, 257);
  ReadmeMemo->setReadOnly(true);
  ReadmeMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  ReadmeMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  ReadmeMemo->setFont(ToQFont(notification.FontReadme));
  QPalette memo = ReadmeMemo->palette();
  memo.setColor(QPalette::Base, QColor(0xFF, 0xFB, 0xF0));  // cream
  memo.setColor(QPalette::Text, FontColor(notification.FontReadme, memo));
  ReadmeMemo->setPalette(memo);
  ReadmeMemo->setPlainText(QString::fromStdString(notification.Readme));

  DownloadButton = Button(this, "DownloadButton", "Download en installeer", QRect(7, 278, 229, 25));
  OpenWebPageButton = Button(this, "OpenWebPageButton", "Open webpagina", QRect(249, 278, 131, 25));
  OKButton = Button(this, "OKButton", "OK", QRect(395, 278, 74, 25));
  DownloadButton->setEnabled(notification.DownloadEnabled);
  // OK is the default button; Escape (the cancel button) closes as well.
  DownloadButton->setAutoDefault(false);
  OpenWebPageButton->setAutoDefault(false);
  OKButton->setDefault(true);

  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setGeometry(kWidth - kPictureWidth, 0, kPictureWidth, kHeight);
  Image1->setScaledContents(true);
  Image1->setPixmap(picture);

  setTabOrder(ReadmeMemo, DownloadButton);
  setTabOrder(DownloadButton, OpenWebPageButton);
  setTabOrder(OpenWebPageButton, OKButton);

  connect(DownloadButton, &QPushButton::clicked, this, [this] { DownloadButtonClick(); });
  connect(OpenWebPageButton, &QPushButton::clicked, this, [this] { OpenWebPageButtonClick(); });
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

void TAppUpdateNotifyBox::Execute() {
  FError = nullptr;
  exec();
  if (FError) std::rethrow_exception(FError);
}

void TAppUpdateNotifyBox::DownloadButtonClick() {
  // The download pumps window events: the buttons must not start it twice.
  DownloadButton->setEnabled(false);
  OpenWebPageButton->setEnabled(false);
  try {
    FNotification.DownloadButtonClick();
  } catch (...) {
    // No error may cross the event loop: Execute passes it on.
    FError = std::current_exception();
    reject();
    return;
  }
  if (FNotification.CloseRequested) {
    accept();
  } else {
    DownloadButton->setEnabled(FNotification.DownloadEnabled);
    OpenWebPageButton->setEnabled(true);
  }
}

void TAppUpdateNotifyBox::OpenWebPageButtonClick() {
  try {
    FNotification.OpenWebPageButtonClick();
  } catch (...) {
    FError = std::current_exception();
    reject();
  }
}

}  // namespace ridola
