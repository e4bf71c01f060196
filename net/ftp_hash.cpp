// Hashes the server computes of a file it holds: HASH (with OPTS HASH to pick
// the algorithm) and the older XSHA1, XMD5 and XCRC commands.
#include <cctype>

#include "common/text_encoding.h"
#include "net/ftp_client.h"
#include "net/net_exceptions.h"

namespace ridola {
namespace {

bool AllHex(const std::string& text) {
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return !text.empty();
}

}  // namespace

std::size_t HashCommandDigits(TNetFTPHashCommand command) {
  switch (command) {
    case TNetFTPHashCommand::HashSha256: return 64;
    case TNetFTPHashCommand::HashSha1:
    case TNetFTPHashCommand::XSha1: return 40;
    case TNetFTPHashCommand::XMd5: return 32;
    case TNetFTPHashCommand::XCrc: return 8;
  }
  return 0;
}

std::vector<TNetFTPHashCommand> TNetFTP::ListedHashCommands() const {
  std::vector<std::string> algorithms;
  FeatureArguments("HASH", algorithms);
  // The algorithm in use carries a "*".
  auto hashLists = [&algorithms](const char* name) {
    for (std::string algorithm : algorithms) {
      if (!algorithm.empty() && algorithm.back() == '*') algorithm.pop_back();
      if (SameTextAscii(algorithm, name)) return true;
    }
    return false;
  };
  std::vector<TNetFTPHashCommand> listed;
  if (hashLists("SHA-256")) listed.push_back(TNetFTPHashCommand::HashSha256);
  if (hashLists("SHA-1")) listed.push_back(TNetFTPHashCommand::HashSha1);
  if (FeatureListed("XSHA1")) listed.push_back(TNetFTPHashCommand::XSha1);
  if (FeatureListed("XMD5")) listed.push_back(TNetFTPHashCommand::XMd5);
  if (FeatureListed("XCRC")) listed.push_back(TNetFTPHashCommand::XCrc);
  return listed;
}

std::string TNetFTP::RemoteHash(TNetFTPHashCommand command, const std::string& remoteName, int32_t replyTimeoutMs) {
  std::string line;
  switch (command) {
    case TNetFTPHashCommand::HashSha256:
    case TNetFTPHashCommand::HashSha1:
      SendCommand(command == TNetFTPHashCommand::HashSha256 ? "OPTS HASH SHA-256" : "OPTS HASH SHA-1", 200, enc7Bit);
      line = "HASH " + remoteName;
      break;
    case TNetFTPHashCommand::XSha1: line = "XSHA1 " + remoteName; break;
    case TNetFTPHashCommand::XMd5: line = "XMD5 " + remoteName; break;
    case TNetFTPHashCommand::XCrc: line = "XCRC " + remoteName; break;
  }
  SendLine(line, encDefault);
  // The server reads the whole file first: minutes for a large backup, during
  // which the wait keeps the window's events running.
  if (!Dialog().ReplyArrives(replyTimeoutMs)) throw ENetReadTimeout("Read timed out.");
  const int16_t code = ReadReply(kAnyReply, enc7Bit);
  if (code < 200 || code > 299) FailWithLastReply();
  // "213 SHA-256 0-49 <hex> name", "250 <hex>", "250 0x<hex>": the first
  // word of the right length in hexadecimal digits is the value.
  const std::size_t digits = HashCommandDigits(command);
  for (const std::string& text : LastReply().Text) {
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t start = text.find_first_not_of(" \t", at);
      if (start == std::string::npos) break;
      const std::size_t end = std::min(text.find_first_of(" \t", start), text.size());
      std::string word = text.substr(start, end - start);
      if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) word.erase(0, 2);
      if (word.size() == digits && AllHex(word)) {
        for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return word;
      }
      at = end;
    }
  }
  throw ENetFTPInvalidHashReply("Server sent no hash (" + LastReply().TextWithLineBreaks() + ")");
}

}  // namespace ridola
