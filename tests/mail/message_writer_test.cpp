/*
 * Tests WriteMessage, which builds a TNetMessage's header and body and hands each line, without a
 * line end, to a TNetLineSink; RecordingSink collects those lines, and Written also checks that
 * none of them holds CR or LF. The file also checks the pieces the writer relies on: BuildHeaders
 * and its field order, quoted-printable lines, dot stuffing, the mail date format and the message
 * model's defaults. Latin1Message fixes the header charset so that results do not depend on the
 * machine's locale. A final test feeds randomly built text into every field.
 */
#include "mail/message_writer.h"

#include <gtest/gtest.h>

#include <regex>

#include "mail/mail_date.h"
#include "mail/mail_errors.h"
#include "mail/quoted_printable.h"
#include "tests/support/program_messages.h"

namespace ridola {
namespace {

// Keeps every line the writer emits, in order, so the tests can compare them.
class RecordingSink : public TNetLineSink {
 public:
  void WriteLine(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// Writes the message once and fails the test if any line still holds CR or LF, since the sink
// receives lines without line ends.
std::vector<std::string> Written(TNetMessage& message) {
  RecordingSink sink;
  WriteMessage(message, sink);
  for (const std::string& line : sink.lines) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  return sink.lines;
}

// A message whose header charset is ISO-8859-1 / Q whatever the machine's
// locale, dated `date` (0: the time of sending).
struct Latin1Message : TNetMessage {
  // The callback hands back Q and ISO-8859-1 for the message to use. It is set before any header
  // is built, so all header text encodes the same way on every machine.
  explicit Latin1Message(TDateTime date = 0) {
    OnInitializeISO = [](std::string& encoding, std::string& charset) {
      encoding = "Q";
      charset = "ISO-8859-1";
    };
    SetDate(date);
  }
};

// Quoted-printable lines back to text: "=" at a line's end joins it to the
// next line, "=XX" is the character of hex code XX, every other line ends in
// CR LF.
std::string DecodedQuotedPrintable(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    const bool soft = !line.empty() && line.back() == '=';
    const std::string_view body(line.data(), line.size() - (soft ? 1 : 0));
    for (std::size_t i = 0; i < body.size(); ++i) {
      // An escape needs both hex digits to be present: "=3D" gives character 61, which is '='. An
      // '=' too near the end is copied as it stands.
      if (body[i] == '=' && i + 2 < body.size()) {
        text += static_cast<char>(std::stoi(std::string(body.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        text += body[i];
      }
    }
    // A hard line end is restored as CR LF, which is why the status test compares against the HTML
    // followed by "\r\n".
    if (!soft) text += "\r\n";
  }
  return text;
}

// The report, a single line of some 2,000 characters, goes as the one
// quoted-printable part: short lines on the wire, the same text decoded.
TEST(WriteMessage, StatusMailIsSinglePartQuotedPrintableWithoutBlindCopies) {
  Latin1Message m;
  const TDateTime date = EncodeDate(2013, 3, 5) + EncodeTime(14, 7, 9, 0);
  BuildStatusMail(m, test::MailSettings("a@x.nl; b@y.nl", "hidden@z.nl"), StatusReportHtml(test::UploadReport()), date);
  m.ExtraHeaders.SetValue("X-Mailer", "Ridola");
  const auto lines = Written(m);
  // The expected header block comes from the shared helper, with the recipients joined by ", " and
  // the date in mail format.
  const auto headers = test::StatusMailHeaderLines("To: a@x.nl, b@y.nl", "Date: " + FormatMailDate(date));
  ASSERT_GT(lines.size(), headers.size() + 1);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + headers.size()), headers);
  // Between the header block and the final empty line lie the body lines. Each is at most 76
  // characters long, and together they decode back to the status HTML.
  const std::vector<std::string> body(lines.begin() + headers.size(), lines.end() - 1);
  EXPECT_EQ(lines.back(), "");
  for (const std::string& line : body) EXPECT_LE(line.size(), 76u) << line;
  EXPECT_EQ(DecodedQuotedPrintable(body), test::StatusMailHtml() + "\r\n");

  // Only when asked for does the Bcc field appear.
  m.BccInHeader = true;
  const auto withBcc = Written(m);
  EXPECT_NE(std::find(withBcc.begin(), withBcc.end(), "Bcc: hidden@z.nl"), withBcc.end());
}

TEST(WriteMessage, TestMailIsSinglePartQuotedPrintable) {
  Latin1Message m;
  BuildTestMail(m, test::MailSettings("a@x.nl", "hidden@z.nl"));
  m.ExtraHeaders.SetValue("X-Mailer", "Ridola");
  const auto lines = Written(m);
  // Twenty-four lines: ten lines of header and separator, thirteen encoded body lines and one
  // final empty line.
  ASSERT_EQ(lines.size(), 24u);
  // The From item has no name, so it is written with its address quoted as the name.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
            (std::vector<std::string>{"From: \"backup@klant.nl\" <backup@klant.nl>",
                                      "Subject: Kovat Ridola Backup Online", "To: a@x.nl", "MIME-Version: 1.0"}));
  // The date is the time of sending, so only its form is checked: day name, day, month, year, time
  // and a signed four-digit offset.
  EXPECT_TRUE(std::regex_match(lines[4], std::regex(R"(Date: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), \d{1,2} )"
                                                    R"([A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d [+-]\d{4})")))
      << lines[4];
  EXPECT_EQ(
      std::vector<std::string>(lines.begin() + 5, lines.begin() + 10),
      (std::vector<std::string>{"X-Mailer: Ridola", "Content-Type: text/html",
                                "Content-Transfer-Encoding: quoted-printable", "Content-Disposition: inline", ""}));
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 10, lines.begin() + 23), test::TestMailEncodedLines());
  EXPECT_EQ(lines[23], "");
  // A message of a single part needs no boundary, so none appears anywhere.
  for (const std::string& line : lines) EXPECT_EQ(line.find("boundary"), std::string::npos);
}

// Body text together with a part makes the message multipart, and the body goes out as the
// preamble before the first boundary line.
TEST(WriteMessage, TextPartWithBodyIsMultiPartWithBodyAsPreamble) {
  Latin1Message m(EncodeDate(2014, 1, 1));
  m.Body = {"Voorwoord"};
  TNetText& part = TNetText::Create(m.Parts, {"hallo"});
  part.CharSet = "ISO-8859-1";
  part.ContentType = "text/plain; charset=us-ascii; format=flowed";
  const auto lines = Written(m);
  // Once the message is written, the boundary stack is empty, because every boundary that was
  // opened got its closing line.
  const std::string boundary = m.MIMEBoundary().Boundary();
  EXPECT_TRUE(boundary.empty());  // every boundary was closed
  auto at = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) - lines.begin(); };
  ASSERT_LT(at("MIME-Version: 1.0"), static_cast<long>(lines.size()));
  const std::string type = lines[static_cast<std::size_t>(at("MIME-Version: 1.0")) - 1];
  std::smatch match;
  // The boundary is 34 characters drawn from letters, digits, '=' and '_'. It is read from the
  // Content-Type line just above MIME-Version so that the later lines can be compared exactly.
  ASSERT_TRUE(
      std::regex_match(type, match, std::regex(R"re(Content-Type: text/plain; boundary="([0-9A-Za-z=_]{34})")re")))
      << type;
  const std::string b = match[1];
  const long preamble = at("Voorwoord");
  EXPECT_EQ(lines[static_cast<std::size_t>(preamble) - 1], "");
  // The part's own charset replaces the charset parameter in its content type, while the other
  // parameters keep their place. The closing boundary line ends in "--".
  EXPECT_EQ(std::vector<std::string>(lines.begin() + preamble + 1, lines.end()),
            (std::vector<std::string>{"", "--" + b, "Content-Type: text/plain; format=flowed; charset=\"ISO-8859-1\"",
                                      "Content-Transfer-Encoding: quoted-printable", "Content-Disposition: inline", "",
                                      "hallo", "", "--" + b + "--", ""}));
}

