// Listing parsers on real listing lines.
#include <gtest/gtest.h>

#include "common/date_time.h"
#include "net/ftp_list.h"
#include "net/net_exceptions.h"
#include "tests/support/expect_throw.h"

namespace ridola {
namespace {

using Lines = std::vector<std::string>;

// Each case feeds its lines through format detection and expects exactly one item, so lines such
// as "total 8" and the "./sub:" folder header yield no item of their own. The header's "./" is
// dropped and it becomes a prefix of the following names, and a name's trailing slash is cut:
// "./sub:" plus "deeper/" gives "sub/deeper".
TEST(ListingParse, LinesBecomeItems) {
  struct Case {
    const char* name;
    Lines lines;
    std::string format;
    std::string itemName;
    int64_t size;
    TListItemKind kind;
    TDateTime modified;  // 0: not checked
  };
  // Unix times are expected at the listed minute plus 999 ms, and Windows NT times at the whole
  // minute. "Jan 05 14:30" has no year, and with today fixed at 2026-12-13 it lands in 2026. The
  // 2^63-1 cases show that sizes are kept up to the largest signed 64-bit value in all three line
  // formats.
  const std::vector<Case> cases = {
      {"unix with total line",
       {"total 8", "-rw-r--r--   1 ftp  ftp  104857600 Jan 05 14:30 RIDOLA_1.BAK"},
       "Unix",
       "RIDOLA_1.BAK",
       104857600,
       ikFile,
       EncodeDate(2026, 1, 5) + EncodeTime(14, 30, 0, 999)},
      {"unix with year",
       {"-rw-r--r-- 1 ftp ftp 104857600 Jan 05 2011 a b.BAK"},
       "Unix",
       "a b.BAK",
       104857600,
       ikFile,
       EncodeDate(2011, 1, 5) + EncodeTime(0, 0, 0, 999)},
      {"unix without group", {"-rw-r--r-- 1 ftp 1234 Jan 05 2011 x.BAK"}, "Unix", "x.BAK", 1234, ikFile, 0},
      {"unix inode and blocks",
       {"  12345    8 -rw-r--r-- 1 root root 4096 Mar 10 2020 f"},
       "Unix",
       "f",
       4096,
       ikFile,
       EncodeDate(2020, 3, 10) + EncodeTime(0, 0, 0, 999)},
      {"unix symlink to folder",
       {"lrwxrwxrwx 1 root root 7 Jan 05 2011 link -> target/"},
       "Unix",
       "link",
       7,
       ikSymLinkDir,
       0},
      {"unix device", {"crw-rw-rw- 1 root root 1, 3 Jan 05 2011 null"}, "Unix", "null", 0, ikCharDevice, 0},
      {"unix folder header",
       {"./sub:", "drwxr-xr-x 2 a b 4096 Jan 05 2011 deeper/"},
       "Unix",
       "sub/deeper",
       4096,
       ikDirectory,
       0},
      {"unitree", {"-rw-r--r-- 1 owner group AR 9 1234 Jan 05 2011 t.dat"}, "Unitree", "t.dat", 1234, ikFile, 0},
      {"windows file",
       {"01-05-11  02:30PM            104857600 RIDOLA_1.BAK"},
       "Windows NT",
       "RIDOLA_1.BAK",
       104857600,
       ikFile,
       EncodeDate(2011, 1, 5) + EncodeTime(14, 30, 0, 0)},
      {"windows folder",
       {"01-05-11  02:30PM       <DIR>          My Backups"},
       "Windows NT",
       "My Backups",
       0,
       ikDirectory,
       EncodeDate(2011, 1, 5) + EncodeTime(14, 30, 0, 0)},
      {"windows iso date",
       {"2011-01-05  14:30                 1234 iso.BAK"},
       "Windows NT",
       "iso.BAK",
       1234,
       ikFile,
       EncodeDate(2011, 1, 5) + EncodeTime(14, 30, 0, 0)},
      // Sizes beyond 32 bits, up to the largest signed 64-bit value.
      {"unix 5 GiB", {"-rw-r--r-- 1 ftp ftp 5368709120 Jan 05 2011 big.BAK"}, "Unix", "big.BAK", 5368709120, ikFile, 0},
      {"unix 2^63-1",
       {"-rw-r--r-- 1 ftp ftp 9223372036854775807 Jan 05 2011 max.BAK"},
       "Unix",
       "max.BAK",
       9223372036854775807,
       ikFile,
       0},
      {"unitree 5 GiB",
       {"-rw-r--r-- 1 owner group AR 9 5368709121 Jan 05 2011 t.dat"},
       "Unitree",
       "t.dat",
       5368709121,
       ikFile,
       0},
      {"unitree 2^63-2",
       {"-rw-r--r-- 1 owner group AR 9 9223372036854775806 Jan 05 2011 t.dat"},
       "Unitree",
       "t.dat",
       9223372036854775806,
       ikFile,
       0},
      {"windows 5 GiB",
       {"01-05-11  02:30PM           5368709122 big.BAK"},
       "Windows NT",
       "big.BAK",
       5368709122,
       ikFile,
       0},
      {"windows 2^63-1",
       {"01-05-11  02:30PM  9223372036854775807 max.BAK"},
       "Windows NT",
       "max.BAK",
       9223372036854775807,
       ikFile,
       0},
  };
  // A fixed "today": lines without a year fall in the year up to it.
  const TNetFTPRegParseList registry(true, [] { return EncodeDate(2026, 12, 13) + EncodeTime(8, 0, 0, 0); });
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TNetFTPListItems items;
    std::string format;
    // The detected format's name comes back through the last argument. This ASSERT, like the one
    // below, returns from the whole test, so the first case that fails hides every case after it.
    ASSERT_TRUE(registry.DetectAndParse(k.lines, items, true, "UNIX Type: L8", format));
    EXPECT_EQ(format, k.format);
    // The count is checked before items[0] is read, because indexing past the end throws (see
    // UnixDetailsAndSkippedLines).
    ASSERT_EQ(items.Count(), 1u);
    EXPECT_EQ(items[0].Name, k.itemName);
    EXPECT_EQ(items[0].FileSize, k.size);
    EXPECT_EQ(items[0].Kind, k.kind);
    if (k.modified != 0) {
      // Modified is a date plus a fraction of a day in a double, and the sums of EncodeDate and
      // EncodeTime are compared within a few units in the last place, not bit for bit.
      EXPECT_DOUBLE_EQ(items[0].Modified, k.modified);
    }
  }
}

// A Unix line shows the time instead of the year for files of the last half
// year; a date later in the year than today belongs to the year before.
TEST(ListingParse, UnixLineWithoutYearFallsInTheYearUpToToday) {
  struct Case {
    int todayYear, todayMonth, todayDay;
    const char* date;  // month and day as listed
    int month, day, year;
  };
  // A date after today's date goes to the year before. With today 2026-12-13, "Dec 14" becomes
  // 2025 but "Dec 13" stays in 2026, even though its 23:59 is later than today's 08:00, so the
  // rule compares dates, not times. Leap days follow the same rule: on 2024-02-29, "Feb 29" is
  // 2024 and "Mar 01" is 2023. On 2027-01-01, "Jan 02" is 2026.
  const Case cases[] = {
      {2026, 12, 13, "Dec 12", 12, 12, 2026}, {2026, 12, 13, "Dec 13", 12, 13, 2026},  // later today
      {2026, 12, 13, "Dec 14", 12, 14, 2025}, {2026, 12, 13, "Jan 05", 1, 5, 2026},
      {2026, 12, 13, "Nov 30", 11, 30, 2026}, {2026, 12, 31, "Dec 31", 12, 31, 2026},
      {2026, 12, 31, "Jan 01", 1, 1, 2026},   {2027, 1, 1, "Jan 01", 1, 1, 2027},
      {2027, 1, 1, "Jan 02", 1, 2, 2026},     {2027, 1, 1, "Dec 31", 12, 31, 2026},
      {2024, 2, 29, "Feb 29", 2, 29, 2024},   {2024, 2, 29, "Mar 01", 3, 1, 2023},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " listed on " + std::to_string(c.todayYear) + "-" +
                 std::to_string(c.todayMonth) + "-" + std::to_string(c.todayDay));
    const TDateTime today = EncodeDate(c.todayYear, c.todayMonth, c.todayDay) + EncodeTime(8, 0, 0, 0);
    // Each case builds its own registry, because the clock is handed over at construction. The
    // lambda holds `today` by reference, and `today` lives as long as this registry does.
    const TNetFTPRegParseList registry(true, [&] { return today; });
    TNetFTPListItems items;
    std::string format;
    // The system reply is empty here, and the line's shape alone still makes it parse as Unix.
    ASSERT_TRUE(registry.DetectAndParse({std::string("-rw-r--r-- 1 ftp ftp 1 ") + c.date + " 23:59 a.BAK"}, items, true,
                                        "", format));
    ASSERT_EQ(items.Count(), 1u);
    // The listed 23:59 comes back with 999 ms added, as in the table above.
    EXPECT_DOUBLE_EQ(items[0].Modified, EncodeDate(c.year, c.month, c.day) + EncodeTime(23, 59, 0, 999));
  }
}

