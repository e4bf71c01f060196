// The FTP control connection: opening sequence, login, features, directory
// change, transfer type and QUIT.
#include <cstdlib>
#include <sstream>

#include "common/text.h"
#include "common/text_encoding.h"
#include "net/ftp_client.h"
#include "net/net_exceptions.h"
#include "net/otp.h"

namespace ridola {
namespace {

// Trims the line and returns the text before its first space, or the whole trimmed line when it
// has no space; FeatureListed compares this word with a feature name, so " MLST type*;size*;"
// yields "MLST".
std::string FirstWord(const std::string& line) {
  const std::string t = Trim(line);
  return t.substr(0, t.find(' '));
}

// Highest OTP sequence count PasswordResponse accepts; together with its five-digit check, atoi
// never sees a longer number.
constexpr int kMaxOtpSequence = 99999;

}  // namespace

// The version is added only after a name, and the platform only after a version: name "X" with an
// empty version gives "X" even when a platform is set. An empty result makes RequestFeatures skip
// CLNT.
std::string TNetFTPClientIdentifier::ClientID() const {
  if (ClientName.empty()) return {};
  std::string id = ClientName;
  if (!ClientVersion.empty()) {
    id += " " + ClientVersion;
    if (!PlatformDescription.empty()) id += " " + PlatformDescription;
  }
  return id;
}

TNetFTP::TNetFTP()
    : TNetExplicitTLSClient([] { return std::make_unique<TNetReplyFTP>(); }),
      loginReply_(std::make_unique<TNetReplyFTP>()) {
  regularProtPort_ = 21;
  implicitTLSProtPort_ = 990;
  SetPort(21);
  SetReadTimeout(60000);
}

// Releases the data channel in the destructor body, before any member or base of the client is
// destroyed.
TNetFTP::~TNetFTP() { dataChannel_.reset(); }

void TNetFTP::OpenConnection() {
  // Refused before the failure handling below, which would close the live connection.
  if (IsConnected()) throw ENetAlreadyConnected("Already connected.");
  // Per-connection state is reset first, so nothing learned from an earlier connection (offset,
  // features, protection, extended ports) carries over.
  timeOffsetAvailable_ = false;
  usingExtendedPorts_ = UseExtensionDataPort;
  featureLines_.clear();
  dataProtected_ = false;
  bool greeted = false;
  try {
    TNetExplicitTLSClient::OpenConnection();
    Dialog().SetDefaultEncoding(enc8Bit);
    const int16_t first = ReadReply(kAnyReply, enc7Bit);
    // A 1xx first reply is a preliminary banner; the server's real greeting is the reply after it.
    if (first / 100 == 1) {
      if (OnBannerWarning) OnBannerWarning(this, LastReply().FormattedReply());
      ReadReply(kAnyReply, enc7Bit);
    }
    CheckReplyCode(static_cast<int16_t>(LastReply().CodeValue()), {220});
    // Set only once a 220 greeting was accepted; the failure handler passes it to CloseConnection.
    greeted = true;
    Greeting().Assign(LastReply());
    if (OnBannerBeforeLogin) OnBannerBeforeLogin(this, Greeting().FormattedReply());
    NegotiateTLS();
    if (AutoLogin) {
      SignOn();
      if (OnAfterClientLogin) OnAfterClientLogin(this);
    }
    const int16_t syst = SendCommand("SYST", kAnyReply, enc7Bit);
    // Any code but 500 keeps the reply's first text line as the system type (empty when the reply
    // has none). The listing parsers later receive this value.
    systemType_ = syst == 500 ? "Unknown" : (LastReply().Text.empty() ? std::string() : LastReply().Text[0]);
    if (AutoLogin) {
      // The zone query runs only without machine listings, and only after a login.
      if (ZoneQuerySupported() && !machineListingOK_) {
        if (SendCommand("SITE ZONE", kAnyReply, enc7Bit) == 210 && !LastReply().Text.empty()) {
          // The text after its first three characters is read as signed minutes: "UTC-300" gives m
          // = -300, so the offset is 300. When no digits parse, `end` stays at the start and no
          // offset is recorded.
          const std::string rest = LastReply().Text[0].size() > 3 ? LastReply().Text[0].substr(3) : "";
          char* end = nullptr;
          const long m = std::strtol(rest.c_str(), &end, 10);
          if (end != rest.c_str()) {
            // |m| minutes, positive for m <= 0 and negative for m > 0: that is -m.
            timeOffsetMinutes_ = static_cast<int32_t>(-m);
            timeOffsetAvailable_ = true;
          }
        }
      }
      ApplyTransferType();
      ReportStatus(ftpReady, "Connection established");
    } else if (AutoRequestFeatures()) {
      RequestFeatures();
    }
  } catch (...) {
    // Closes whatever was opened, swallows the close's own failure, then rethrows the original
    // exception.
    try {
      CloseConnection(greeted);
    } catch (...) {
      // The failure that ended the connect is the one to report.
    }
    throw;
  }
}

void TNetFTP::NegotiateTLS() {
  // Only the explicit and required TLS modes send AUTH TLS.
  if (UseTLS() != utUseExplicitTLS && UseTLS() != utUseRequireTLS) return;
  // Only 234 starts TLS; any other answer, odd ones included, means none.
  const int16_t code = SendCommand("AUTH TLS", kAnyReply, enc7Bit);
  if (code == 234) return StartTLS();
  const std::string text = LastReply().Text.empty() ? std::string() : " " + LastReply().Text[0];
  TLSNotAvailable("AUTH TLS was answered \"" + std::to_string(code) + text + "\".");
}

void TNetFTP::ProtectDataChannels() {
  dataProtected_ = false;
  if (!TLSActive()) return;
  // PROT P is sent only after PBSZ 0 got a 2xx reply; both must succeed. The flag set here decides
  // whether PrepareDataChannel builds a TLS handler for data connections.
  if (SendCommand("PBSZ 0", kAnyReply, enc7Bit) / 100 == 2 && SendCommand("PROT P", kAnyReply, enc7Bit) / 100 == 2) {
    dataProtected_ = true;
    return;
  }
  // The password went encrypted; the data would not. Only "TLS when
  // offered" accepts that (and the caller can tell by DataProtected).
  if (UseTLS() != utUseExplicitTLS) {
    const std::string text = LastReply().Text.empty() ? std::string() : " " + LastReply().Text[0];
    throw ENetTLSNotAvailable("The server refuses encrypted data connections: \"" +
                              std::to_string(LastReply().CodeValue()) + text + "\".");
  }
}

std::string TNetFTP::PasswordResponse() {
  // All reply lines are joined so the challenge is found on any of them. The search is
  // case-sensitive: "otp-md5 499 seed" gives hash md5, sequence 499 and seed "seed". With no
  // "otp-", the plain password is sent.
  std::string text;
  for (const auto& line : LastReply().Text) text += line + " ";
  const std::size_t at = text.find("otp-");
  if (at == std::string::npos) return Password;
  std::istringstream fields(text.substr(at + 4));
  std::string hash, sequence, seed;
  fields >> hash >> sequence >> seed;
  if (hash != "md4" && hash != "md5" && hash != "sha1") throw ENetOTPUnknownMethod("Unknown OTP method");
  // Each step of the sequence is one hash round: a garbled or absurd count
  // would hold the caller for minutes. Real challenges stay far below the limit.
  const bool numeric =
      !sequence.empty() && sequence.size() <= 5 && sequence.find_first_not_of("0123456789") == std::string::npos;
  if (!numeric || std::atoi(sequence.c_str()) > kMaxOtpSequence) {
    throw ENetOTPInvalidChallenge("Invalid OTP challenge");
  }
  return OtpWords(OtpKey(hash, seed, Password, std::atoi(sequence.c_str())));
}

void TNetFTP::SignOn() {
  // 230 or 232 logs in without a password; only 331 leads to PASS.
  int16_t code = SendCommand("USER " + Username, TNetReplyCodes{230, 232, 331}, enc7Bit);
  if (code == 331) {
    code = SendCommand("PASS " + PasswordResponse(), TNetReplyCodes{230, 332}, enc7Bit);
    bool mentionsAccount = false;
    for (const auto& line : LastReply().Text) mentionsAccount |= line.find("ACCOUNT") != std::string::npos;
    // An account goes out on 332, or when a reply line contains "ACCOUNT" in capitals and Account
    // is set. If Account and OnNeedAccount both leave it empty, the login fails with the last
    // reply.
    if (code == 332 || (mentionsAccount && !Account.empty())) {
      std::string account = Account;
      if (account.empty() && OnNeedAccount) OnNeedAccount(this, account);
      if (account.empty()) FailWithLastReply();
      SendCommand("ACCT " + account, TNetReplyCodes{202, 230, 500}, enc7Bit);
    }
  }
  // Data protection, features and the transfer type follow the login in this order, because PBSZ
  // and PROT need the session to be logged in.
  loginReply_->Assign(LastReply());
  ProtectDataChannels();
  if (OnBannerAfterLogin) OnBannerAfterLogin(this, loginReply_->FormattedReply());
  if (AutoRequestFeatures()) RequestFeatures();
  ApplyTransferType();
}

void TNetFTP::RequestFeatures() {
  const int16_t code = SendCommand("FEAT", kAnyReply, enc7Bit);
  featureLines_.clear();
  const auto& text = LastReply().Text;
  // The first and last lines of a FEAT reply are its header and closing line, and only the lines
  // between them are kept. With two lines or fewer no feature is listed, so extended ports and
  // machine listings both turn off.
  if ((code == 211 || code == 221) && text.size() > 2) {
    featureLines_.assign(text.begin() + 1, text.end() - 1);
  }
  // Extended ports can only be switched off here, never back on; they stay on only when both EPRT
  // and EPSV are listed.
  if (usingExtendedPorts_) usingExtendedPorts_ = FeatureListed("EPRT") && FeatureListed("EPSV");
  machineListingOK_ = UseMLIS && (FeatureListed("MLSD") || FeatureListed("MLST"));
  FeatureArguments("LANG", languageList_);
  const std::string client = ClientInfo.ClientID();
  if (!client.empty() && FeatureListed("CLNT")) SendCommand("CLNT " + client, kAnyReply, enc7Bit);
  if (FeatureListed("UTF8")) {
    bool on = SendCommand("OPTS UTF8 ON", kAnyReply, enc7Bit) == 200;
    if (!on) on = SendCommand("OPTS UTF-8 NLST", kAnyReply, enc7Bit) == 200;
    // After a 200 to either form, the dialog's default encoding becomes UTF-8, which ListDirectory
    // then uses to decode listings.
    if (on) Dialog().SetDefaultEncoding(encUTF8);
  }
}

bool TNetFTP::FeatureListed(const std::string& name) const {
  for (const auto& line : featureLines_) {
    if (SameTextAscii(FirstWord(line), name)) return true;
  }
  return false;
}

// Only the first line whose first word matches is read. Its arguments are split on ';', trimmed,
// and empty pieces dropped: "LANG EN*;FR" gives {"EN*", "FR"}. With no matching line, the list
// stays empty.
void TNetFTP::FeatureArguments(const std::string& name, std::vector<std::string>& list) const {
  list.clear();
  for (const auto& line : featureLines_) {
    const std::string t = Trim(line);
    const std::size_t space = t.find(' ');
    if (!SameTextAscii(t.substr(0, space), name)) continue;
    const std::string rest = space == std::string::npos ? std::string() : Trim(t.substr(space + 1));
    std::size_t start = 0;
    while (start <= rest.size()) {
      const std::size_t semi = rest.find(';', start);
      const std::string piece = Trim(rest.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
      if (!piece.empty()) list.push_back(piece);
      if (semi == std::string::npos) break;
      start = semi + 1;
    }
    return;
  }
}

bool TNetFTP::ZoneQuerySupported() {
  if (!Greeting().Text.empty()) {
    const std::string& first = Greeting().Text[0];
    // The four banner prefixes are compared case-insensitively. The SITE argument below must be
    // exactly "ZONE".
    for (const char* prefix : {"Serv-U ", "BPFTP Server ", "TitanFTP server ", "Titan FTP Server "}) {
      if (StartsWithNoCase(first, prefix)) return true;
    }
  }
  std::vector<std::string> site;
  FeatureArguments("SITE", site);
  for (const auto& a : site) {
    if (a == "ZONE") return true;
  }
  return false;
}

void TNetFTP::ApplyTransferType() { SendCommand(transferType_ == ftASCII ? "TYPE A" : "TYPE I", 200, enc7Bit); }

void TNetFTP::SetTransferType(TNetFTPTransferType value) {
  // The type does not change while a data channel exists. When not connected, the value is only
  // stored and is sent later by OpenConnection or SignOn.
  if (value == transferType_ || dataChannel_) return;
  transferType_ = value;
  if (IsConnected()) ApplyTransferType();
}

void TNetFTP::ChangeDirectory(const std::string& path) {
  SendCommand("CWD " + path, TNetReplyCodes{200, 250}, enc7Bit);
}

void TNetFTP::Rename(const std::string& fromName, const std::string& toName) {
  // RNTO is sent only after RNFR got 350. Unlike CWD, these file names go in the default encoding.
  SendCommand("RNFR " + fromName, 350, encDefault);
  SendCommand("RNTO " + toName, TNetReplyCodes{250, 200}, encDefault);
}

void TNetFTP::Delete(const std::string& remoteName) {
  SendCommand("DELE " + remoteName, TNetReplyCodes{250, 200}, encDefault);
}

void TNetFTP::NotifyPeerBeforeClose() {
  TNetCommandDialog& dialog = Dialog();
  // QUIT is sent only on a live dialog, and no reply is required.
  if (dialog.Connected()) SendLine("QUIT", encDefault);
  // The farewell's reply is read when it comes at once; it is not waited for.
  if (dialog.Connected() && dialog.ReplyArrives(10)) CollectReplyLines(enc7Bit);
}

}  // namespace ridola
