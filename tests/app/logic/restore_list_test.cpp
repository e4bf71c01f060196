// The restore list made from a listing's lines, and the local path a listed
// name is fetched to: only names that stay one file in the restore folder
// are shown or used.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/logic/datacenter.h"
#include "app/logic/restore_download.h"
#include "net/ftp_list.h"
#include "net/net_exceptions.h"
#include "tests/net/scripted_ftp.h"
#include "tests/support/expect_throw.h"
#include "tests/support/file_bytes.h"
#include "tests/support/ftp_peer.h"
#include "tests/support/script_ran_clean.h"

namespace ridola {
namespace {

using ::testing::ElementsAreArray;

std::vector<std::string> Names(const std::vector<TRemoteEntry>& entries) {
  std::vector<std::string> names;
  for (const TRemoteEntry& e : entries) names.push_back(e.name);
  return names;
}

// Names a server may list that must never become a local file name.
const std::vector<std::string> kUnusable = {
    "../RidolaBackup.xml",
    "a/b",
    "/etc/passwd",
    "a\\b",
    "..\\RidolaBackup.xml",
    ".",
    "..",
    "",
    std::string("a\0b.BAK", 7),
    "a\x1b[2Jb.BAK",
    "a\tb.BAK",
    "a\x7f.BAK",
    "a\rb",
    "a\nb",
};

TEST(RestoreList, UnknownLayoutShowsTheLastWordOfEachLine) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> shown;
  } cases[] = {
      {"plain", {"total 2", "x 1 RIDOLA_1.BAK", "x 2 RIDOLA_2.BAK"}, {"RIDOLA_1.BAK", "RIDOLA_2.BAK"}},
      {"a line ending in blanks", {"x 1 RIDOLA_1.BAK  ", "x 2 RIDOLA_2.BAK \t"}, {"RIDOLA_1.BAK", "RIDOLA_2.BAK"}},
      {"lines of blanks or nothing", {"x RIDOLA_1.BAK", "   ", "", "\t"}, {"RIDOLA_1.BAK"}},
      {"a line without blanks is the name", {"RIDOLA_1.BAK"}, {"RIDOLA_1.BAK"}},
      {"only the first line may be a total", {"x a.BAK", "total b.BAK"}, {"a.BAK", "b.BAK"}},
      {"dot entries", {"x .", "x ..", "x ..."}, {"..."}},
      {"names that leave the folder", {"x ../x", "x a/b", "x a\\b", "x ok.BAK"}, {"ok.BAK"}},
      {"control characters", {std::string("x a\0b", 5), "x a\x01-b", "x ok.BAK"}, {"ok.BAK"}},
  };
  for (const Case& c : cases) {
    const std::vector<TRemoteEntry> entries = RestoreEntries(c.lines, nullptr);
    EXPECT_THAT(Names(entries), ElementsAreArray(c.shown)) << c.what;
    for (const TRemoteEntry& e : entries) EXPECT_FALSE(e.sizeKnown) << c.what;
  }
}

TEST(RestoreList, ParsedListingShowsOnlyNamesThatStayInTheFolder) {
  TNetFTPListItems items;
  auto add = [&items](const std::string& name, std::int64_t size) {
    auto item = std::make_unique<TNetFTPListItem>();
    item->Name = name;
    item->FileSize = size;
    items.Add(std::move(item));
  };
  add("met spaties erin.BAK", 30);
  for (const std::string& name : kUnusable) add(name, 99);
  add("RIDOLA_1234_maandag.BAK", 20);
  const std::vector<std::string> lines(items.Count(), "a line");
  const std::vector<TRemoteEntry> entries = RestoreEntries(lines, &items);
  ASSERT_THAT(Names(entries), ElementsAreArray({"met spaties erin.BAK", "RIDOLA_1234_maandag.BAK"}));
  EXPECT_EQ(entries[0].size, 30);
  EXPECT_EQ(entries[1].size, 20);
}

TEST(RestorePath, PlainNamesJoinTheFolderAndNothingElseIsAccepted) {
  const std::string folder = "/opt/ridola/Restore/";
  // UTF-8 characters, the control-free C1 range as a Windows-1252 server's
  // undefined bytes arrive, and dots that are part of a name.
  for (const std::string name : {"RIDOLA_1234_maandag.BAK", "met spaties.BAK", "\xc3\xa9t\xc3\xa9.BAK",
                                 "\xc2\x81\xc2\x8d.BAK", "...", "..BAK", ".verborgen", "a:b"}) {
    EXPECT_TRUE(IsPlainFileName(name)) << name;
    EXPECT_EQ(RestorePath(folder, name), folder + name);
  }
  for (const std::string& name : kUnusable) {
    EXPECT_FALSE(IsPlainFileName(name)) << name;
    EXPECT_THAT(test::ThrownMessage<ERestoreName>([&] { RestorePath(folder, name); }),
                ::testing::StartsWith("Bestandsnaam van de server niet bruikbaar: "));
  }
  // The logbook shows a control character as its code.
  EXPECT_EQ(test::ThrownMessage<ERestoreName>([&] { RestorePath(folder, "a\x1b-b"); }),
            "Bestandsnaam van de server niet bruikbaar: a\\x1B-b");
}

}  // namespace
}  // namespace ridola

