#pragma once
// The datacenter over FTP (plain or with TLS): the transport interface on the
// program's FTP client, with the client's own commands and answers kept as
// they are, so the delivery says and sends exactly what it said and sent
// before there was a second protocol.
#include <cstdint>
#include <optional>
#include <string>

#include "app/logic/datacenter_transport.h"
#include "net/ftp_client.h"

namespace ridola {

class TFtpTransport : public IDatacenterTransport {
 public:
  // The client stays the caller's, with its settings and events.
  explicit TFtpTransport(TNetFTP& ftp) : ftp_(ftp) {}

  void Connect() override;
  bool Connected() const override { return ftp_.IsConnected(); }
  void Close() override { CloseQuietly(ftp_); }
  void Abandon() override { ftp_.ReleaseConnection(); }
  void ChangeFolder(const std::string& folder) override { ftp_.ChangeDirectory(folder); }
  std::vector<TRemoteEntry> List() override { return ListCurrentFolder(ftp_); }
  // SIZE, else a listing of the name (RemoteFileSize), in binary mode: some
  // servers refuse SIZE in ASCII mode. A missing file is a refusal (550).
  std::int64_t Size(const std::string& name) override;
  // STOR from the start; past it REST + STOR, or APPE of the rest where the
  // server refuses a restarted STOR (remembered until the next upload from
  // the start).
  void Upload(TNetStream& source, const std::string& name, std::int64_t offset) override;
  void Download(const std::string& name, TNetStream& sink) override;
  void DownloadFile(const std::string& name, const std::string& localPath) override;
  void Remove(const std::string& name) override { ftp_.Delete(name); }
  void Rename(const std::string& from, const std::string& to) override { ftp_.Rename(from, to); }
  // The strongest hash command FEAT lists; a server that lists none is tried
  // with XSHA1 and XCRC (cheap to compute alongside), and read back by SHA-1.
  THashPlan HashPlan() override;
  std::optional<std::string> ServerHash(const TServerHash& how, const std::string& name, std::int64_t size) override;
  // A reply that refuses (ENetReplyRFCError).
  bool Refused(const std::exception& error) const override;
  std::string Protection() const override { return ftp_.DataProtected() ? "TLS" : ""; }

 private:
  TNetFTP& ftp_;
  bool restForStor_ = true;  // REST + STOR continues a file on this server
};

}  // namespace ridola
