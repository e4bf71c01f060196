#include "app/logic/sftp_transport.h"

#include "app/logic/restore_download.h"

namespace ridola {

void TSftpTransport::Connect() {
  Close();
  client_.Connect(Options);
  if (OnConnected) OnConnected();
}

void TSftpTransport::Close() {
  const bool was = client_.Connected();
  client_.Disconnect();
  if (was && OnDisconnected) OnDisconnected();
}

std::string TSftpTransport::PathOf(const std::string& name) const {
  if (folder_.empty() || folder_ == ".") return name;
  return folder_.back() == '/' ? folder_ + name : folder_ + "/" + name;
}

std::vector<TRemoteEntry> TSftpTransport::List() {
  std::vector<TRemoteEntry> entries;
  client_.ListEach(folder_.empty() ? "." : folder_, [&entries](TNetSftpEntry& entry) {
    if (!IsPlainFileName(entry.Name)) return;
    TRemoteEntry& kept = entries.emplace_back();
    kept.name = std::move(entry.Name);
    kept.sizeKnown = entry.Size >= 0;
    kept.size = kept.sizeKnown ? entry.Size : 0;
    kept.modified = entry.Modified;
    switch (entry.Type) {
      case TNetSftpEntry::Kind::File: kept.kind = TRemoteEntry::Kind::File; break;
      case TNetSftpEntry::Kind::Folder: kept.kind = TRemoteEntry::Kind::Folder; break;
      case TNetSftpEntry::Kind::Link: kept.kind = TRemoteEntry::Kind::Link; break;
      case TNetSftpEntry::Kind::Other: kept.kind = TRemoteEntry::Kind::Other; break;
    }
  });
  return entries;
}

TNetSftpProgress TSftpTransport::Progress() {
  if (!OnWork) return {};
  return [this](std::int64_t done, std::int64_t) { OnWork(done); };
}

template <class Work>
void TSftpTransport::Transfer(std::int64_t total, Work&& work) {
  if (OnWorkBegin) OnWorkBegin(total);
  work();
  if (OnWorkEnd) OnWorkEnd();
}

void TSftpTransport::Upload(TNetStream& source, const std::string& name, std::int64_t offset) {
  Transfer(source.Size(), [&] { client_.UploadStream(source, PathOf(name), offset, Progress()); });
}

void TSftpTransport::Download(const std::string& name, TNetStream& sink) {
  Transfer(-1, [&] { client_.DownloadStream(PathOf(name), sink, Progress()); });
}

void TSftpTransport::DownloadFile(const std::string& name, const std::string& localPath) {
  Transfer(-1, [&] { client_.Download(PathOf(name), localPath, 0, Progress()); });
}

bool TSftpTransport::Refused(const std::exception& error) const {
  const auto* sftp = dynamic_cast<const ENetSftpError*>(&error);
  return sftp != nullptr && sftp->Status() != 0 && client_.Connected();
}

}  // namespace ridola