namespace ridola {
namespace {

// A folder whose listing spans many of the batches it is parsed in, by MLSD
// and by a classic LIST (a "total" line, "." and ".." first): every file
// arrives once, with its size, and the uploads in progress stay out.
TEST(RestoreListOfAFolder, ListingOfThousandsArrivesWholeByMlsdAndByList) {
  constexpr int kFiles = 9000;
  for (const bool classic : {false, true}) {
    SCOPED_TRACE(classic ? "LIST" : "MLSD");
    test::FtpPeer peer({.classicListing = classic});
    std::vector<std::string> expected;
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "RIDOLA_" + std::to_string(100000 + i) + "_maandag.BAK";
      test::WriteAll(peer.Root() + name, std::string(static_cast<std::size_t>(i % 7), 'x'));
      expected.push_back(name + " " + std::to_string(i % 7));
    }
    test::WriteAll(peer.Root() + "RIDOLA_1_dinsdag.BAK.upload", "half");
    TNetFTP ftp;
    ftp.SetHost("127.0.0.1");
    ftp.SetPort(peer.Port());
    ftp.Username = test::FtpPeer::User();
    ftp.Password = test::FtpPeer::Password();
    ftp.Passive = true;
    ftp.SetReadTimeout(20000);
    ftp.OpenConnection();
    std::vector<std::string> listed;
    for (const TRemoteEntry& e : ListFolder(ftp, "/"))
      listed.push_back(e.name + " " + (e.sizeKnown ? std::to_string(e.size) : "?"));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
    ftp.ReleaseConnection();
  }
}

// A long classic listing with lines the quick parse leaves to the parser
// (a link) and a line no parser reads (a month "Foo") far into it, where
// the listing's later parts are read on one thread and made entries on
// another, in batches whose strings are used again: every name arrives
// once, in the server's order, and the lines away from the bad one keep
// their sizes.
TEST(RestoreListOfAFolder, LongListingWithOddLinesArrivesInOrder) {
  const auto repeat = [](int count, const std::string& prefix, int size) {
    return "@1 >repeat " + std::to_string(count) + " -rw-r--r-- 1 a b " + std::to_string(size) + " Jan 05 2025 " +
           prefix + "{n}.BAK\n";
  };
  test::Scripted s(test::kLogin + "< CWD /\n> 250 ok\n< PASV\n> 227 Entering Passive Mode ({pasv1})\n< LIST\n" +
                   "> 150 here\n@1 > total 30003\n" + repeat(5000, "A", 7) +
                   "@1 > lrwxrwxrwx 1 a b 7 Jan 05 2025 link -> A0000001.BAK\n" + repeat(5000, "B", 8) +
                   "@1 > -rw-r--r-- 1 a b 7 Foo 05 2025 bad.BAK\n" + repeat(20000, "C", 9) + "@1 close\n> 226 done\n");
  s.ftp.OpenConnection();
  const std::vector<TRemoteEntry> entries = ListFolder(s.ftp, "/");
  std::vector<std::string> expected;
  const auto names = [&expected](const std::string& prefix, int count) {
    for (int n = 1; n <= count; ++n) {
      const std::string digits = std::to_string(n);
      expected.push_back(prefix + std::string(7 - digits.size(), '0') + digits + ".BAK");
    }
  };
  names("A", 5000);
  expected.push_back("link");
  names("B", 5000);
  expected.push_back("bad.BAK");
  names("C", 20000);
  ASSERT_EQ(Names(entries), expected);
  EXPECT_EQ(entries[0].size, 7);
  EXPECT_EQ(entries[5000].kind, TRemoteEntry::Kind::Link);
  EXPECT_EQ(entries.back().size, 9);
  EXPECT_TRUE(entries.back().sizeKnown);
  EXPECT_FALSE(entries[10001].sizeKnown);  // bad.BAK
  // The list is kept while the folder is shown: it does not keep the room
  // made for a listing of the most lines a listing may have.
  EXPECT_LT(entries.capacity(), 2 * entries.size());
  EXPECT_TRUE(test::ScriptRanClean(s.server));
}

// A listing cut off halfway through its lines fails with the server's
// reply, whatever part of it was still being parsed, and the connection
// lists again.
TEST(RestoreListOfAFolder, ListingCutOffFailsAndTheNextOneArrives) {
  test::Scripted s(test::kLogin +
                   "< CWD /\n> 250 ok\n< PASV\n> 227 Entering Passive Mode ({pasv1})\n< LIST\n> 150 here\n"
                   "@1 >repeat 20000 -rw-r--r-- 1 a b 7 Jan 05 2025 A{n}.BAK\n@1 >raw -rw-r--r-- 1 a\n@1 close\n"
                   "> 426 Connection lost\n"
                   "< CWD /\n> 250 ok\n< PASV\n> 227 Entering Passive Mode ({pasv2})\n< LIST\n> 150 here\n"
                   "@2 >repeat 9000 -rw-r--r-- 1 a b 7 Jan 05 2025 B{n}.BAK\n@2 close\n> 226 done\n");
  s.ftp.OpenConnection();
  if (const auto e = test::Caught<ENetReplyRFCError>([&] { ListFolder(s.ftp, "/"); })) {
    EXPECT_EQ(e->ReplyCode(), 426);
  }
  const std::vector<TRemoteEntry> entries = ListFolder(s.ftp, "/");
  ASSERT_EQ(entries.size(), 9000u);
  EXPECT_EQ(entries.back().name, "B0009000.BAK");
  EXPECT_TRUE(test::ScriptRanClean(s.server));
}

}  // namespace
}  // namespace ridola
