// FTP transfers over data connections: passive and active set-up, the
// command order, the replies before and after the data, and local files.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "common/date_time.h"
#include "common/text.h"
#include "common/text_encoding.h"
#include "net/ftp_client.h"
#include "net/net_exceptions.h"

namespace ridola {
namespace {

// Data connections move bulk bytes: fewer, larger calls (see PrepareDataChannel).
constexpr int32_t kDataSendChunk = 131072;
constexpr int32_t kDataRecvChunk = 131072;

// A number of a PASV reply: the whole (trimmed) text must be a 32-bit
// number. Wider values are refused too, so a port computed from them can
// never overflow.
int64_t PassiveReplyNumber(const std::string& text) {
  const auto value = ParseDecimal(Trim(text), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  if (!value) throw ENetConvertError("'" + text + "' is not a valid integer value");
  return *value;
}

// A listing is held in memory until it is decoded: a server that never ends
// one must not be able to take all of it.
class TListingStream : public TNetMemoryStream {
 public:
  void Write(const void* buffer, int64_t count) override {
    if (count > TNetFTP::kMaxListingBytes - Position()) {
      throw ENetFTPListingTooLarge("Directory listing too large.");
    }
    TNetMemoryStream::Write(buffer, count);
  }
};

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A listing's text, or one line of it, that has bytes of 0x80 and up, as
// UTF-8: as it is when it is valid UTF-8 already, else decoded from the
// connection's encoding.
std::string DecodeListingText(std::string text, TNetTextEncoding encoding) {
  if (encoding == encUTF8) {
    if (IsValidUtf8(text)) return text;
    return DecodeNetText(text, encUTF8);
  }
  return encoding == enc8Bit ? Windows1252ToUtf8(text) : DecodeNetText(text, encoding);
}

}  // namespace

int32_t TNetFTP::DataTimeout() const {
  // A data connection that stops sending must not be waited on forever: without
  // a transfer time-out of its own it gets the control connection's.
  if (TransferTimeout > 0) return TransferTimeout;
  const int32_t control = ReadTimeout();
  return control > 0 ? control : 60000;
}

bool TNetFTP::RestartSupported() {
  if (!restartProbed_) {
    restartProbed_ = true;
    restartSupported_ = SendCommand("REST 1", kAnyReply, enc7Bit) == 350;
    SendCommand("REST 0", kAnyReply, enc7Bit);
  }
  return restartSupported_;
}

int64_t TNetFTP::Size(const std::string& remoteName) {
  if (!FeatureListed("SIZE")) return -1;
  SendCommand("SIZE " + remoteName, 213, encDefault);
  const std::string text = LastReply().Text.empty() ? std::string() : Trim(LastReply().Text[0]);
  int64_t size = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
  if (text.empty() || text[0] == '-' || error != std::errc() || end != text.data() + text.size()) {
    throw ENetFTPInvalidSizeReply("Server sent an invalid file size (" + text + ")");
  }
  return size;
}

void TNetFTP::PrepareDataChannel(TNetTCPConnection& channel, bool passive) {
  std::unique_ptr<TNetIOHandlerStack> handler;
  if (dataProtected_) {
    auto tls = std::make_unique<TNetIOHandlerTLS>();
    tls->TLSOptions = TLSOptions;
    handler = std::move(tls);
  } else {
    handler = std::make_unique<TNetIOHandlerStack>();
  }
  if (passive) handler->SetConnectTimeout(ConnectTimeout());
  handler->IPVersion = IPVersion;
  // Larger pieces than the control connection's: both ends pay per call, and
  // with 32 KiB pieces a loopback upload ran at about 0.8 of curl's speed.
  handler->SetSendBufferSize(kDataSendChunk);
  handler->SetRecvBufferSize(kDataRecvChunk);
  handler->SetReadTimeout(DataTimeout());
  handler->SetAllowLargeStreams(true);
  // Bulk data: 32 KiB writes are below the loopback segment size, and Nagle
  // would hold each one back until the previous was acknowledged.
  handler->UseNagle = false;
  channel.SetIOHandler(std::move(handler));
  if (auto* client = dynamic_cast<TNetTCPClientCustom*>(&channel)) {
    client->UseNagle = false;
    client->IPVersion = IPVersion;
    client->SetReadTimeout(DataTimeout());
    if (passive) client->SetConnectTimeout(ConnectTimeout());
  }
  channel.SetWorkReceiver(this);
}

bool TNetFTP::RequestExtendedPassivePort(std::string& ip, uint16_t& port) {
  if (SendCommand("EPSV", kAnyReply, enc7Bit) != 229) {
    usingExtendedPorts_ = false;  // PASV for the rest of the connection
    return false;
  }
  std::string text = LastReply().Text.empty() ? std::string() : LastReply().Text[0];
  const std::size_t open = text.find('('), close = text.find(')', open == std::string::npos ? 0 : open);
  text = open != std::string::npos && close != std::string::npos ? text.substr(open + 1, close - open - 1) : "";
  std::vector<std::string> fields;
  if (!text.empty()) {
    const char delimiter = text[0];
    std::size_t start = 0;
    for (;;) {
      const std::size_t at = text.find(delimiter, start);
      fields.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
      if (at == std::string::npos) break;
      start = at + 1;
    }
  }
  while (fields.size() < 4) fields.emplace_back();
  ip = fields[2].empty() ? Dialog().PeerIP() : fields[2];
  const std::string& portText = fields[3];
  bool valid = !portText.empty() && portText.size() <= 5;
  for (char c : portText) valid = valid && c >= '0' && c <= '9';
  const long value = valid ? std::stol(portText) : 0;
  if (value < 1 || value > 65535) {
    throw ENetFTPServerSentInvalidPort("Server sent invalid port number (" + portText + ")");
  }
  port = static_cast<uint16_t>(value);
  return true;
}

void TNetFTP::RequestPassivePort(std::string& ip, uint16_t& port) {
  if (usingExtendedPorts_ && RequestExtendedPassivePort(ip, port)) return;
  SendCommand("PASV", 227, enc7Bit);
  std::string text = LastReply().Text.empty() ? std::string() : Trim(LastReply().Text[0]);
  const std::size_t open = text.find('('), close = text.find(')');
  if (open != std::string::npos && close != std::string::npos) {
    text = open < close ? text.substr(open + 1, close - open - 1) : std::string();
  } else {
    const std::size_t space = text.find_last_of(' ');
    if (space != std::string::npos) text = text.substr(space + 1);
  }
  std::vector<std::string> fields = Split(text, ',');
  while (fields.size() < 6) fields.emplace_back();
  ip.clear();
  for (int i = 0; i < 4; ++i) ip += (i ? "." : "") + Trim(fields[i]);
  const int64_t high = PassiveReplyNumber(fields[4]), low = PassiveReplyNumber(fields[5]);
  port = static_cast<uint16_t>(high * 256 + (low & 255));
}

void TNetFTP::AnnouncePort(const std::string& ip, uint16_t port) {
  if (usingExtendedPorts_) {
    const std::string family = IPVersion == Net_IPv6 ? "2" : "1";
    const std::string address = ExternalIP.empty() ? ip : ExternalIP;
    if (SendCommand("EPRT |" + family + "|" + address + "|" + std::to_string(port) + "|", kAnyReply, enc7Bit) == 200) {
      return;
    }
    usingExtendedPorts_ = false;  // PORT for the rest of the connection
  }
  std::string address = ExternalIP.empty() ? ip : ExternalIP;
  for (char& c : address) {
    if (c == '.') c = ',';
  }
  SendCommand("PORT " + address + "," + std::to_string(port / 256) + "," + std::to_string(port % 256), 200, enc7Bit);
}

TNetTCPClient& TNetFTP::OpenPassiveChannel(const std::string& command, bool commandBeforeConnect) {
  if (FeatureListed("PRET")) SendCommand("PRET " + command, kAnyReply, enc7Bit);
  std::string ip;
  uint16_t port = 0;
  RequestPassivePort(ip, port);
  // Uploads announce the command before the data connection exists.
  if (commandBeforeConnect) SendLine(command, encDefault);
  auto channel = std::make_unique<TNetTCPClient>();
  PrepareDataChannel(*channel, true);
  channel->SetHost(PassiveUseControlHost ? Dialog().PeerIP() : ip);
  channel->SetPort(port);
  TNetTCPClient& client = *channel;
  dataChannel_ = std::move(channel);
  if (OnDataChannelCreate) OnDataChannelCreate(this, dataChannel_.get());
  try {
    client.OpenConnection();
  } catch (...) {
    if (commandBeforeConnect) ReadReplyOfUnconnectedTransfer();
    throw;
  }
  return client;
}

void TNetFTP::ReadReplyOfUnconnectedTransfer() {
  int16_t code = 0;
  try {
    code = ReadReply(kAnyReply, enc7Bit);
    // Accepted before the connect failed: the server gives up waiting for the
    // data connection and says so.
    if (code < 200) code = ReadReply(kAnyReply, enc7Bit);
  } catch (...) {
    return;  // no reply within the time-out: the connect's own failure stands
  }
  if (code >= 400) FailWithLastReply();
}

TNetSimpleServer& TNetFTP::BeginActiveChannel() {
  auto server = std::make_unique<TNetSimpleServer>();
  PrepareDataChannel(*server, false);
  server->BoundIP = Dialog().LocalIP();
  server->BoundPort = DataPort;
  server->BoundPortMin = DataPortMin;
  server->BoundPortMax = DataPortMax;
  server->IPVersion = IPVersion;
  TNetSimpleServer& ref = *server;
  dataChannel_ = std::move(server);
  if (OnDataChannelCreate) OnDataChannelCreate(this, dataChannel_.get());
  ref.BeginListen();
  AnnouncePort(ref.ListeningIP(), ref.ListeningPort());
  return ref;
}

void TNetFTP::AcceptActiveChannel() {
  auto& server = static_cast<TNetSimpleServer&>(*dataChannel_);
  if (!server.Listen(ListenTimeout)) throw ENetAcceptTimeout("Accept timed out.");
}

void TNetFTP::SecureDataChannel(TNetTCPConnection& channel) {
  if (!dataProtected_) return;
  auto* tls = dynamic_cast<TNetIOHandlerTLS*>(channel.IOHandler());
  if (!tls) throw ENetTLSIOHandlerRequired();
  // The certificate must be made out to the server's name, not to the
  // address its PASV reply gave.
  tls->StartTLS(ResumeDataSessions ? TLSHandler() : nullptr, Host());
}

void TNetFTP::ReceiveData(const std::string& command, TNetStream& stream, bool resume) {
  AbortRequested = false;
  ReportStatus(ftpTransfer, "Starting FTP transfer");
  try {
    if (Passive) {
      TNetTCPClient& client = OpenPassiveChannel(command, false);
      if (resume) SendCommand("REST " + std::to_string(stream.Position()), 350, enc7Bit);
      SendLine(command, encDefault);
      if (ReadReply(TNetReplyCodes{125, 150, 154, 450}, enc7Bit) != 450) {
        SecureDataChannel(client);
        client.IOHandler()->ReadStreamData(stream, TNetIOHandler::kUnknownLength, TNetReadEnd::PeerClose);
      }
      client.CloseConnection();
    } else {
      TNetSimpleServer& server = BeginActiveChannel();
      if (resume) SendCommand("REST " + std::to_string(stream.Position()), 350, enc7Bit);
      SendCommand(command, TNetReplyCodes{125, 150, 154}, encDefault);
      AcceptActiveChannel();
      SecureDataChannel(server);
      server.IOHandler()->ReadStreamData(stream, TNetIOHandler::kUnknownLength, TNetReadEnd::PeerClose);
      server.CloseConnection();
    }
  } catch (...) {
    AbandonDataTransfer();
    RaiseServerRefusal();
    throw;
  }
  FinishDataTransfer();
}

void TNetFTP::SendData(const std::string& command, TNetStream& stream, bool fromStart) {
  AbortRequested = false;
  ReportStatus(ftpTransfer, "Starting FTP transfer");
  auto writeStream = [&](TNetTCPConnection& channel) {
    try {
      channel.IOHandler()->WriteFromStream(stream,
                                           fromStart ? TNetIOHandler::kWholeStream : TNetIOHandler::kRestOfStream);
    } catch (const ENetSocketError& e) {
      if (e.LastError() != socket_error::kNotASocket) throw;
    }
  };
  try {
    try {
      if (Passive) {
        TNetTCPClient& client = OpenPassiveChannel(command, true);
        ReadReply(TNetReplyCodes{110, 125, 150}, enc7Bit);
        SecureDataChannel(client);
        writeStream(client);
        client.CloseConnection();
      } else {
        TNetSimpleServer& server = BeginActiveChannel();
        SendCommand(command, TNetReplyCodes{125, 150}, encDefault);
        AcceptActiveChannel();
        SecureDataChannel(server);
        writeStream(server);
        server.CloseConnection();
      }
    } catch (const ENetConnClosedGracefully&) {
      // The server closed the data connection early: its final reply decides.
      if (dataChannel_ && dataChannel_->IOHandler()) dataChannel_->IOHandler()->CloseTransport();
    }
  } catch (const ENetReplyRFCError&) {
    // The server's refusal has been read: there is no other reply to wait for.
    AbandonDataTransfer();
    throw;
  } catch (...) {
    AbandonDataTransfer();
    RaiseServerRefusal();
    throw;
  }
  FinishDataTransfer();
}

void TNetFTP::AbandonDataTransfer() {
  // A failed transfer: release the data connection and report the abort. The
  // final reply is not waited for, so a stalled server costs one time-out only.
  if (dataChannel_) {
    if (OnDataChannelDestroy) OnDataChannelDestroy(this, dataChannel_.get());
    dataChannel_.reset();
  }
  ReportStatus(ftpAborted, "Transfer aborted");
}

void TNetFTP::RaiseServerRefusal() {
  // Bounded: a server that failed without a word costs at most this wait.
  constexpr int32_t kRefusalWaitMs = 1000;
  if (!dataProtected_ || !Dialog().SocketOpen()) return;
  int16_t code = 0;
  try {
    if (!Dialog().ReplyArrives(kRefusalWaitMs)) return;
    code = ReadReply(kAnyReply, enc7Bit);
  } catch (...) {
    return;  // no reply to be had: the transfer's own failure stands
  }
  if (code >= 400) FailWithLastReply();
}

void TNetFTP::FinishDataTransfer() {
  if (dataChannel_) {
    if (OnDataChannelDestroy) OnDataChannelDestroy(this, dataChannel_.get());
    dataChannel_.reset();
  }
  if (LastReply().CodeValue() < 300) {
    ReportStatus(ftpReady, "Transfer complete");
    ReadReply(TNetReplyCodes{226, 225, 250}, enc7Bit);
  } else {
    ReportStatus(ftpAborted, "Transfer aborted");
  }
}

void TNetFTP::UploadFile(const std::string& localPath, const std::string& remoteName, bool append) {
  const std::string remote = remoteName.empty() ? FileNameOf(localPath) : remoteName;
  TNetFileStream stream(localPath, TFileOpenMode::ReadOnly);
  UploadStream(stream, remote, append);
}

void TNetFTP::UploadStream(TNetStream& stream, const std::string& remoteName, bool append) {
  if (remoteName.empty()) {
    throw ENetFTPUploadFileNameCanNotBeEmpty("The destination filename can not be empty");
  }
  SendData((append ? "APPE " : "STOR ") + remoteName, stream, !append);
  if (OnAfterPut) OnAfterPut(this);
}

void TNetFTP::UploadStreamFrom(TNetStream& stream, const std::string& remoteName, int64_t offset) {
  if (offset <= 0) {
    UploadStream(stream, remoteName, false);
    return;
  }
  if (remoteName.empty()) {
    throw ENetFTPUploadFileNameCanNotBeEmpty("The destination filename can not be empty");
  }
  SendCommand("REST " + std::to_string(offset), 350, enc7Bit);
  stream.SetPosition(offset);
  SendData("STOR " + remoteName, stream, false);
  if (OnAfterPut) OnAfterPut(this);
}

void TNetFTP::DownloadFile(const std::string& remoteName, const std::string& localPath, bool canOverwrite,
                           bool resume) {
  resume = resume && RestartSupported();
  std::unique_ptr<TNetFileStream> stream;
  if (canOverwrite && !resume) {
    ::unlink(localPath.c_str());
    stream = std::make_unique<TNetFileStream>(localPath, TFileOpenMode::Create);
  } else if (resume && !canOverwrite) {
    stream = std::make_unique<TNetFileStream>(localPath, TFileOpenMode::Append);
  } else {
    if (FileExists(localPath)) throw ENetFTPFileAlreadyExists("Destination file already exists.");
    stream = std::make_unique<TNetFileStream>(localPath, TFileOpenMode::Create);
  }
  DownloadStream(remoteName, *stream, resume);
}

void TNetFTP::DownloadStream(const std::string& remoteName, TNetStream& stream, bool resume) {
  resume = resume && RestartSupported();
  ReceiveData("RETR " + remoteName, stream, resume);
  if (OnAfterGet) OnAfterGet(this, stream);
}

bool TNetFTP::ReceiveListing(const std::string& specifier, bool details, TNetStream& sink) {
  if (machineListingOK_) {
    ReceiveData("MLSD", sink, false);
    return false;
  }
  const TNetFTPTransferType remembered = transferType_;
  bool switched = false;
  if (transferType_ != ftASCII) {
    SetTransferType(ftASCII);
    switched = true;
  }
  std::string command = details ? "LIST" : "NLST";
  if (!specifier.empty()) command += " " + specifier;
  try {
    ReceiveData(Trim(command), sink, false);
  } catch (...) {
    if (switched) {
      try {
        SetTransferType(remembered);
      } catch (...) {
      }
    }
    throw;
  }
  return switched;
}

void TNetFTP::ListDirectory(std::vector<std::string>* destination, const std::string& specifier, bool details) {
  TListingStream bytes;
  const bool detailedBefore = listResult_.Detailed, mlsdBefore = listResult_.FromMLSD;
  const TNetFTPTransferType remembered = transferType_;
  const bool switched = ReceiveListing(specifier, details, bytes);
  listResult_.Detailed = machineListingOK_ || details;
  listResult_.FromMLSD = machineListingOK_;
  // A listing may be a hundred megabytes: it is taken over and decoded in
  // place when it is plain ASCII or valid UTF-8, not copied.
  std::string text = bytes.TakeBytes();
  // Where each line ends and the next starts; the lines are counted before
  // any is kept (decoding leaves the line ends where they are).
  auto nextLine = [&text](std::size_t start, std::size_t& end) {
    end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      end = text.size();
      return end;
    }
    return end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  };
  std::size_t count = 0;
  for (std::size_t start = 0, end = 0; start < text.size() && count <= kMaxListingLines; start = nextLine(start, end)) {
    ++count;
  }
  if (count > kMaxListingLines) {
    // As when the bytes ran over: the last listing stays as it was.
    listResult_.Detailed = detailedBefore;
    listResult_.FromMLSD = mlsdBefore;
    if (switched) {
      try {
        SetTransferType(remembered);
      } catch (...) {
      }
    }
    throw ENetFTPListingTooLarge("Directory listing too large.");
  }
  listingItems_.reset();
  listingFormat_.clear();
  const TNetTextEncoding encoding = Dialog().DefaultEncoding();
  const bool ascii = std::none_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
  if (encoding == encUTF8 && text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  if (!ascii) text = DecodeListingText(std::move(text), encoding);
  listResult_.Lines.clear();
  listResult_.Lines.shrink_to_fit();
  listResult_.Lines.reserve(count);
  for (std::size_t start = 0, end = 0, next = 0; start < text.size(); start = next) {
    next = nextLine(start, end);
    listResult_.Lines.push_back(text.substr(start, end - start));
  }
  if (destination) *destination = listResult_.Lines;
  if (OnRetrievedDir) OnRetrievedDir(this);
  if (switched) SetTransferType(remembered);
}

namespace {

// A listing as it arrives: split into lines (CR LF, LF or CR ends one),
// each decoded as ListDirectory decodes a whole listing and handed on at
// once, none kept. The limits are ListDirectory's.
class TListingLines : public TNetStream {
 public:
  TListingLines(TNetTextEncoding encoding, const std::function<void(std::string_view)>& each)
      : encoding_(encoding), each_(each) {}
  int64_t Read(void*, int64_t) override { return 0; }
  void Write(const void* buffer, int64_t count) override {
    if (count > TNetFTP::kMaxListingBytes - received_) throw ENetFTPListingTooLarge("Directory listing too large.");
    received_ += count;
    const char* at = static_cast<const char*>(buffer);
    const char* const end = at + count;
    nextLF_ = nullptr;
    // Whether the piece has no byte of 0x80 and up, tested once for the
    // piece: a test of every line on its own cost more than the split.
    const bool asciiPiece = IsAscii(at, end);
    if (afterCR_ && at < end) {
      if (*at == '\n') ++at;  // the LF of a CR LF split between two reads
      afterCR_ = false;
    }
    // Whole runs between line ends are appended at once: a listing is tens
    // of megabytes, and a byte at a time cost more than the parse.
    while (at < end) {
      const char* stop = LineEnd(at, end);
      const std::string_view run(at, static_cast<std::size_t>(stop - at));
      if (stop == end) {
        pending_.append(run);
        pendingAscii_ = pendingAscii_ && asciiPiece;
        break;
      }
      const bool cr = *stop == '\r';
      if (pending_.empty()) {
        Hand(run, asciiPiece);  // a line whole in this piece, handed on where it lies
      } else {
        pending_.append(run);
        Hand(pending_, pendingAscii_ && asciiPiece);
        pending_.clear();
        pendingAscii_ = true;
      }
      at = stop + 1;
      if (cr) {
        if (at == end) {
          afterCR_ = true;
        } else if (*at == '\n') {
          ++at;
        }
      }
    }
  }
  int64_t Position() const override { return received_; }
  void SetPosition(int64_t) override {}
  int64_t Size() const override { return received_; }
  void SetSize(int64_t) override {}
  // The last line, when the listing does not end with a line end.
  void Finish() {
    if (!pending_.empty()) Hand(pending_, pendingAscii_);
  }

