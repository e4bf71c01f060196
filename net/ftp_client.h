#pragma once
// The FTP client: the control connection's session (login, features,
// directory change, transfer type, QUIT) and the transfers over data
// connections (passive and active), with the listing kept for parsing.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/explicit_tls_client.h"
#include "net/ftp_list.h"
#include "net/net_stream.h"
#include "net/simple_server.h"
#include "net/tcp_connection.h"

namespace ridola {

enum TNetFTPTransferType { ftASCII, ftBinary };

// The ways a server may hash a file it holds, strongest first: the HASH
// command with SHA-256 or SHA-1, and the older XSHA1, XMD5 and XCRC.
enum class TNetFTPHashCommand { HashSha256, HashSha1, XSha1, XMd5, XCrc };
// Hexadecimal digits of each command's value: 64, 40, 40, 32, 8.
std::size_t HashCommandDigits(TNetFTPHashCommand command);
enum TNetFtpProxyType {
  fpcmNone,
  fpcmUserSite,
  fpcmSite,
  fpcmOpen,
  fpcmUserPass,
  fpcmTransparent,
  fpcmHttpProxyWithFtp
};

struct TNetFtpProxySettings {
  TNetFtpProxyType ProxyType = fpcmNone;
  std::string Host;
  uint16_t Port = 0;
  std::string UserName, Password;
};

struct TNetFTPClientIdentifier {
  std::string ClientName, ClientVersion, PlatformDescription;
  // ClientName, then " " + ClientVersion when set, then " " + PlatformDescription
  // when both are set; empty without a name.
  std::string ClientID() const;
};

// The last listing as text lines, with how it was made.
struct TNetFTPListResult {
  std::vector<std::string> Lines;
  bool Detailed = false;
  bool FromMLSD = false;
};

class TNetFTP : public TNetExplicitTLSClient {
 public:
  using TBannerEvent = std::function<void(TNetComponent* ASender, const std::string& AMsg)>;
  using TNeedAccountEvent = std::function<void(TNetComponent* ASender, std::string& VAcct)>;
  using TDataChannelEvent = std::function<void(TNetComponent* ASender, TNetTCPConnection* ADataChannel)>;
  using TStreamEvent = std::function<void(TNetComponent* ASender, TNetStream& AStream)>;

  TNetFTP();
  ~TNetFTP() override;

  // Settings.
  std::string Username, Password, Account;
  bool AutoLogin = true;
  bool Passive = false;
  int32_t TransferTimeout = 0;  // 0: the control connection's ReadTimeout bounds data waits
  int32_t ListenTimeout = 10000;
  bool UseMLIS = true;
  bool UseExtensionDataPort = false;  // EPSV/EPRT when the server lists both
  bool TryNATFastTrack = false;
  bool PassiveUseControlHost = false;
  uint16_t DataPort = 0, DataPortMin = 0, DataPortMax = 0;
  std::string ExternalIP;
  TNetFtpProxySettings ProxySettings;
  TNetFTPClientIdentifier ClientInfo;
  TNetFTPTransferType TransferType() const { return transferType_; }
  void SetTransferType(TNetFTPTransferType value);

  // Events.
  TBannerEvent OnBannerBeforeLogin, OnBannerAfterLogin, OnBannerWarning;
  TNotifyEvent OnAfterClientLogin;
  TNeedAccountEvent OnNeedAccount;
  TDataChannelEvent OnDataChannelCreate, OnDataChannelDestroy;
  TStreamEvent OnAfterGet;
  TNotifyEvent OnAfterPut, OnRetrievedDir;

  // Session. Every command goes through the control connection's dialog;
  // besides the errors named, each raises the connection's socket, read
  // and write time-out errors.
  //
  // Connects and reads the greeting (a 1xx first reply goes to
  // OnBannerWarning and the next one is read; 220 expected), then AUTH TLS
  // as UseTLS says, with AutoLogin SignOn, then SYST, SITE ZONE where the
  // server has it, and TYPE; without AutoLogin FEAT. Raises
  // ENetAlreadyConnected when connected, ENetReplyRFCError for a refused
  // greeting or login, ENetTLSNotAvailable and ENetTLSError. A failure
  // closes the connection, with QUIT once greeted.
  void OpenConnection() override;
  // Sends QUIT and reads its reply only when it is there within 10 ms (a
  // server may close without one); raises only the write errors of a
  // connection still open.
  void NotifyPeerBeforeClose() override;
  // USER (230, 232 or 331 expected), PASS with the password or the one-time
  // password its challenge asks for (230 or 332), ACCT when the server asks
  // for an account (202, 230 or 500); then PBSZ 0 and PROT P on a TLS
  // connection, FEAT and TYPE. Raises ENetReplyRFCError for a refusal (and
  // for 332 without an account), ENetOTPUnknownMethod or
  // ENetOTPInvalidChallenge for a challenge it cannot answer, and
  // ENetTLSNotAvailable when TLS is required and PROT P is refused.
  void SignOn();
  // FEAT (211 or 221 lists the features; any other answer lists none), CLNT
  // with ClientInfo when listed, OPTS UTF8 ON (or OPTS UTF-8 NLST) when UTF8
  // is listed, switching the dialog to UTF-8 on 200. Refusals are answers:
  // raises the connection's errors only.
  void RequestFeatures();
  bool FeatureListed(const std::string& name) const;
  void FeatureArguments(const std::string& name, std::vector<std::string>& list) const;
  // TYPE A or TYPE I by the transfer type; 200 expected, else
  // ENetReplyRFCError.
  void ApplyTransferType();
  // CWD path; 200 or 250 expected, else ENetReplyRFCError.
  void ChangeDirectory(const std::string& path);
  bool ZoneQuerySupported();
  // RNFR then RNTO (350, then 250 expected); names are written like the
  // transfer commands'. Raises ENetReplyRFCError for a refusal of either.
  void Rename(const std::string& fromName, const std::string& toName);
  // DELE (250 expected), else ENetReplyRFCError.
  void Delete(const std::string& remoteName);

