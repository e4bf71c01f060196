// Numbered replies of FTP and SMTP servers: lines are gathered until the
// final line, as the exchange does, then parsed, formatted and raised.
#include <memory>

#include "fuzz/fuzz_check.h"
#include "mail/smtp_reply.h"
#include "net/net_exceptions.h"
#include "net/reply.h"

namespace {

void Exercise(ridola::TNetReply& reply, const std::vector<std::string>& lines) {
  using namespace ridola;
  try {
    reply.AssignFromLines(lines);
  } catch (const ENetException&) {
    return;  // a reply the session refuses with a message
  }
  const std::vector<std::string> formatted = reply.FormatLines();
  if (reply.CodeValue() > 0) {
    // What the reply writes, it reads back with the same code.
    std::unique_ptr<TNetReply> again = reply.Clone();
    again->Clear();
    again->AssignFromLines(formatted);
    FUZZ_CHECK(again->Code() == reply.Code());
  }
  try {
    reply.RaiseAsError();
  } catch (const ENetException& e) {
    FUZZ_CHECK(e.what() != nullptr);
  }
  // The enhanced status code of an SMTP text line, as a reply carries it.
  for (const std::string& line : reply.Text) {
    TNetSMTPEnhancedCode code;
    try {
      code.SetReplyAsStr(line.substr(0, line.find(' ')));
    } catch (const ENetException&) {
      continue;
    }
    if (code.Available()) {
      TNetSMTPEnhancedCode again;
      again.SetReplyAsStr(code.ReplyAsStr());
      FUZZ_CHECK(again.ReplyAsStr() == code.ReplyAsStr());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace ridola;
  const std::vector<std::string> lines = fuzz::Lines(fuzz::Bytes(data, size));
  TNetReplyFTP ftp;
  TNetReplySMTP smtp;
  for (TNetReply* reply : {static_cast<TNetReply*>(&ftp), static_cast<TNetReply*>(&smtp)}) {
    std::vector<std::string> gathered;
    for (const std::string& line : lines) {
      gathered.push_back(line);
      if (reply->IsFinalLine(line)) {
        Exercise(*reply, gathered);
        gathered.clear();
      }
    }
    if (!gathered.empty()) Exercise(*reply, gathered);
  }
  return 0;
}
