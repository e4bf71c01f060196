// The FTP and the SMTP client in one program, as the window holds them: both
// derive from the one TLS-option base, so each keeps its own ports, its own
// virtual calls and its own destructor.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "mail/smtp.h"
#include "net/ftp_client.h"
#include "tests/support/ftp_peer.h"
#include "tests/support/peer_process.h"
#include "tests/support/smtp_peer.h"

namespace ridola {
namespace {

TEST(FtpAndSmtpInOneProgram, UploadThenMailThroughTheSharedBase) {
  test::FtpPeer ftpPeer;
  test::SmtpPeer smtpPeer;
  const std::string folder = test::MakeTempFolder("ridola_both_");
  const std::string local = folder + "/RIDOLA_1_maandag.BAK";
  const std::string content(300000, 'b');
  std::ofstream(local, std::ios::binary) << content;

  // Held and released through the base, as a shared owner would.
  std::unique_ptr<TNetExplicitTLSClient> ftpBase = std::make_unique<TNetFTP>();
  std::unique_ptr<TNetExplicitTLSClient> smtpBase = std::make_unique<TNetSMTP>();
  auto& ftp = dynamic_cast<TNetFTP&>(*ftpBase);
  auto& smtp = dynamic_cast<TNetSMTP&>(*smtpBase);

  // Each protocol's own ports behind the one UseTLS setting.
  EXPECT_EQ(ftp.Port(), 21);
  EXPECT_EQ(smtp.Port(), 25);
  ftp.SetPort(990);
  ftpBase->SetUseTLS(utNoTLSSupport);
  EXPECT_EQ(ftp.Port(), 21);
  smtp.SetPort(465);
  smtpBase->SetUseTLS(utNoTLSSupport);
  EXPECT_EQ(smtp.Port(), 25);
  // A plain handler attached by the caller cannot carry TLS.
  TNetIOHandlerStack plainFtp, plainSmtp;
  ftpBase->SetIOHandler(&plainFtp);
  smtpBase->SetIOHandler(&plainSmtp);
  for (TNetExplicitTLSClient* client : {ftpBase.get(), smtpBase.get()}) {
    EXPECT_EQ(client->UseTLS(), utNoTLSSupport);
    EXPECT_THROW(client->SetUseTLS(utUseExplicitTLS), ENetTLSIOHandlerRequired);
    client->SetIOHandler(static_cast<TNetIOHandlerSocket*>(nullptr));
  }

  ftp.SetHost("127.0.0.1");
  ftp.SetPort(ftpPeer.Port());
  ftp.Username = test::FtpPeer::User();
  ftp.Password = test::FtpPeer::Password();
  ftp.Passive = true;
  ftp.SetReadTimeout(5000);
  ftp.OpenConnection();
  try {
    ftp.SetUseTLS(utNoTLSSupport);
    ADD_FAILURE() << "UseTLS changed on a connected client";
  } catch (const ENetTLSSetWhileConnected& e) {
    EXPECT_STREQ(e.what(), "This value can not be set while the client is connected.");
  }
  ftp.SetTransferType(ftBinary);
  ftp.UploadFile(local, "RIDOLA_1_maandag.BAK", false);
  EXPECT_TRUE(ftp.Capabilities.empty());  // FTP keeps its features apart

  smtp.SetHost("127.0.0.1");
  smtp.SetPort(smtpPeer.Port());
  smtp.SetReadTimeout(5000);
  TNetMessage m;
  m.From().Address = "backup@klant.nl";
  m.Recipients.Add().Address = "beheer@klant.nl";
  m.Subject = "FTP succesvol";
  m.Body = {"geleverd"};
  smtp.OpenConnection();
  EXPECT_FALSE(smtp.Capabilities.empty());  // from EHLO
  smtp.Send(m);
  smtpBase->CloseConnection();
  ftpBase->CloseConnection();
  EXPECT_FALSE(ftp.IsConnected());

  EXPECT_EQ(ftpPeer.ReadFile("RIDOLA_1_maandag.BAK"), content);
  ASSERT_TRUE(smtpPeer.WaitForMails(1));
  EXPECT_EQ(smtpPeer.Mails()[0].recipients, std::vector<std::string>{"beheer@klant.nl"});
  ftpBase.reset();
  smtpBase.reset();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace ridola