  bool AutoRequestFeatures() const { return true; }
  const std::vector<std::string>& FeatureLines() const { return featureLines_; }
  const std::string& SystemType() const { return systemType_; }
  TNetReply& LoginReply() { return *loginReply_; }
  bool MachineListingOK() const { return machineListingOK_; }
  bool UsingExtendedPorts() const { return usingExtendedPorts_; }
  const std::vector<std::string>& LanguageList() const { return languageList_; }
  bool ServerTimeOffsetAvailable() const { return timeOffsetAvailable_; }
  int32_t ServerTimeOffsetMinutes() const { return timeOffsetMinutes_; }

  // Transfers. Each opens a data connection: passive with PRET (when
  // listed) and EPSV or PASV, active with EPRT or PORT (200 expected); the
  // transfer command, its data, and its final reply (226, 225 or 250).
  // Besides the errors named, each raises ENetReplyRFCError for a refused
  // command or final reply, ENetFTPServerSentInvalidPort, ENetAcceptTimeout
  // (active), ENetTLSError (protected data), and the socket and time-out
  // errors of either connection.
  //
  // STOR (APPE with `append`; 110, 125 or 150 expected) and the file's
  // bytes; the remote name defaults to the local file's. Raises
  // EFileStreamError when the file cannot be read.
  void UploadFile(const std::string& localPath, const std::string& remoteName = {}, bool append = false);
  // The same from the stream: the whole stream, or with `append` from its
  // position. Raises ENetFTPUploadFileNameCanNotBeEmpty for an empty name.
  void UploadStream(TNetStream& stream, const std::string& remoteName, bool append = false);
  // Continues an upload: "REST " + offset (350 expected) then STOR, sending
  // the stream from offset to its end; offset 0 is a plain STOR. A server
  // that refuses the restart raises ENetReplyRFCError with its reply.
  void UploadStreamFrom(TNetStream& stream, const std::string& remoteName, int64_t offset);
  // RETR (125, 150 or 154 expected; 450 ends it without data) into the
  // local file, with `resume` after REST and the local size (350) when the
  // server restarts. Raises ENetFTPFileAlreadyExists for an existing file
  // it may neither overwrite nor resume, EFileStreamError when the file
  // cannot be written.
  void DownloadFile(const std::string& remoteName, const std::string& localPath, bool canOverwrite = false,
                    bool resume = false);
  // The same into the stream, from its position.
  void DownloadStream(const std::string& remoteName, TNetStream& stream, bool resume = false);
  // MLSD when the server lists it, else LIST (NLST without details) with the
  // specifier, in ASCII mode (TYPE A, and back after). Raises
  // ENetFTPListingTooLarge past kMaxListingBytes.
  void ListDirectory(std::vector<std::string>* destination, const std::string& specifier = {}, bool details = true);
  // The same listing (MLSD, else LIST) with each line handed to `each` as it
  // arrives, decoded alike, and none kept: a folder of a million files costs
  // only what the caller keeps of it (a line is valid only during the call).
  // ListResult and ListingItems stay as they were. The same limits; true
  // when the lines are MLSD's.
  bool ListDirectoryEach(const std::function<void(std::string_view line)>& each);
  // REST 1 (350 means yes) then REST 0, once per client; raises the
  // connection's errors only.
  bool RestartSupported();
  // The remote file's size in bytes: "SIZE " + name, written like the
  // transfer commands (so a listed name goes back byte for byte), reply 213.
  // Returns -1, without sending anything, when the server does not list SIZE
  // among its features. A refusal raises ENetReplyRFCError with the server's
  // text (550 for a missing file; some servers refuse SIZE in ASCII mode, so
  // ask in binary mode); a 213 reply without a number raises
  // ENetFTPInvalidSizeReply.
  int64_t Size(const std::string& remoteName);
  // The hash commands FEAT lists, strongest first (HASH with the algorithms
  // it names, then XSHA1, XMD5, XCRC).
  std::vector<TNetFTPHashCommand> ListedHashCommands() const;
  // The server's hash of the remote file, as lower-case hexadecimal. HASH
  // selects its algorithm with OPTS HASH first. The server reads the whole
  // file before it answers, so the reply may take up to `replyTimeoutMs`;
  // the wait runs in slices that keep the window alive. A refusal (such as
  // 500 for an unknown command) raises ENetReplyRFCError; a reply without a
  // value of the right length raises ENetFTPInvalidHashReply.
  std::string RemoteHash(TNetFTPHashCommand command, const std::string& remoteName, int32_t replyTimeoutMs);
  // Listings are collected in memory; one that grows past this is refused.
  // A folder of a million files, at up to 130 bytes a line, still fits.
  static constexpr int64_t kMaxListingBytes = int64_t{128} << 20;
  // Each line costs its parsed item several hundred bytes more than its
  // text: 128 MiB of empty or very short lines would take gigabytes.
  static constexpr std::size_t kMaxListingLines = std::size_t{1} << 21;
  const TNetFTPListResult& ListResult() const { return listResult_; }
  TNetFTPListItems& ListingItems();
  const std::string& ListingFormat() const { return listingFormat_; }
  TNetTCPConnection* DataChannel() const { return dataChannel_.get(); }
  // Whether data connections run over TLS (PROT P accepted on a TLS control
  // connection); what the status report calls an encrypted upload.
  bool DataProtected() const { return dataProtected_; }
  std::atomic<bool> AbortRequested{false};
  // Whether protected data connections resume the control connection's TLS
  // session, as servers such as vsftpd insist on. Always on in the program;
  // off only shows what such a server does without it.
  bool ResumeDataSessions = true;

