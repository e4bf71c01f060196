// FTP client against scripted servers: the replies and failures a real
// server will not produce on demand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/date_time.h"
#include "net/ftp_client.h"
#include "net/net_exceptions.h"
#include "tests/net/scripted_ftp.h"
#include "tests/support/expect_throw.h"
#include "tests/support/script_ran_clean.h"

namespace ridola {
namespace {

using Lines = std::vector<std::string>;
using test::kLogin;
using test::Scripted;

std::string LocalPath(const std::string& name) {
  return std::filesystem::temp_directory_path() / ("ridola_script_" + std::to_string(::getpid()) + "_" + name);
}

// A listing over data connection 1: `line` sent `count` times ({n} in it is
// the line's number), or "forever", until the client stops reading.
std::string RepeatedListing(const std::string& count, const std::string& line) {
  return "< PASV\n> 227 Entering Passive Mode ({pasv1})\n< LIST\n> 150 here\n@1 >repeat " + count + " " + line + "\n" +
         (count == "forever" ? "" : "@1 close\n> 226 done\n");
}

TEST(FtpScripted, PreliminaryGreetingDirectLoginAndRefusedFeatures) {
  Scripted s(R"(
    > 120 wait a moment
    > 220 ready
    < USER u
    > 230 no password needed
    < FEAT
    > 500 FEAT not understood
    < TYPE A
    > 200 ok
    < SYST
    > 500 SYST not understood
    < TYPE A
    > 200 ok
    < QUIT
    > 221 bye
  )");
  std::string warning;
  s.ftp.OnBannerWarning = [&](TNetComponent*, const std::string& msg) { warning = msg; };
  TNetIOHandlerTLS& io = test::AttachWatchedHandler(s.ftp);
  s.ftp.OpenConnection();
  EXPECT_EQ(warning, "120 wait a moment\r\n");
  EXPECT_EQ(s.ftp.SystemType(), "Unknown");
  EXPECT_TRUE(s.ftp.FeatureLines().empty());
  EXPECT_EQ(s.ftp.LoginReply().CodeValue(), 230);
  EXPECT_EQ(io.DefaultTextEncoding(), enc8Bit);
  s.ftp.SetTransferType(ftASCII);  // the current value: nothing sent
  s.ftp.CloseConnection();
  ASSERT_TRUE(test::ScriptRanClean(s.server));
  EXPECT_EQ(s.disconnected, 1);
}

TEST(FtpScripted, FeatureListSwitchesToUtf8AndMachineListings) {
  Scripted s(R"(
    > 220-Welcome
    > 220 to the server
    < USER u
    > 331 password please
    < PASS p
    > 230 in
    < FEAT
    >raw 211-Features:\r\n MLSD\r\n UTF8\r\n LANG EN*; NL\r\n PRET\r\n211 End\r\n
    < OPTS UTF8 ON
    > 200 ok
  )" + test::kAfterFeatures +
             R"(
    < PRET MLSD
    > 200 ready
    < PASV
    > 227 Entering Passive Mode {pasv1}
    < MLSD
    > 150 here
    @1 >raw type=file;size=3;modify=20110105143000; \xc3\xa9.BAK\r\n
    @1 > type=dir;modify=20110105143000; sub
    @1 close
    > 226 done
  )");
  TNetIOHandlerTLS& io = test::AttachWatchedHandler(s.ftp);
  s.ftp.OpenConnection();
  EXPECT_EQ(s.ftp.Greeting().Text, (Lines{"Welcome", "to the server"}));
  EXPECT_EQ(s.ftp.FeatureLines(), (Lines{"MLSD", "UTF8", "LANG EN*; NL", "PRET"}));
  EXPECT_EQ(s.ftp.LanguageList(), (Lines{"EN*", "NL"}));
  EXPECT_EQ(io.DefaultTextEncoding(), encUTF8);
  Lines lines;
  s.ftp.ListDirectory(&lines);  // PASV reply without parentheses
  EXPECT_EQ(lines[0], "type=file;size=3;modify=20110105143000; \xc3\xa9.BAK");
  ASSERT_EQ(s.ftp.ListingItems().Count(), 2u);
  EXPECT_EQ(s.ftp.ListingItems()[0].Name, "\xc3\xa9.BAK");
  EXPECT_EQ(s.ftp.ListingItems()[0].FileSize, 3);
  EXPECT_EQ(s.ftp.ListingItems()[0].Modified, EncodeDate(2011, 1, 5) + EncodeTime(14, 30, 0, 0));
  EXPECT_EQ(s.ftp.ListingItems()[1].Kind, ikDirectory);
  EXPECT_FALSE(s.ftp.ListingItems()[1].SizeKnown);
  ASSERT_TRUE(test::ScriptRanClean(s.server));
}

TEST(FtpScripted, RefusedGreetingClosesWithoutQuit) {
  Scripted s("> 421 Too many users\n<eof\n");
  if (const auto e = test::Caught<ENetReplyRFCError>([&] { s.ftp.OpenConnection(); })) {
    EXPECT_EQ(e->ReplyCode(), 421);
    EXPECT_STREQ(e->what(), "Too many users\r\n");
  }
  ASSERT_TRUE(s.server.Wait());
  EXPECT_EQ(s.server.Received(), "");
  EXPECT_EQ(s.disconnected, 1);
}

TEST(FtpScripted, TransferRepliesDecideTheOutcome) {
  const std::string local = LocalPath("retr");
  Scripted s(kLogin + R"(
    < PASV
    > 227 Entering Passive Mode ({pasv1})
    < LIST
    > 450 No files found
    < PASV
    > 227 Entering Passive Mode ({pasv2})
    < RETR gone.BAK
    > 550 No such file
    < PASV
    > 227 Entering Passive Mode ({pasv3})
    < RETR half.BAK
    > 150 sending
    @3 >raw partial
    @3 close
    > 426 Connection lost
    < NOOP
    > 200 still here
  )");
  s.ftp.OpenConnection();
  Lines lines{"stale"};
  s.ftp.ListDirectory(&lines);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(s.ftp.ListingItems().Count(), 0u);
  EXPECT_EQ(s.statuses.back(), "Transfer aborted");

  if (const auto e = test::Caught<ENetReplyRFCError>([&] { s.ftp.DownloadFile("gone.BAK", local, true, false); })) {
    EXPECT_EQ(e->ReplyCode(), 550);
  }
  EXPECT_TRUE(std::filesystem::exists(local));  // the new local file stays, empty
  EXPECT_EQ(std::filesystem::file_size(local), 0u);

  if (const auto e = test::Caught<ENetReplyRFCError>([&] { s.ftp.DownloadFile("half.BAK", local, true, false); })) {
    EXPECT_EQ(e->ReplyCode(), 426);
    EXPECT_STREQ(e->what(), "Connection lost\r\n");
  }
  EXPECT_EQ(std::filesystem::file_size(local), 7u);  // the bytes already written remain
  EXPECT_EQ(s.ftp.SendCommand("NOOP", 200), 200);    // the control connection stays usable
  std::filesystem::remove(local);
  ASSERT_TRUE(test::ScriptRanClean(s.server));
}

// A passive upload announces its command before it connects. A server that
// refuses it closes its port, so the connect fails; the reply on its way must
// still be read, both to report the server's reason and to keep the next
// command from taking it for its own.
TEST(FtpScripted, PassiveUploadRefusedBeforeTheConnectReportsTheReplyAndStaysInStep) {
  struct Case {
    const char* name;
    std::string replies;  // the server's answer to STOR
    const char* error;
    int code;  // 0: the connect's own error stands
  } cases[] = {
      {"refused at once", "> 550 a.BAK: Permission denied\n", "a.BAK: Permission denied\r\n", 550},
      {"accepted, then given up", "> 150 go ahead\n> 425 Can't open data connection\n",
       "Can't open data connection\r\n", 425},
      {"no answer within the read time-out", "stall 600\n", "Socket Error # 10061\r\nConnection refused.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s(kLogin + "< PASV\nunlisten 1\n> 227 Entering Passive Mode ({pasv1})\n< STOR a.BAK\n" + c.replies +
                   (c.code ? "< NOOP\n> 200 still here\n" : ""),
               300);
    s.ftp.OpenConnection();
    TNetMemoryStream source("abc");
    try {
      s.ftp.UploadStream(source, "a.BAK", false);
      ADD_FAILURE() << "no exception";
    } catch (const ENetReplyRFCError& e) {
      EXPECT_EQ(e.ReplyCode(), c.code);
      EXPECT_STREQ(e.what(), c.error);
    } catch (const ENetSocketError& e) {
      EXPECT_EQ(c.code, 0);
      EXPECT_STREQ(e.what(), c.error);
    }
    if (c.code) {
      EXPECT_EQ(s.ftp.SendCommand("NOOP", 200), 200);
    }
    ASSERT_TRUE(test::ScriptRanClean(s.server));
    EXPECT_EQ(s.statuses.back(), "Transfer aborted");
  }
}

TEST(FtpScripted, StalledDataConnectionTimesOutLeavingThePartialFile) {
  const std::string local = LocalPath("stall");
  Scripted s(kLogin + R"(
    < PASV
    > 227 Entering Passive Mode ({pasv1})
    < RETR big.BAK
    > 150 sending
    @1 >raw first bytes
    stall 3000
  )",
             300);
  s.ftp.OpenConnection();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(test::ThrownMessage<ENetReadTimeout>([&] { s.ftp.DownloadFile("big.BAK", local, true, false); }),
            "Read timed out.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  EXPECT_EQ(std::filesystem::file_size(local), 11u);
  EXPECT_EQ(s.ftp.DataChannel(), nullptr);
  std::filesystem::remove(local);
}

// A data connection that streams listing lines for ever ends at the limit
// with a message that says why; nothing of it is kept.
TEST(FtpScripted, EndlessListingIsRefusedWithBoundedMemory) {
  Scripted s(kLogin + RepeatedListing("forever",
                                      "-rw-r--r--   1 ridola   ridola       4096 Dec 13 07:35 RIDOLA_{n}_Monday.BAK"));
  s.ftp.OpenConnection();
  Lines lines{"earlier"};
  EXPECT_EQ(test::ThrownMessage<ENetFTPListingTooLarge>([&] { s.ftp.ListDirectory(&lines); }),
            "Directory listing too large.");
  EXPECT_EQ(lines, Lines{"earlier"});
  EXPECT_EQ(s.ftp.DataChannel(), nullptr);
  EXPECT_EQ(s.statuses.back(), "Transfer aborted");
  EXPECT_EQ(s.server.Errors(), "");
}

// The lines a listing is handed on in as it arrives: CR LF, CR alone and LF
// alone each end a line, an empty line is kept, a last line without an end
// too, and a CR LF split between two reads of the data connection (it is
// read 128 KiB at a time: the first line fills the first read up to its CR)
// ends one line, not two.
TEST(FtpScripted, ListingLinesAcrossReads) {
  constexpr std::size_t kRead = 131072;
  const std::string first = std::string(kRead - 4, 'x') + "one";
  Scripted s(kLogin + "< PASV\n> 227 Entering Passive Mode ({pasv1})\n< LIST\n> 150 here\n@1 >fill " +
             std::to_string(kRead - 4) + " x\n@1 >raw one\\r\n@1 >raw \\ntwo\\r\\n\\r\\nthree\\n\\rfour\\r" +
             "five\\nsix\\r\\r\\nseven\n@1 close\n> 226 done\n");
  s.ftp.OpenConnection();
  Lines lines;
  EXPECT_FALSE(s.ftp.ListDirectoryEach([&](std::string_view line) { lines.emplace_back(line); }));
  EXPECT_EQ(lines, (Lines{first, "two", "", "three", "", "four", "five", "six", "", "seven"}));
  EXPECT_TRUE(test::ScriptRanClean(s.server));
}

// Bytes from 0x80 up are decoded (here from Windows-1252, the server has no
// UTF-8) in whichever read of the data connection they arrive: in the read
// that ends a line begun in a read of plain ASCII, or in a read before the
// plain one that ends their line.
TEST(FtpScripted, ListingLineDecodedWhateverReadItsHighByteCameIn) {
  constexpr std::size_t kRead = 131072;
  struct Case {
    const char* what;
    std::string first, second;  // the raw bytes after the fill, in two sends
    Lines expected;             // after the filled line's x's
  } cases[] = {
      {"high byte in the second read", "ab", "\\xE9\\r\\nok\\r\\n", {"ab\xc3\xa9", "ok"}},
      {"high byte in the first read",
       "a\\xE9",
       "b\\r\\nok\\r\\n",
       {"a\xc3\xa9"
        "b",
        "ok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scripted s(kLogin + "< PASV\n> 227 Entering Passive Mode ({pasv1})\n< LIST\n> 150 here\n@1 >fill " +
               std::to_string(kRead - 2) + " x\n@1 >raw " + c.first + "\n@1 >raw " + c.second +
               "\n@1 close\n> 226 done\n");
    s.ftp.OpenConnection();
    Lines lines;
    s.ftp.ListDirectoryEach([&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, kRead - 2), std::string(kRead - 2, 'x'));
    EXPECT_EQ((Lines{lines[0].substr(kRead - 2), lines[1]}), c.expected);
    EXPECT_TRUE(test::ScriptRanClean(s.server));
  }
}

// Lines are bounded as well as bytes: each costs its parsed item far more
// than its text, so 4 MiB of empty lines must not become gigabytes. One
// line past the limit is refused, and the last listing stays.
TEST(FtpScripted, ListingOfTooManyLinesIsRefused) {
  for (const std::size_t count : {2097152u, 2097153u}) {
    SCOPED_TRACE(count);
    Scripted s(kLogin + RepeatedListing(std::to_string(count), ""));
    s.ftp.OpenConnection();
    Lines lines{"earlier"};
    if (count > 2097152u) {
      EXPECT_EQ(test::ThrownMessage<ENetFTPListingTooLarge>([&] { s.ftp.ListDirectory(&lines); }),
                "Directory listing too large.");
      EXPECT_EQ(lines, Lines{"earlier"});
      EXPECT_TRUE(s.ftp.ListResult().Lines.empty());
    } else {
      s.ftp.ListDirectory(&lines);
      EXPECT_EQ(lines.size(), count);
      EXPECT_EQ(lines.back(), "");
    }
    EXPECT_EQ(s.server.Errors(), "");
  }
}

// A real folder of a million backup files: a listing far beyond anything
// the program meets, which must still work. Under the sanitizers a listing of
// a million took most of the test's time limit on a loaded machine; a tenth
// of it runs the same code there, and the release build lists the million.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kHugeListing = 100000;
#else
constexpr size_t kHugeListing = 1000000;
#endif

TEST(FtpScripted, ListingOfAMillionEntries) {
  Scripted s(kLogin +
             RepeatedListing(std::to_string(kHugeListing),
                             "-rw-r--r--   1 ridola   ridola   2147483648 Dec 13 07:35 RIDOLA_{n}_Monday.BAK"));
  s.ftp.OpenConnection();
  Lines lines;
  s.ftp.ListDirectory(&lines);
  const std::string last = kHugeListing == 1000000 ? "1000000" : "0100000";
  ASSERT_EQ(lines.size(), kHugeListing);
  EXPECT_EQ(lines.back(), "-rw-r--r--   1 ridola   ridola   2147483648 Dec 13 07:35 RIDOLA_" + last + "_Monday.BAK");
  TNetFTPListItems& items = s.ftp.ListingItems();
  ASSERT_EQ(items.Count(), kHugeListing);
  EXPECT_EQ(items[0].Name, "RIDOLA_0000001_Monday.BAK");
  EXPECT_EQ(items[kHugeListing - 1].Name, "RIDOLA_" + last + "_Monday.BAK");
  EXPECT_EQ(items[kHugeListing - 1].FileSize, 2147483648);
  EXPECT_EQ(s.server.Errors(), "");
}

TEST(FtpScripted, BadPassiveRepliesFailTheTransfer) {
  // Numbers beyond 32 bits are no integers either (a port computed from one overflowed).
  const std::vector<std::string> badFields = {"x", "999999999999999999", "-99999999999"};
  std::string script = kLogin;
  for (const auto& field : badFields) {
    script += "< PASV\n> 227 Entering Passive Mode (127,0,0,1," + field + ",9)\n";
  }
  script += "< PASV\n> 425 Cannot open passive connection\n";
  Scripted s(script);
  s.ftp.OpenConnection();
  TNetMemoryStream target;
  for (const auto& field : badFields) {
    SCOPED_TRACE(field);
    if (const auto e = test::Caught<ENetConvertError>([&] { s.ftp.DownloadStream("a", target); })) {
      EXPECT_EQ(e->what(), "'" + field + "' is not a valid integer value");
    }
  }
  EXPECT_THROW(s.ftp.DownloadStream("a", target), ENetReplyRFCError);
  EXPECT_EQ(s.ftp.DataChannel(), nullptr);
}

TEST(FtpScripted, LocalFileRulesAreCheckedBeforeAnythingIsSent) {
  const std::string local = LocalPath("exists");
  std::ofstream(local) << "mine";
  Scripted s(kLogin + "<eof\n");
  s.ftp.OpenConnection();
  EXPECT_EQ(test::ThrownMessage<ENetFTPFileAlreadyExists>([&] { s.ftp.DownloadFile("x", local, false, false); }),
            "Destination file already exists.");
  TNetMemoryStream source("abc");
  EXPECT_EQ(test::ThrownMessage<ENetFTPUploadFileNameCanNotBeEmpty>([&] { s.ftp.UploadStream(source, ""); }),
            "The destination filename can not be empty");
  EXPECT_THROW(s.ftp.UploadFile(LocalPath("missing"), "x"), EFileStreamError);
  s.ftp.CloseConnection(false);
  ASSERT_TRUE(s.server.Wait());
  EXPECT_EQ(s.server.ReceivedLines().size(), 6u);  // the login only
  std::filesystem::remove(local);
}

TEST(FtpScripted, RestartProbeIsMadeOnceAndUploadClosesDataBeforeTheFinalReply) {
  const std::string local = LocalPath("resume");
  Scripted s(kLogin + R"(
    < REST 1
    > 350 Restarting at 1
    < REST 0
    > 350 Restarting at 0
    < PASV
    > 227 Entering Passive Mode ({pasv1})
    < REST 0
    > 350 Restarting at 0
    < RETR a.BAK
    > 150 sending
    @1 > abc
    @1 close
    > 226 done
  )" + test::PassiveUpload("APPE a.BAK", 5, 2));
  s.ftp.OpenConnection();
  s.ftp.DownloadFile("a.BAK", local, true, true);
  EXPECT_TRUE(s.ftp.RestartSupported());  // answered from memory
  TNetFileStream source(local, TFileOpenMode::ReadOnly);
  s.ftp.UploadStream(source, "a.BAK", true);
  ASSERT_TRUE(test::ScriptRanClean(s.server));
  EXPECT_EQ(s.server.Received(2), "abc\r\n");
  std::filesystem::remove(local);
}

// The delivery's check after an upload: SIZE only where the server lists
// it, 64-bit answers, and refusals with the server's text. An upload that
// replaces the remote file goes out as STOR.
TEST(FtpScripted, RemoteSizeWhereOfferedAndStorForAReplacingUpload) {
  {
    Scripted s(kLogin + "< QUIT\n> 221 bye\n");
    s.ftp.OpenConnection();
    EXPECT_EQ(s.ftp.Size("a.BAK"), -1);  // FEAT was refused: nothing is asked
    s.ftp.CloseConnection();
    ASSERT_TRUE(test::ScriptRanClean(s.server));
  }
  Scripted s(test::LoginWithFeatures(" SIZE\\r\\n MDTM\\r\\n") + "< TYPE I\n> 200 ok\n" +
             test::PassiveUpload("STOR a.BAK", 3) + R"(
    < SIZE a.BAK
    > 213 5368709120
    < SIZE weg.BAK
    > 550 weg.BAK: No such file or directory
    < SIZE raar.BAK
    > 213 ongeveer veel
  )");
  s.ftp.OpenConnection();
  s.ftp.SetTransferType(ftBinary);
  TNetMemoryStream source("abc");
  s.ftp.UploadStream(source, "a.BAK", false);
  EXPECT_EQ(s.ftp.Size("a.BAK"), 5368709120);
  if (const auto e = test::Caught<ENetReplyRFCError>([&] { s.ftp.Size("weg.BAK"); })) {
    EXPECT_EQ(e->ReplyCode(), 550);
    EXPECT_STREQ(e->what(), "weg.BAK: No such file or directory\r\n");
  }
  EXPECT_EQ(test::ThrownMessage<ENetFTPInvalidSizeReply>([&] { s.ftp.Size("raar.BAK"); }),
            "Server sent an invalid file size (ongeveer veel)");
  ASSERT_TRUE(test::ScriptRanClean(s.server));
  EXPECT_EQ(s.server.Received(1), "abc");
  s.ftp.CloseConnection(false);
}

TEST(FtpScripted, ResumedUploadAndTheServersHashes) {
  Scripted s(test::LoginWithFeatures(" HASH SHA-256;SHA-1*;MD5\\r\\n XCRC\\r\\n XSHA1\\r\\n") +
             "< REST 4\n> 350 restarting at 4\n" + test::PassiveUpload("STOR a.BAK", 3) + R"(
    < OPTS HASH SHA-256
    > 200 SHA-256
    < HASH a.BAK
    > 213 SHA-256 0-6 3A6EB0790F39AC87C94F3856B2DD2C5D110E6811602261A9A923D3BB23ADC8B7 a.BAK
    < XSHA1 a.BAK
    > 250 0x0123456789ABCDEF0123456789abcdef01234567
    < XCRC a.BAK
    > 250-Computing
    > 250 1A2B3C4D
    < XCRC kort.BAK
    > 250 1A2B3C
    < XSHA1 weg.BAK
    > 550 weg.BAK: not a file
    < XMD5 a.BAK
    > 500 Unknown command
  )");
  s.ftp.OpenConnection();
  EXPECT_THAT(s.ftp.ListedHashCommands(),
              ::testing::ElementsAre(TNetFTPHashCommand::HashSha256, TNetFTPHashCommand::HashSha1,
                                     TNetFTPHashCommand::XSha1, TNetFTPHashCommand::XCrc));
  TNetMemoryStream source("0123abc");
  s.ftp.UploadStreamFrom(source, "a.BAK", 4);
  EXPECT_EQ(s.ftp.RemoteHash(TNetFTPHashCommand::HashSha256, "a.BAK", 2000),
            "3a6eb0790f39ac87c94f3856b2dd2c5d110e6811602261a9a923d3bb23adc8b7");
  EXPECT_EQ(s.ftp.RemoteHash(TNetFTPHashCommand::XSha1, "a.BAK", 2000), "0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(s.ftp.RemoteHash(TNetFTPHashCommand::XCrc, "a.BAK", 2000), "1a2b3c4d");
  EXPECT_THROW(s.ftp.RemoteHash(TNetFTPHashCommand::XCrc, "kort.BAK", 2000), ENetFTPInvalidHashReply);
  struct Refusal {
    TNetFTPHashCommand command;
    const char* name;
    int code;
  } refusals[] = {{TNetFTPHashCommand::XSha1, "weg.BAK", 550}, {TNetFTPHashCommand::XMd5, "a.BAK", 500}};
  for (const Refusal& r : refusals) {
    try {
      s.ftp.RemoteHash(r.command, r.name, 2000);
      ADD_FAILURE() << r.name << ": no exception";
    } catch (const ENetReplyRFCError& e) {
      EXPECT_EQ(e.ReplyCode(), r.code);
    }
  }
  ASSERT_TRUE(test::ScriptRanClean(s.server));
  EXPECT_EQ(s.server.Received(1), "abc");
  s.ftp.CloseConnection(false);
}

TEST(FtpScripted, ServerGoneWithAnUnreadReply) {
  Scripted s(kLogin + "> 421 Timeout, closing\nclose\n");
  TNetIOHandlerTLS& io = test::AttachWatchedHandler(s.ftp);
  s.ftp.OpenConnection();
  ASSERT_TRUE(s.server.Wait());
  ASSERT_TRUE(test::WaitForPeerClose(io.Binding().Handle()));
  // The window polls: the first poll takes the reply in, a later one sees the close.
  EXPECT_TRUE(s.ftp.IsConnected());
  EXPECT_TRUE(s.ftp.IsConnected());  // the unread reply keeps it "connected"
  EXPECT_EQ(test::ThrownMessage<ENetConnClosedGracefully>([&] { s.ftp.CloseConnection(); }),
            "Connection Closed Gracefully.");
  EXPECT_EQ(s.disconnected, 0);
  // The close discarded the unread reply: the component can connect again.
  EXPECT_FALSE(s.ftp.IsConnected());
  s.ftp.CloseConnection();  // a second close has nothing left to do
  EXPECT_EQ(s.disconnected, 0);
}

TEST(FtpScripted, OverLongReplyAndSilentServerFailWithinTheTimeOuts) {
  {
    Scripted s(">fill 20000 9\n<eof\n");
    EXPECT_THROW(s.ftp.OpenConnection(), ENetReadLnMaxLineLengthExceeded);
    EXPECT_FALSE(s.ftp.IsConnected());
  }
  {
    Scripted s("stall 3000\n", 200);
    EXPECT_THROW(s.ftp.OpenConnection(), ENetReadTimeout);
  }
  {
    Scripted s("> 220 hi\n< USER u\nclose\n");
    EXPECT_THROW(s.ftp.OpenConnection(), ENetConnClosedGracefully);
  }
}

}  // namespace
}  // namespace ridola