 private:
  // The first CR or LF from `at`, or `end`: the LF by memchr, then a CR
  // before it in the short run up to there.
  const char* LineEnd(const char* at, const char* end) {
    if (nextLF_ == nullptr || nextLF_ < at) {
      const void* lf = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
      nextLF_ = lf ? static_cast<const char*>(lf) : end;
    }
    const void* cr = std::memchr(at, '\r', static_cast<std::size_t>(nextLF_ - at));
    return cr ? static_cast<const char*>(cr) : nextLF_;
  }

  // `ascii`: the line is known to have no byte of 0x80 and up.
  void Hand(std::string_view line, bool ascii) {
    if (++lines_ > TNetFTP::kMaxListingLines) throw ENetFTPListingTooLarge("Directory listing too large.");
    if (lines_ == 1 && encoding_ == encUTF8 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    // Only a line that needs decoding costs a string of its own.
    if (ascii || std::none_of(line.begin(), line.end(), [](char c) { return (c & 0x80) != 0; })) {
      each_(line);
      return;
    }
    each_(DecodeListingText(std::string(line), encoding_));
  }

  static bool IsAscii(const char* at, const char* end) {
    std::uint64_t high = 0;
    for (; end - at >= 8; at += 8) {
      std::uint64_t word;
      std::memcpy(&word, at, 8);
      high |= word;
    }
    for (; at < end; ++at) high |= static_cast<unsigned char>(*at);
    return (high & 0x8080808080808080ULL) == 0;
  }

  TNetTextEncoding encoding_;
  const std::function<void(std::string_view)>& each_;
  std::string pending_;
  bool pendingAscii_ = true;  // every piece of pending_ came from an ASCII piece
  bool afterCR_ = false;
  const char* nextLF_ = nullptr;  // in the piece being split; reset for each piece
  int64_t received_ = 0;
  std::size_t lines_ = 0;
};

}  // namespace

bool TNetFTP::ListDirectoryEach(const std::function<void(std::string_view line)>& each) {
  TListingLines lines(Dialog().DefaultEncoding(), each);
  const TNetFTPTransferType remembered = transferType_;
  const bool switched = ReceiveListing({}, true, lines);
  lines.Finish();
  if (switched) SetTransferType(remembered);
  return machineListingOK_;
}

TNetFTPListItems& TNetFTP::ListingItems() {
  if (!listingItems_) {
    listingItems_ = std::make_unique<TNetFTPListItems>();
    if (listResult_.Lines.empty()) {
      listingFormat_.clear();
    } else if (listResult_.FromMLSD) {
      listingFormat_ = "MLST";
      ParseMachineListing(listResult_.Lines, *listingItems_);
    } else {
      // A parse that raises leaves no half-built collection behind.
      auto items = std::move(listingItems_);
      TNetFTPRegParseList::Instance().DetectAndParse(listResult_.Lines, *items, listResult_.Detailed, systemType_,
                                                     listingFormat_);
      listingItems_ = std::move(items);
    }
  }
  return *listingItems_;
}

}  // namespace ridola