 private:
  std::string PasswordResponse();
  // MLSD where the server lists it, else LIST (NLST without details) with
  // the specifier in ASCII mode, into the sink; true when it switched the
  // transfer type to ASCII for it (the caller switches back).
  bool ReceiveListing(const std::string& specifier, bool details, TNetStream& sink);
  void ReceiveData(const std::string& command, TNetStream& stream, bool resume);
  void SendData(const std::string& command, TNetStream& stream, bool fromStart);
  void RequestPassivePort(std::string& ip, uint16_t& port);
  // EPSV; false (and PASV from then on) when the server does not answer 229.
  bool RequestExtendedPassivePort(std::string& ip, uint16_t& port);
  void AnnouncePort(const std::string& ip, uint16_t port);
  void PrepareDataChannel(TNetTCPConnection& channel, bool passive);
  // PRET, PASV and the connect of the data connection. When the command
  // went out first and the connect fails, its reply is read before the
  // failure leaves.
  TNetTCPClient& OpenPassiveChannel(const std::string& command, bool commandBeforeConnect);
  // Reads the reply to a transfer command whose data connection could not be
  // made (and the final reply after a preliminary one), within the read
  // time-out; raises it when it is a refusal. Without a reply in time the
  // caller's failure stands.
  void ReadReplyOfUnconnectedTransfer();
  TNetSimpleServer& BeginActiveChannel();
  void AcceptActiveChannel();
  // AUTH TLS after the greeting, by the UseTLS mode.
  void NegotiateTLS();
  // PBSZ 0 and PROT P after the login on a TLS control connection.
  void ProtectDataChannels();
  // The data connection's handshake, after the server's 1xx reply (servers
  // start theirs only then), resuming the control connection's session.
  void SecureDataChannel(TNetTCPConnection& channel);
  void FinishDataTransfer();
  void AbandonDataTransfer();
  // After a failed protected transfer: a refusal the server sent on the
  // control connection (522 and the like) is raised instead of the broken
  // handshake or record it caused, since it says why.
  void RaiseServerRefusal();
  int32_t DataTimeout() const;

  TNetFTPTransferType transferType_ = ftASCII;
  std::vector<std::string> featureLines_;
  std::string systemType_;
  std::unique_ptr<TNetReply> loginReply_;
  bool machineListingOK_ = false;
  bool usingExtendedPorts_ = false;
  std::vector<std::string> languageList_;
  bool timeOffsetAvailable_ = false;
  int32_t timeOffsetMinutes_ = 0;
  bool restartProbed_ = false;
  bool restartSupported_ = false;
  std::unique_ptr<TNetTCPConnection> dataChannel_;
  bool dataProtected_ = false;
  TNetFTPListResult listResult_;
  std::unique_ptr<TNetFTPListItems> listingItems_;
  std::string listingFormat_;
};

}  // namespace ridola
