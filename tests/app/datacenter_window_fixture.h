#pragma once
// The real window with a SQL Server stand-in, aiosmtpd and a pyftpdlib of its
// own, its datacenter settings pointed at the FTP server.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backup_window_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/ftp_peer.h"

namespace ridola {

// Points the window's datacenter at the FTP peer's account, passive, on
// 127.0.0.1:`port` (the peer's own, or a proxy's in front of it).
inline void DatacenterAt(THoofdscherm& w, std::uint16_t port) {
  w.DataCenterFTP->setText(QString::fromStdString("127.0.0.1:" + std::to_string(port)));
  w.DataCenterInlognaam->setText(test::FtpPeer::User());
  w.DataCenterPaswoord->setText(test::FtpPeer::Password());
  w.FTPDir->setText("/");
  w.PASSIVE->setChecked(true);
  // The backup goes as it is; the sealed copy's tests choose their own.
  w.Compressie->setCurrentIndex(0);
}

class DatacenterWindowTest : public BackupWindowTest {
 protected:
  void StartFtp(test::FtpPeerOptions options = {}) {
    ftp = std::make_unique<test::FtpPeer>(options);
    THoofdscherm& w = *window;
    DatacenterAt(w, ftp->Port());
    // A server without a certificate speaks plain text only.
    w.DataCenterTLS->setCurrentIndex(options.certificate.empty() ? 0 : 2);
    w.FTP.SetReadTimeout(5000);
  }
  std::string RestoreFolder() const { return folder.Path() + "Restore/"; }
  // Lines without their stamp, oldest first.
  std::vector<std::string> Chronological() const {
    std::vector<std::string> lines = Unstamped(window->LogboekLines());
    return {lines.rbegin(), lines.rend()};
  }
  std::vector<std::string> RestoreList() const {
    std::vector<std::string> names;
    for (int i = 0; i < window->SQLBestandenFTP->count(); ++i)
      names.push_back(window->SQLBestandenFTP->item(i)->text().toStdString());
    return names;
  }
  void Select(const std::string& name) {
    const auto found = window->SQLBestandenFTP->findItems(QString::fromStdString(name), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << name;
    window->SQLBestandenFTP->setCurrentItem(found.front());
  }
  // A backup file of the given bytes, as a finished backup run leaves it.
  std::string PlaceBackup(const std::string& bytes) {
    THoofdscherm& w = *window;
    w.FBackupBestand = ExpectedFile();
    w.FBackupLocatie = ExportFolder();
    w.FBackup = {.folder = ExportFolder(), .name = ExpectedFile(), .database = "Suite", .verified = true};
    test::WriteAll(ExpectedPath(), bytes);
    w.BestandControler->SetEnabled(true);
    return ExpectedPath();
  }

  std::unique_ptr<test::FtpPeer> ftp;
};

}  // namespace ridola