// The shared registry runs on the real clock. That does not matter here, because both dated lines
// carry a year.
TEST(ListingParse, UnixDetailsAndSkippedLines) {
  TNetFTPListItems items;
  std::string format;
  TNetFTPRegParseList::Instance().DetectAndParse(
      {"total 2", "-rw-r--r-- 1 ftp 1234 Jan 05 2011 a", "lrwxrwxrwx 1 r g 7 Jan 05 2011 l -> t"}, items, true, "",
      format);
  // "total 2" gives no item, so three lines give two items.
  ASSERT_EQ(items.Count(), 2u);
  const auto& a = dynamic_cast<TNetUnixFTPListItem&>(items[0]);
  EXPECT_EQ(a.GroupName, "ftp");
  // With only one name before the size, that name goes to GroupName and OwnerName stays empty.
  EXPECT_EQ(a.OwnerName, "");
  EXPECT_EQ(a.PermissionText, "-rw-r--r--");
  const auto& l = dynamic_cast<TNetUnixFTPListItem&>(items[1]);
  EXPECT_EQ(l.Kind, ikSymLink);
  // The text after " -> " becomes the link target, and the item kind is a plain symlink because
  // the target has no trailing slash (compare ikSymLinkDir above).
  EXPECT_EQ(l.LinkedItemName, "t");
  // An index equal to Count() throws, and the message carries the index.
  EXPECT_EQ(test::ThrownMessage<ENetListIndexError>([&] { items[2]; }), "List index out of bounds (2)");
}

