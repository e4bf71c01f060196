#include "app/logic/ftp_transport.h"

#include <algorithm>

#include "net/net_exceptions.h"

namespace ridola {
namespace {

THashAlgorithm AlgorithmOf(TNetFTPHashCommand command) {
  switch (command) {
    case TNetFTPHashCommand::HashSha256: return THashAlgorithm::kSha256;
    case TNetFTPHashCommand::HashSha1:
    case TNetFTPHashCommand::XSha1: return THashAlgorithm::kSha1;
    case TNetFTPHashCommand::XMd5: return THashAlgorithm::kMd5;
    case TNetFTPHashCommand::XCrc: return THashAlgorithm::kCrc32;
  }
  return THashAlgorithm::kSha1;
}

const char* CommandName(TNetFTPHashCommand command) {
  switch (command) {
    case TNetFTPHashCommand::HashSha256:
    case TNetFTPHashCommand::HashSha1: return "HASH";
    case TNetFTPHashCommand::XSha1: return "XSHA1";
    case TNetFTPHashCommand::XMd5: return "XMD5";
    case TNetFTPHashCommand::XCrc: return "XCRC";
  }
  return "";
}

TServerHash HashOf(TNetFTPHashCommand command) { return {CommandName(command), AlgorithmOf(command)}; }

TNetFTPHashCommand CommandOf(const TServerHash& how) {
  for (TNetFTPHashCommand command : {TNetFTPHashCommand::HashSha256, TNetFTPHashCommand::HashSha1,
                                     TNetFTPHashCommand::XSha1, TNetFTPHashCommand::XMd5, TNetFTPHashCommand::XCrc}) {
    if (how.name == CommandName(command) && how.algorithm == AlgorithmOf(command)) return command;
  }
  return TNetFTPHashCommand::XSha1;
}

// What the server needs to hash a file: a minute, and a second per 10 MiB.
int32_t HashReplyTimeout(int64_t size) {
  return static_cast<int32_t>(std::min<int64_t>(60000 + size / (10 << 20) * 1000, INT32_MAX));
}

}  // namespace

void TFtpTransport::Connect() {
  CloseQuietly(ftp_);
  ftp_.OpenConnection();
}

std::int64_t TFtpTransport::Size(const std::string& name) {
  ftp_.SetTransferType(ftBinary);
  return RemoteFileSize(ftp_, name);
}

void TFtpTransport::Upload(TNetStream& source, const std::string& name, std::int64_t offset) {
  ftp_.SetTransferType(ftBinary);
  if (offset <= 0) {
    restForStor_ = true;
    ftp_.UploadStream(source, name, false);
    return;
  }
  // A refused transfer command took nothing from the stream; a transfer
  // that failed after it was accepted did.
  if (restForStor_) {
    source.SetPosition(offset);
    try {
      ftp_.UploadStreamFrom(source, name, offset);
      return;
    } catch (const ENetReplyRFCError&) {
      if (source.Position() != offset) throw;
      restForStor_ = false;
    }
  }
  source.SetPosition(offset);
  try {
    ftp_.UploadStream(source, name, true);
  } catch (const ENetReplyRFCError& refused) {
    if (source.Position() != offset) throw;
    throw ERestartRefused(refused.what());
  }
}

void TFtpTransport::Download(const std::string& name, TNetStream& sink) {
  ftp_.SetTransferType(ftBinary);
  ftp_.DownloadStream(name, sink, false);
}

void TFtpTransport::DownloadFile(const std::string& name, const std::string& localPath) {
  ftp_.SetTransferType(ftBinary);
  ftp_.DownloadFile(name, localPath, true, true);
}

THashPlan TFtpTransport::HashPlan() {
  THashPlan plan;
  const std::vector<TNetFTPHashCommand> listed = ftp_.ListedHashCommands();
  if (!listed.empty()) {
    plan.server = {HashOf(listed.front())};
    plan.readBack = AlgorithmOf(listed.front());
  } else {
    plan.server = {HashOf(TNetFTPHashCommand::XSha1), HashOf(TNetFTPHashCommand::XCrc)};
    plan.readBack = THashAlgorithm::kSha1;
  }
  return plan;
}

std::optional<std::string> TFtpTransport::ServerHash(const TServerHash& how, const std::string& name,
                                                     std::int64_t size) {
  try {
    return ftp_.RemoteHash(CommandOf(how), name, HashReplyTimeout(size));
  } catch (const ENetReplyRFCError&) {
    return std::nullopt;  // unknown command, or the server will not hash this file
  } catch (const ENetFTPInvalidHashReply&) {
    return std::nullopt;
  }
}

bool TFtpTransport::Refused(const std::exception& error) const {
  return dynamic_cast<const ENetReplyRFCError*>(&error) != nullptr;
}

}  // namespace ridola
