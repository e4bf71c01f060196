#include "update/dialogs/app_update_download_box.h"

#include <QCloseEvent>

#include <algorithm>
#include <climits>

#include "update/dialogs/update_font_box.h"

namespace ridola {
namespace {

constexpr int kWidth = 690;
constexpr int kHeight = 313;
constexpr int kPictureWidth = 218;

QLabel* Label(QWidget* parent, const char* name, const char* text, int left, int top) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setObjectName(name);
  label->move(left, top);
  label->adjustSize();
  return label;
}

// Sets an auto-sized label's text; an unchanged text costs nothing, since
// the download calls this for every piece that arrives.
void Show(QLabel* label, const std::string& text) {
  const QString value = QString::fromStdString(text);
  if (label->text() == value) return;
  label->setText(value);
  label->adjustSize();
}

int ToBarValue(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, 0, INT_MAX)); }

}  // namespace

TAppUpdateDownloadBox::TAppUpdateDownloadBox(TUpdateDownload& download, const QPixmap& picture, QWidget* parent)
    : QDialog(parent), FDownload(download) {
  setObjectName("AppUpdateDownloadBox");
  SetUpUpdateDialog(*this, kWidth, kHeight, "Download nieuwe versie", download.Request().Font);

  Label1 = Label(this, "Label1", "Bestand:", 8, 16);
  FileLabel = Label(this, "FileLabel", "-", 135, 16);
  FileLabel->setFixedSize(296, 20);
  Label2 = Label(this, "Label2", "Snelheid:", 8, 39);
  SpeedLabel = Label(this, "SpeedLabel", "0 KB/sec", 135, 39);
  Label4 = Label(this, "Label4", "Status :", 8, 63);
  StatusLabel = Label(this, "StatusLabel", "Downloading file", 135, 63);
  Label5 = Label(this, "Label5", "Verstreken tijd :", 8, 86);
  ElapsedTimeLabel = Label(this, "ElapsedTimeLabel", "00:00:00", 135, 86);
  Label6 = Label(this, "Label6", "Resterende tijd :", 8, 110);
  RemainingTimeLabel = Label(this, "RemainingTimeLabel", "00:00:00", 135, 110);
  Label9 = Label(this, "Label9", "Overdracht :", 8, 134);
  TransferLabel = Label(this, "TransferLabel", "0 KB of 0 KB", 135, 134);

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setGeometry(7, 200, 460, 44);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);

  CancelButton = new QPushButton("AFBREKEN", this);
  CancelButton->setObjectName("CancelButton");
  CancelButton->setGeometry(7, 259, 460, 38);
  CancelButton->setDefault(true);
  setTabOrder(ProgressBar1, CancelButton);

  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setGeometry(kWidth - kPictureWidth, 0, kPictureWidth, kHeight);
  Image1->setScaledContents(true);
  Image1->setPixmap(picture);

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(1000);

  connect(Timer1, &QTimer::timeout, this, [this] { FDownload.Timer1Timer(); });
  connect(CancelButton, &QPushButton::clicked, this, [this] { FDownload.CancelButtonClick(); });
  FDownload.OnChange = [this] {
    // Pieces arrive thousands of times a second: while the transfer runs the
    // screen follows at most every 100 ms; every other change shows at once.
    if (FDownload.View().TimerEnabled && FRefreshed.isValid() && FRefreshed.elapsed() < 100) return;
    Refresh();
  };
  Refresh();
  FRefreshed.invalidate();
}

TAppUpdateDownloadBox::~TAppUpdateDownloadBox() { FDownload.OnChange = nullptr; }

void TAppUpdateDownloadBox::Refresh() {
  FRefreshed.start();
  const TDownloadBoxView& view = FDownload.View();
  Show(FileLabel, view.FileLabel);
  FileLabel->setFixedSize(296, 20);
  Show(SpeedLabel, view.SpeedLabel);
  Show(StatusLabel, view.StatusLabel);
  Show(ElapsedTimeLabel, view.ElapsedTimeLabel);
  Show(RemainingTimeLabel, view.RemainingTimeLabel);
  Show(TransferLabel, view.TransferLabel);
  const int maximum = ToBarValue(view.ProgressMax);
  if (ProgressBar1->maximum() != maximum) ProgressBar1->setRange(0, std::max(maximum, 1));
  const int position = ToBarValue(view.ProgressPosition);
  if (ProgressBar1->value() != position) ProgressBar1->setValue(position);
  if (CancelButton->isEnabled() != view.CancelEnabled) CancelButton->setEnabled(view.CancelEnabled);
  if (view.TimerEnabled && !Timer1->isActive()) Timer1->start();
  if (!view.TimerEnabled && Timer1->isActive()) Timer1->stop();
}

void TAppUpdateDownloadBox::reject() {
  if (CancelButton->isEnabled()) FDownload.CancelButtonClick();
}

void TAppUpdateDownloadBox::closeEvent(QCloseEvent* event) {
  // The dialog goes when the download is over, not before.
  event->ignore();
  reject();
}

}  // namespace ridola