TEST(ListingParse, UnacceptedListingsAndBadDates) {
  TNetFTPListItems items;
  std::string format = "x";
  // A listing made only of a "total" line is not accepted: the call returns false, clears the
  // format name that held "x", and adds no items.
  EXPECT_FALSE(TNetFTPRegParseList::Instance().DetectAndParse({"total 0"}, items, true, "", format));
  EXPECT_EQ(format, "");
  EXPECT_EQ(items.Count(), 0u);

  // A registry built with false has no parsers, so any parse throws instead of returning false.
  TNetFTPRegParseList empty(false);
  EXPECT_EQ(test::ThrownMessage<ENetFTPListParseError>([&] { empty.DetectAndParse({"a"}, items, true, "", format); }),
            "No FTP listing parser classes have been registered.");

  // An unknown month word: the date error comes out of the parse.
  EXPECT_EQ(test::ThrownMessage<ENetConvertError>([&] {
              // An unknown month word is not swallowed: the date error propagates out of
              // DetectAndParse.
              TNetFTPRegParseList::Instance().DetectAndParse({"-rw-r--r-- 1 a b 1 Foo 05 2011 x"}, items, true, "",
                                                             format);
            }),
            "Invalid argument to date encode");

  // Windows NT date or time errors leave the date at 0, also on a line too short for its date.
  for (const char* bad : {"2011-", "2011-01", "01-05-11  99:99PM  7 t.BAK", "13-45-11  02:30PM  7 t.BAK"}) {
    SCOPED_TRACE(bad);
    ASSERT_TRUE(TNetFTPRegParseList::Instance().DetectAndParse(
        {bad, "01-05-11  02:30PM            104857600 RIDOLA_1.BAK"}, items, true, "", format));
    EXPECT_EQ(format, "Windows NT");
    ASSERT_EQ(items.Count(), 2u);
    EXPECT_EQ(items[0].Modified, 0);
    EXPECT_EQ(items[1].FileSize, 104857600);
  }

  // Names only.
  EXPECT_TRUE(TNetFTPRegParseList::Instance().DetectAndParse({"a.BAK", "", "b.BAK"}, items, false, "", format));
  EXPECT_EQ(format, "NLST");
  ASSERT_EQ(items.Count(), 2u);
  EXPECT_EQ(items[1].Name, "b.BAK");
}

