// The window's SFTP datacenter: the "Protocol" choice and the rows it
// enables, the SFTP client's settings, and "SSH-sleutel maken".
#include <QMessageBox>

#include <filesystem>

#include "app/hoofdscherm.h"
#include "app/message_boxes.h"
#include "net/ssh_key.h"
#include "platform/executable_folder.h"

namespace ridola {
namespace {

const char* const kSshSleutelMaken = "SSH-sleutel maken";
const char* const kHostsleutelHint =
    "SHA-256 vingerafdruk van de SSH-hostsleutel van de server (SHA256:...); de eerste verbinding toont haar";

}  // namespace

void THoofdscherm::BuildSftpRows(QFormLayout& form) {
  DataCenterProtocol = new QComboBox;
  DataCenterProtocol->setObjectName("DataCenterProtocol");
  DataCenterProtocol->setToolTip("Protocol van het datacenter: FTP (met of zonder TLS) of SFTP over SSH");
  DataCenterProtocol->addItem("FTP");
  DataCenterProtocol->addItem("SFTP");
  form.insertRow(0, "Protocol", DataCenterProtocol);
  DataCenterHostsleutel = new QLineEdit;
  DataCenterHostsleutel->setObjectName("DataCenterHostsleutel");
  DataCenterHostsleutel->setToolTip(QString::fromUtf8(kHostsleutelHint));
  form.addRow("Hostsleutel", DataCenterHostsleutel);
  DataCenterSshSleutel = new QLineEdit;
  DataCenterSshSleutel->setObjectName("DataCenterSshSleutel");
  DataCenterSshSleutel->setToolTip("Publieke sleutel voor authorized_keys van de gebruiker op het datacenter");
  DataCenterSshSleutel->setReadOnly(true);
  SshSleutelMaken = new QPushButton(QString::fromUtf8(kSshSleutelMaken));
  SshSleutelMaken->setObjectName("SshSleutelMaken");
  SshSleutelMaken->setToolTip("Een nieuw Ed25519-sleutelpaar maken om zonder wachtwoord in te loggen");
  auto* row = new QHBoxLayout;
  row->addWidget(DataCenterSshSleutel, 1);
  row->addWidget(SshSleutelMaken);
  form.addRow("SSH-sleutel", row);
}

void THoofdscherm::ConnectSftpControls() {
  connect(DataCenterProtocol, &QComboBox::currentIndexChanged, this, [this] { Guarded([this] { ToonProtocol(); }); });
  connect(SshSleutelMaken, &QPushButton::clicked, this, [this] { Guarded([this] { SshSleutelMakenClick(); }); });
  FSftpTransport.OnConnected = [this] { FTPConnected(); };
  FSftpTransport.OnDisconnected = [this] { FTPDisconnected(); };
  FSftpTransport.OnWorkBegin = [this](std::int64_t) { FTPWorkBegin(); };
  FSftpTransport.OnWork = [this](std::int64_t done) { FTPWork(done); };
  FSftpTransport.OnWorkEnd = [this] { FTPWorkEnd(); };
}

void THoofdscherm::DisconnectSftpEvents() {
  FSftpTransport.OnConnected = nullptr;
  FSftpTransport.OnDisconnected = nullptr;
  FSftpTransport.OnWorkBegin = nullptr;
  FSftpTransport.OnWork = nullptr;
  FSftpTransport.OnWorkEnd = nullptr;
  FSftpTransport.Close();
}

bool THoofdscherm::SftpChosen() const { return DataCenterProtocol->currentIndex() == kProtocolSftp; }

void THoofdscherm::ToonProtocol() {
  const bool sftp = SftpChosen();
  DataCenterTLS->setEnabled(!sftp);
  DataCenterVingerafdruk->setEnabled(!sftp);
  PASSIVE->setEnabled(!sftp);
  DataCenterHostsleutel->setEnabled(sftp);
  DataCenterSshSleutel->setEnabled(sftp);
  SshSleutelMaken->setEnabled(sftp);
  DataCenterSshSleutel->setText(QString::fromStdString(SavedSshPublicKey(SshKeyPath())));
}

std::string THoofdscherm::SshKeyPath() { return ExecutableFolder() + "RidolaBackup_ed25519"; }

void THoofdscherm::ApplySftpSettings() {
  TNetSftpOptions& o = FSftpTransport.Options;
  const THostPort address = DatacenterAdres();
  o.Host = address.host;
  o.Port = address.port;
  o.Username = DataCenterInlognaam->text().toStdString();
  o.Password = DataCenterPaswoord->text().toStdString();
  // The program's own key when it has one; the password after a refused key.
  std::error_code ec;
  o.PrivateKeyFile = std::filesystem::exists(SshKeyPath(), ec) ? SshKeyPath() : "";
  o.PinnedFingerprint = DataCenterHostsleutel->text().trimmed().toStdString();
  // Nothing of the user goes to a host key the operator has not taken over.
  o.RequirePin = true;
  o.ConnectTimeout = 30000;
  // The datacenter's read time-out, the FTP client's as well.
  o.ReadTimeout = FTP.ReadTimeout() > 0 ? FTP.ReadTimeout() : 60000;
}

void THoofdscherm::SshSleutelMakenClick() {
  const std::string path = SshKeyPath();
  std::error_code ec;
  if (std::filesystem::exists(path, ec) &&
      AskYesNo(kSshSleutelMaken,
               "Er is al een SSH-sleutel. Een nieuwe sleutel vervangt haar: het datacenter laat dan alleen de nieuwe "
               "publieke sleutel toe. Doorgaan?") != QMessageBox::Yes)
    return;
  SaveSshKeyPair(NewSshKeyPair("kovat-ridola-backup"), path);
  ToonProtocol();
  TellOk(kSshSleutelMaken,
         "Zet deze publieke sleutel in authorized_keys van de gebruiker op het datacenter:\n\n" +
             DataCenterSshSleutel->text().toStdString(),
         QMessageBox::Information, true);
}

}  // namespace ridola