// Line breaks inside the subject, the content type and an extra header must not start new fields.
// A body line with CR LF inside it is split into separate lines, each dot-stuffed, so none is a
// lone ".".
TEST(WriteMessage, LineBreaksInsideValuesNeverBecomeLines) {
  Latin1Message m(EncodeDate(2014, 1, 1));
  m.Subject = "Status\r\nBcc: evil@x.nl";
  m.ContentType = "text/html\r\nX-Injected: 1";
  m.Body = {"regel een\r\n.\r\nMAIL FROM:<evil@x.nl>", ".x"};
  m.Recipients.SetAddressText("a@x.nl");
  m.ExtraHeaders.Add("X-Mailer: Ridola\nX-Injected: 2");
  const auto lines = Written(m);
  for (const std::string& line : lines) {
    EXPECT_NE(line.rfind("Bcc:", 0), 0u) << line;
    EXPECT_NE(line.rfind("X-Injected", 0), 0u) << line;
    EXPECT_NE(line, ".");
  }
  const auto body = std::find(lines.begin(), lines.end(), "regel een");
  ASSERT_NE(body, lines.end());
  EXPECT_EQ(std::vector<std::string>(body, body + 4),
            (std::vector<std::string>{"regel een", "..", "MAIL FROM:<evil@x.nl>", "..x"}));
}