// Fact names match in any case ("Type", "type"). "sizd" gives a folder its size, ".5" seconds
// becomes 500 ms, and UNIX.mode 0644 becomes "-rw-r--r--". The "." entry is kept as an item, so
// six lines give six items. 9223372036854775808 is one past the signed 64-bit maximum.
TEST(ListingParse, MachineListingFacts) {
  TNetFTPListItems items;
  ParseMachineListing({"Type=file;Size=10;Modify=20110105143000.5;UNIX.mode=0644;Unique=8U1; a b.BAK",
                       "type=cdir;sizd=4096; .", "type=file;perm=r; nosize", "type=file;size=5368709120; big",
                       "type=file;size=9223372036854775807; max", "type=file;size=9223372036854775808; beyond"},
                      items);
  ASSERT_EQ(items.Count(), 6u);
  EXPECT_EQ(items[3].FileSize, 5368709120);
  EXPECT_EQ(items[4].FileSize, 9223372036854775807);
  EXPECT_TRUE(items[4].SizeKnown);
  EXPECT_FALSE(items[5].SizeKnown);  // past the 64-bit range: no size rather than a wrong one
  const auto& a = dynamic_cast<TNetMLSTFTPListItem&>(items[0]);
  EXPECT_EQ(a.Name, "a b.BAK");
  EXPECT_EQ(a.FileSize, 10);
  EXPECT_DOUBLE_EQ(a.Modified, EncodeDate(2011, 1, 5) + EncodeTime(14, 30, 0, 500));
  EXPECT_EQ(a.PermissionText, "-rw-r--r--");
  EXPECT_EQ(a.UniqueID, "8U1");
  EXPECT_EQ(items[1].Kind, ikDirectory);
  EXPECT_EQ(items[1].FileSize, 4096);
  EXPECT_FALSE(items[1].ModifiedKnown);
  EXPECT_FALSE(items[2].SizeKnown);
}

// The quick parse of big listings gives what the registry's parser gives,
// line for line, and leaves every line it does not read plainly to it.
TEST(ListingParse, QuickParseMatchesTheParserOrDeclines) {
  struct Case {
    std::string line;
    bool plain;  // the quick parse reads it
  };
  // Plain lines include an empty line, a "total" line, odd spacing and a size with letters.
  // Declined lines include impossible dates, ISO dates, seconds, a missing group, links, devices,
  // a link count with leading zeros, an inode column, indentation, error text and folder headers.
  // The run of "Dec 14" lines shifts one column at a time around the same date, so each date field
  // is checked on its own.
  const Case unix[] = {
      {"-rw-r--r--    1 0        0          1048576 Dec 14 01:28 RIDOLA_0000000_maandag.BAK", true},
      {"-rw-r--r--   1 root     root    5368709120 Jan 05  2011 big.BAK", true},
      {"drwxr-xr-x   2 owner    group        4096 Jan 01 10:00 sub/", true},
      {"-rwxr-xr-x   1 a b 7 Dec 31 23:59 run*", true},
      {"-rw-r--r--   1 a b 7 Dec 14 08:00 name with  two blanks", true},
      // Dates that share a line's date but for one column, one after the other.
      {"-rw-r--r--   1 a b 7 Dec 14 08:00 the same date", true},
      {"-rw-r--r--   1 a b 7 Dec 14 08:01 a minute later", true},
      {"-rw-r--r--   1 a b 7 Dec 14  2011 that day in 2011", true},
      {"-rw-r--r--   1 a b 7 Dec 14 2011 one blank less", true},
      {"-rw-r--r--   1 a b 7 Dec 15 2011 the day after", true},
      {"-rw-r--r--   1 a b 7 Nov 15 2011 the month before", true},
      {"-rw-r--r--   1 a b 7 Dec 15 08:00 last year", true},
      {"-rw-r--r--   1 a b 7 Mar 01 99 old", true},
      {"-rw-r--r--   1 a b 12a Mar 01 2020 odd size", true},
      {"", true},
      {"total 12", true},
      {"-rw-r--r--   1 a b 7 Feb 30 08:00 no such day", false},
      {"-rw-r--r--   1 a b 7 Mar 01 25:00 no such hour", false},
      {"-rw-r--r--   1 a b 7 2011-01-05 08:00 iso", false},
      {"-rw-r--r--   1 a b 7 Mar 01 08:00:07 2011 seconds", false},
      {"-rw-r--r--   1 ftp 1234 Jan 05 2011 no group", false},
      {"-rw-r--r--   1 a Dec 7 Jan 05 2011 group like a month", false},
      {"lrwxrwxrwx   1 a b 7 Jan 05 2011 l -> t", false},
      {"crw-r--r--   1 a b 4, 64 Jan 05 2011 tty", false},
      {"-rw-r--r--   0001 a b 7 Jan 05 2011 zero links", false},
      {"12345 -rw-r--r-- 1 a b 7 Jan 05 2011 inode", false},
      {"  -rw-r--r-- 1 a b 7 Jan 05 2011 indented", false},
      {"/bin/ls: cannot open", false},
      {"sub:", false},
  };
  // Today is 2026-12-14 08:00. "Dec 14 08:00" is exactly now and stays in 2026, while "Dec 15
  // 08:00" falls after today and goes to 2025.
  const TDateTime today = EncodeDate(2026, 12, 14) + EncodeTime(8, 0, 0, 0);
  const TNetFTPRegParseList registry(true, [&] { return today; });
  // An ASSERT in this lambda returns only from the lambda: a count mismatch skips the field
  // checks, but the test goes on.
  const auto same = [](const std::vector<TNetPlainListItem>& quick, const TNetFTPListItems& items) {
    ASSERT_EQ(quick.size(), items.Count());
    for (std::size_t i = 0; i < quick.size(); ++i) {
      EXPECT_EQ(quick[i].Name, items[i].Name);
      EXPECT_EQ(quick[i].FileSize, items[i].FileSize);
      EXPECT_EQ(quick[i].SizeKnown, items[i].SizeKnown);
      EXPECT_DOUBLE_EQ(quick[i].Modified, items[i].Modified);
      EXPECT_EQ(quick[i].ModifiedKnown, items[i].ModifiedKnown);
      EXPECT_EQ(quick[i].Kind, items[i].Kind);
    }
  };
  Lines plainLines;
  std::vector<TNetPlainListItem> quick;
  for (const Case& c : unix) {
    SCOPED_TRACE(c.line);
    const Lines line = {c.line};  // the items' names are views into it
    // quick is reused across calls. The count check in `same` catches any items left over from an
    // earlier line.
    EXPECT_EQ(QuickParseListing(line, false, today, quick), c.plain);
    if (!c.plain) continue;
    plainLines.push_back(c.line);
    TNetFTPListItems items;
    // ParseWithFormat forces the Unix parser without detection, so the quick parse is compared
    // with that one parser only.
    registry.ParseWithFormat(line, items, "Unix");
    same(quick, items);
  }
  // A batch of plain lines at once, and one with a line the parser must read.
  TNetFTPListItems items;
  // All plain lines read together still agree item for item, so both sides skip the empty and
  // "total" lines in the same way.
  ASSERT_TRUE(QuickParseListing(plainLines, false, today, quick));
  registry.ParseWithFormat(plainLines, items, "Unix");
  same(quick, items);
  // The last table line, "sub:", is a declined folder header. One such line anywhere makes the
  // whole batch decline.
  plainLines.push_back(unix[std::size(unix) - 1].line);
  EXPECT_FALSE(QuickParseListing(plainLines, false, today, quick));

  // Machine listings: every line is read plainly.
  const Lines machine = {"Type=file;Size=10;Modify=20110105143000.5;UNIX.mode=0644; a b.BAK",
                         "type=cdir;sizd=4096; .",
                         "type=dir;size=x;sizd=7;modify=2011; sub",
                         "type=file;perm=r; nosize",
                         "type=file;size=9223372036854775808; beyond",
                         "",
                         "no facts",
                         "type=OS.unix=slink:/t;size=3;modify=20111301000000; link"};
  // With true, every machine line is read plainly, including an empty line, a line with no facts,
  // month 13 and a link type.
  ASSERT_TRUE(QuickParseListing(machine, true, today, quick));
  // items still holds the Unix batch from above, so it is emptied before the machine parse.
  items.Clear();
  ParseMachineListing(machine, items);
  same(quick, items);
}

TEST(ListingParse, RegistryKeepsItsOrder) {
  // The registry tries its parsers in this fixed order, so NLST and MLST come ahead of the three
  // line formats.
  EXPECT_EQ(TNetFTPRegParseList::Instance().Identities(), (Lines{"NLST", "MLST", "Unix", "Unitree", "Windows NT"}));
}

}  // namespace
}  // namespace ridola