// With NoEncode set, the writer sends the stored headers and the body as they are, apart from dot
// stuffing, and builds no fields of its own.
TEST(WriteMessage, NoEncodeSendsStoredHeadersAndBody) {
  TNetMessage m;
  m.NoEncode = true;
  m.Headers().Add("Subject: raw");
  m.Body = {".punt", "tekst"};
  EXPECT_EQ(Written(m), (std::vector<std::string>{"Subject: raw", "", "..punt", "tekst"}));
}

// A blank or tab at the end of a line, any '=', and a dot at the start of a line are escaped as
// =XX, and a line that reaches 70 characters gets a soft break "=". Each character above 127
// becomes a single '?', and control bytes are escaped.
TEST(QuotedPrintable, LineLengthsAndEscapes) {
  const std::string seventy(70, 'a');
  const struct {
    std::string in;
    std::vector<std::string> out;
  } cases[] = {
      {"", {""}},
      {"a b", {"a b"}},
      {"eind ", {"eind=20"}},
      {"tab\t", {"tab=09"}},
      {"1+1=2", {"1+1=3D2"}},
      {".begin", {"=2Ebegin"}},
      {"mid.den", {"mid.den"}},
      {seventy, {seventy + "=", ""}},
      {seventy + ".x", {seventy + "=", "=2Ex"}},
      {std::string(69, 'a') + "=", {std::string(69, 'a') + "=3D=", ""}},
      {"caf\xC3\xA9", {"caf?"}},
      {"\xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       {"??d?"}},  // never another letter for one beyond 255
      {"\x7F\x01", {"=7F=01"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EncodeQuotedPrintableLine(c.in), c.out);
  }
  // Each escape counts three characters toward the limit, and even a line made only of escapes
  // keeps every output line within 73 characters.
  for (const std::string& line : EncodeQuotedPrintableLine(std::string(500, '='))) EXPECT_LE(line.size(), 73u);
}

// Only a dot in the first position is doubled, and an empty line stays empty.
TEST(DotStuffing, DoublesOnlyALeadingFullStop) {
  EXPECT_EQ(DotStuffed(".a"), "..a");
  EXPECT_EQ(DotStuffed("."), "..");
  EXPECT_EQ(DotStuffed("a."), "a.");
  EXPECT_EQ(DotStuffed(""), "");
}

// A new message takes its date from the time of sending. Turning that off stores the current time,
// and turning it back on resets the date to 0. SetEncoding switches AttachmentEncoding between
// MIME and UUE.
TEST(MessageModel, DefaultsAndCouplings) {
  TNetMessage m;
  EXPECT_TRUE(m.UseNowForDate());
  EXPECT_EQ(m.Priority, mpNormal);
  EXPECT_EQ(m.AttachmentEncoding, "MIME");
  EXPECT_TRUE(m.ConvertPreamble);
  m.SetUseNowForDate(false);
  EXPECT_GT(m.Date(), 0);
  EXPECT_FALSE(m.UseNowForDate());
  m.SetUseNowForDate(true);
  EXPECT_EQ(m.Date(), 0);
  m.SetEncoding(mePlainText);
  EXPECT_EQ(m.AttachmentEncoding, "UUE");
  m.SetEncoding(meMIME);
  EXPECT_EQ(m.AttachmentEncoding, "MIME");

  // The base part type can not be added to Parts. The exception's text is checked exactly, and the
  // failed add leaves Parts empty.
  EXPECT_THROW(
      {
        try {
          m.Parts.Add<TNetMessagePart>();
        } catch (const ENetCanNotCreateMessagePart& e) {
          EXPECT_STREQ(e.what(), "TNetMessagePart can not be created.  Use descendant classes. ");
          throw;
        }
      },
      ENetCanNotCreateMessagePart);
  EXPECT_EQ(m.Parts.Count(), 0u);
  TNetText& text = TNetText::Create(m.Parts, {"a", "a"});
  // SetContentDisposition keeps only the value before the first ';' and drops the parameters.
  text.SetContentDisposition("attachment; filename=\"x.txt\"");
  EXPECT_EQ(text.ContentDisposition(), "attachment");
  EXPECT_EQ(text.Body.size(), 2u);
  // A part created at the top level has no parent, which is shown by -1.
  EXPECT_EQ(text.ParentPart, -1);
}

// A field already in Headers() stays first, ahead of the generated ones. A stored X-Priority is
// replaced by "1" for mpHighest and removed for mpNormal, and In-Reply-To gets angle brackets.
TEST(BuildHeaders, FieldOrderAndOptionalFields) {
  Latin1Message m(EncodeDate(2014, 1, 1));
  m.From().SetText("a@x.nl");
  m.Subject = "Onderwerp";
  m.CCList.SetAddressText("c@x.nl");
  m.ReplyTo.SetAddressText("r@x.nl");
  m.Organization = "Kovat";
  m.Priority = mpHighest;
  m.InReplyTo = "id@x.nl";
  m.Headers().Add("X-Priority: 9");
  m.BuildHeaders();
  std::vector<std::string> names;
  for (const std::string& line : m.LastGeneratedHeaders().Lines()) names.push_back(line.substr(0, line.find(':')));
  EXPECT_EQ(names, (std::vector<std::string>{"X-Priority", "From", "Subject", "Cc", "Reply-To", "Organization", "Date",
                                             "In-Reply-To"}));
  EXPECT_EQ(m.LastGeneratedHeaders().GetValue("X-Priority"), "1");
  EXPECT_EQ(m.LastGeneratedHeaders().GetValue("In-Reply-To"), "<id@x.nl>");
  m.Priority = mpNormal;
  m.BuildHeaders();
  EXPECT_FALSE(m.LastGeneratedHeaders().Contains("X-Priority"));
}

// The full field order for a message without parts. The Bcc line is present because BccInHeader is
// set. Sender is written without a name, while From and Disposition-Notification-To quote theirs,
// newsgroups are joined by ',' without a blank, and mpLowest gives X-Priority 5.
TEST(BuildHeaders, EveryFieldInItsPlaceForAPlainTextMessage) {
  Latin1Message m(EncodeDate(2014, 1, 1));
  m.From().SetText("Afzender <a@x.nl>");
  m.Subject = "Onderwerp";
  m.Recipients.SetAddressText("t@x.nl");
  m.CCList.SetAddressText("c@x.nl");
  m.BccList.SetAddressText("b@x.nl");
  m.BccInHeader = true;
  m.NewsGroups = {"nl.test", "nl.comp"};
  m.ContentTransferEncoding = "8bit";
  m.ContentType = "text/plain";
  m.Sender.SetText("s@x.nl");
  m.ReplyTo.SetAddressText("r@x.nl");
  m.Organization = "Kovat";
  m.ReceiptRecipient.SetText("Lezer <n@x.nl>");
  m.References = "<ref@x.nl>";
  m.Priority = mpLowest;
  m.ExtraHeaders.SetValue("X-Mailer", "Ridola");
  m.Headers().Add("Message-ID: <id@x.nl>");
  m.BuildHeaders();
  EXPECT_EQ(m.LastGeneratedHeaders().Lines(),
            (std::vector<std::string>{"Message-ID: <id@x.nl>", "From: \"Afzender\" <a@x.nl>", "Subject: Onderwerp",
                                      "To: t@x.nl", "Cc: c@x.nl", "Bcc: b@x.nl", "Newsgroups: nl.test,nl.comp",
                                      "Content-Transfer-Encoding: 8bit", "Content-Type: text/plain", "Sender: s@x.nl",
                                      "Reply-To: r@x.nl", "Organization: Kovat",
                                      "Disposition-Notification-To: \"Lezer\" <n@x.nl>", "References: <ref@x.nl>",
                                      "Date: " + FormatMailDate(EncodeDate(2014, 1, 1)), "X-Priority: 5",
                                      "X-Mailer: Ridola", "In-Reply-To: <id@x.nl>"}));
}

// Saves TZ, formats each date under a POSIX TZ rule, and restores TZ afterwards so that later
// tests see the machine's zone. In a POSIX rule the sign is inverted: CET-1 gives +0100 and EST5
// gives -0500.
TEST(FormatMailDate, UsesTheLocalOffsetEastAndWestOfUtc) {
  const char* saved = std::getenv("TZ");
  const std::string previous = saved ? saved : "";
  const struct {
    const char* tz;
    TDateTime date;
    const char* expected;
  } cases[] = {
      {"UTC0", EncodeDate(2014, 1, 1) + EncodeTime(0, 0, 5, 0), "Wed, 1 Jan 2014 00:00:05 +0000"},
      {"CET-1", EncodeDate(2013, 3, 5) + EncodeTime(14, 7, 9, 0), "Tue, 5 Mar 2013 14:07:09 +0100"},
      {"IST-5:30", EncodeDate(2020, 12, 31) + EncodeTime(23, 59, 59, 0), "Thu, 31 Dec 2020 23:59:59 +0530"},
      {"EST5", EncodeDate(2026, 2, 28) + EncodeTime(9, 0, 0, 0), "Sat, 28 Feb 2026 09:00:00 -0500"},
      {"NST3:30", EncodeDate(1999, 10, 10) + EncodeTime(12, 30, 0, 0), "Sun, 10 Oct 1999 12:30:00 -0330"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    setenv("TZ", c.tz, 1);
    EXPECT_EQ(FormatMailDate(c.date), c.expected);
  }
  if (saved)
    setenv("TZ", previous.c_str(), 1);
  else
    unsetenv("TZ");
  // tzset reloads the zone from the restored TZ value.
  tzset();
}

}  // namespace
}  // namespace ridola

namespace ridola {
namespace {

// Arbitrary typed text (separators, quotes, brackets, line breaks, bytes
// above 127) must give a message whose every line is safe to send.
TEST(WriteMessage, ArbitraryInputGivesSafeLines) {
  // The alphabet mixes separators, quotes, brackets, blanks, CR, LF, control bytes and bytes above
  // 127, so random texts reach the parser's special cases.
  const std::string alphabet = "ab@.,;:<>()\"\\ \t\r\n=?_\x01\x7F\xC3\xA9\xFF";
  // A fixed seed makes every run produce the same 300 messages, so a failure can be reproduced;
  // next steps a fixed linear recurrence and returns 15 bits of it.
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  auto randomText = [&](std::size_t maxLength) {
    std::string s;
    // The length is below maxLength and can be 0, so empty fields are tested too.
    const std::size_t n = next() % maxLength;
    for (std::size_t i = 0; i < n; ++i) s += alphabet[next() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    Latin1Message m;
    m.SetDate(EncodeDate(2014, 1, 1));
    m.From().SetText(randomText(40));
    m.From().Name = randomText(30);
    m.Recipients.SetAddressText(randomText(120));
    m.BccList.SetAddressText(randomText(60));
    m.Subject = randomText(200);
    m.Body = {randomText(300), randomText(20)};
    // Odd rounds add a text part, so both single-part and multipart output are checked.
    if (round % 2) TNetText::Create(m.Parts, {randomText(300)});
    RecordingSink sink;
    WriteMessage(m, sink);
    bool inBody = false;
    for (const std::string& line : sink.lines) {
      ASSERT_EQ(line.find_first_of("\r\n"), std::string::npos);
      ASSERT_NE(line, ".");
      // The first empty line separates the header from the body, so header rules are checked only
      // before it.
      if (line.empty()) inBody = true;
      if (!inBody) {
        EXPECT_NE(line.rfind("Bcc", 0), 0u) << line;
        // Every header line is either a continuation starting with a blank or tab or holds a ':'.
        // No Bcc field may appear, since BccInHeader is not set here.
        EXPECT_TRUE(line[0] == ' ' || line[0] == '\t' || line.find(':') != std::string::npos) << line;
      }
    }
  }
}

}  // namespace
}  // namespace ridola
