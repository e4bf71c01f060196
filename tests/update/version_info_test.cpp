/*
 * Tests TVersionInfo by writing an ELF file that carries a crafted version block, then calling
 * SetFileName and ReadInfos before inspecting Infos, Value, LastError and the flag getters.
 * Content builds the block from a fixed record, a translation list and string tables, and each
 * case adjusts one part of it. Infos holds "Name=value" lines: the fixed record's lines, then the
 * flags, language, charset and the chosen table's strings, in a set order rather than table order.
 * A failed read leaves the list empty and sets a nonzero LastError that tells the failure kind.
 */
#include "update/version_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/executable_folder.h"
#include "platform/version_resource.h"
#include "tests/support/temp_folder.h"
#include "tests/support/version_resource_file.h"

namespace ridola {
namespace {

using Lines = std::vector<std::string>;

class VersionInfoTest : public ::testing::Test {
 protected:
  test::TempFolder folder_;
  const std::string path_ = folder_.Path("program");
  // Reads a crafted file holding `block` (no resource when nullopt).
  TVersionInfo& Read(const std::optional<std::string>& block) {
    test::WriteElfWithVersionBlock(path_, block);
    info_.SetFileName(path_);
    info_.ReadInfos();
    return info_;
  }
  // The first translation is 0x0409/0x04B0, which matches the one table "040904B0", so these
  // strings are the ones listed. Each line is split at its first '='.
  static VersionResourceContent Content(uint32_t flags, const Lines& strings = {"Comments=c"}) {
    VersionResourceContent content;
    ParseVersionNumber("10.2.0.15", content.fixed.dwFileVersionMS, content.fixed.dwFileVersionLS);
    ParseVersionNumber("9.0.1.2", content.fixed.dwProductVersionMS, content.fixed.dwProductVersionLS);
    content.fixed.dwFileFlags = flags;
    content.translations = {{0x0409, 0x04B0}, {0x0413, 0x04E4}};
    content.stringTables.push_back({"040904B0", {}});
    for (const std::string& line : strings) {
      auto eq = line.find('=');
      content.stringTables[0].strings.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return content;
  }

  TVersionInfo info_;
};

// These five lines lead the list whenever a fixed record is present, given the fields Content
// leaves untouched.
const Lines kFixedLines = {"InternalFileVersion=10.2.0.15", "InternalProductVersion=9.0.1.2",
                           "OSVersion=Windows NT - Windows 32 bits", "FileType=Application", "FileSubType="};

TEST_F(VersionInfoTest, FullResourceGivesAllLinesInOrder) {
  VersionResourceContent content =
      Content(0, {"ProductVersion=9.0.1.2", "CompanyName=Kovat", "Comments=eerste", "OriginalFileName=a.exe"});
  // A table of another language is not looked at.
  content.stringTables.push_back({"041304E4", {{"FileDescription", "other"}}});
  TVersionInfo& info = Read(BuildVersionResource(content));
  Lines expected = kFixedLines;
  expected.insert(expected.end(), {"FlagDebug=0", "FlagPatched=0", "FlagPreRelease=0", "FlagPrivateBuild=0",
                                   "FlagSpecialBuild=0", "Language=U.S. English", "CharSet=Unicode", "Comments=eerste",
                                   "CompanyName=Kovat", "OriginalFileName=a.exe", "ProductVersion=9.0.1.2"});
  EXPECT_EQ(info.LastError(), 0);
  EXPECT_EQ(info.Infos(), expected);
  EXPECT_EQ(info.Value("InternalFileVersion"), "10.2.0.15");
  // An absent name gives an empty value.
  EXPECT_EQ(info.Value("LegalTrademarks"), "");

  // Rereading rebuilds the list from scratch instead of appending to it.
  info.ReadInfos();  // a second read gives the same list, not a doubled one
  EXPECT_EQ(info.Infos(), expected);
}

// A flag counts only if its bit is set in both flags and mask. For 0x28 with mask 0x08, only
// private build (0x08) is reported, and 0x20 is masked off. The PrivateBuild and SpecialBuild
// strings appear as "...Infos" lines only when their flag counts.
TEST_F(VersionInfoTest, FlagsNeedBothTheFlagAndTheMaskBit) {
  const Lines extras = {"Comments=c", "PrivateBuild=private", "SpecialBuild=special"};
  struct Case {
    uint32_t flags, mask;
    Lines flagLines;
    Lines tail;  // lines after Comments=c
  } cases[] = {
      {0x00,
       0x3F,
       {"FlagDebug=0", "FlagPatched=0", "FlagPreRelease=0", "FlagPrivateBuild=0", "FlagSpecialBuild=0"},
       {}},
      {0x3F,
       0x3F,
       {"FlagDebug=1", "FlagPatched=1", "FlagPreRelease=1", "FlagPrivateBuild=1", "FlagSpecialBuild=1"},
       {"PrivateBuildInfos=private", "SpecialBuildInfos=special"}},
      {0x28,
       0x08,
       {"FlagDebug=0", "FlagPatched=0", "FlagPreRelease=0", "FlagPrivateBuild=1", "FlagSpecialBuild=0"},
       {"PrivateBuildInfos=private"}},
      {0x03,
       0x3F,
       {"FlagDebug=1", "FlagPatched=0", "FlagPreRelease=1", "FlagPrivateBuild=0", "FlagSpecialBuild=0"},
       {}},
  };
  for (const Case& c : cases) {
    VersionResourceContent content = Content(c.flags, extras);
    content.fixed.dwFileFlagsMask = c.mask;
    TVersionInfo& info = Read(BuildVersionResource(content));
    Lines expected = kFixedLines;
    expected.insert(expected.end(), c.flagLines.begin(), c.flagLines.end());
    expected.insert(expected.end(), {"Language=U.S. English", "CharSet=Unicode", "Comments=c"});
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(info.Infos(), expected) << std::hex << c.flags << "/" << c.mask;
    EXPECT_EQ(info.PrivateBuild(), (c.flags & c.mask & 0x08) != 0);
    EXPECT_EQ(info.SpecialBuild(), (c.flags & c.mask & 0x20) != 0);
    EXPECT_EQ(info.Debug(), (c.flags & c.mask & 0x01) != 0);
  }
}

// The OS value is named from its high and low 16 bits separately, and values outside the tables
// give empty names. A subtype is named only for drivers (3) and fonts (4), so type 1 with subtype
// 5 gives an empty subtype.
TEST_F(VersionInfoTest, FixedRecordNamesFromTheLookupTables) {
  struct Case {
    uint32_t os, type, subtype;
    Lines lines;  // OSVersion, FileType, FileSubType
  } cases[] = {
      {0, 1, 5, {"OSVersion=Unknown -  ", "FileType=Application", "FileSubType="}},
      {4, 6, 0, {"OSVersion=Unknown - Windows 32 bits", "FileType=", "FileSubType="}},
      {0x10001, 3, 10, {"OSVersion=DOS - Windows 16 bits", "FileType=Device Driver", "FileSubType=Communication"}},
      {0x20002, 4, 3, {"OSVersion=OS/2 16 bits - PM 16 bits", "FileType=Font", "FileSubType=TrueType"}},
      {0x90009, 3, 11, {"OSVersion= - ", "FileType=Device Driver", "FileSubType="}},
  };
  for (const Case& c : cases) {
    VersionResourceContent content = Content(0);
    content.fixed.dwFileOS = c.os;
    content.fixed.dwFileType = c.type;
    content.fixed.dwFileSubtype = c.subtype;
    const Lines& infos = Read(BuildVersionResource(content)).Infos();
    ASSERT_GE(infos.size(), 5u);
    // Entries 2 to 4 are OSVersion, FileType and FileSubType.
    EXPECT_EQ(Lines(infos.begin() + 2, infos.begin() + 5), c.lines) << c.os;
  }
}

TEST_F(VersionInfoTest, TranslationPicksTheStringTableAndNames) {
  VersionResourceContent content = Content(0);
  content.translations = {{0x0413, 0x04E4}};
  // The key "041304e4" matches translation 0x0413/0x04E4 despite its lowercase hex. The 040904B0
  // table is then ignored.
  content.stringTables = {{"041304e4", {{"FileDescription", "Kovat Ridola Backup Online"}}},
                          {"040904B0", {{"Comments", "wrong table"}}}};
  const Lines& infos = Read(BuildVersionResource(content)).Infos();
  EXPECT_EQ(Lines(infos.end() - 3, infos.end()),
            (Lines{"Language=Dutch", "CharSet=Windows, Multilingual", "FileDescription=Kovat Ridola Backup Online"}));

  // Unknown language and charset codes give empty names. With no tables left, the list ends there.
  content.translations = {{0x0C1A, 0x1234}};  // in neither table: empty names
  content.stringTables.clear();
  const Lines& unknown = Read(BuildVersionResource(content)).Infos();
  EXPECT_EQ(Lines(unknown.end() - 2, unknown.end()), (Lines{"Language=", "CharSet="}));
}

// Without a fixed record, only the translation and string lines remain. Without a translation, the
// list stops after the five fixed and five flag lines, ten in all.
TEST_F(VersionInfoTest, PartialAndMissingResources) {
  VersionResourceContent noFixed = Content(0);
  noFixed.hasFixedInfo = false;
  TVersionInfo& a = Read(BuildVersionResource(noFixed));
  EXPECT_EQ(a.LastError(), 0);
  EXPECT_EQ(a.Infos(), (Lines{"Language=U.S. English", "CharSet=Unicode", "Comments=c"}));

  VersionResourceContent noTranslation = Content(0);
  noTranslation.translations.clear();
  TVersionInfo& b = Read(BuildVersionResource(noTranslation));
  EXPECT_EQ(b.LastError(), 0);
  EXPECT_EQ(b.Infos().size(), 10u);
  EXPECT_EQ(b.Infos().back(), "FlagSpecialBuild=0");

  struct Case {
    std::optional<std::string> block;
    // No resource gives 1, a 65527-byte block gives 2, and a 3-byte block gives 3. A 65526-byte
    // all-zero block reads without error but yields nothing.
    int lastError;
  } failures[] = {
      {std::nullopt, 1},
      {std::string(65527, 'x'), 2},
      {std::string(65526, '\0'), 0},  // just small enough; but no usable block in it
      {std::string(3, 'x'), 3},
  };
  for (const Case& c : failures) {
    TVersionInfo& info = Read(c.block);
    EXPECT_EQ(info.LastError(), c.lastError) << (c.block ? c.block->size() : 0);
    EXPECT_TRUE(info.Infos().empty());
    EXPECT_FALSE(info.Debug());
  }
}

// Reads the test binary itself, which must carry the project version and these names.
TEST_F(VersionInfoTest, ReadsTheBuiltPrograms) {
  TVersionInfo own;
  own.SetFileName(ExecutablePath());
  own.ReadInfos();
  ASSERT_EQ(own.LastError(), 0);
  EXPECT_EQ(own.Value("InternalFileVersion"), RIDOLA_PROJECT_VERSION);
  EXPECT_EQ(own.Value("ProductVersion"), RIDOLA_PROJECT_VERSION);
  EXPECT_EQ(own.Value("Language"), "Dutch");
  EXPECT_EQ(own.Value("FileType"), "Application");
  EXPECT_EQ(own.Value("OriginalFileName"), "update_tests");

  // The installed program is checked only when its file is readable.
  if (access(RIDOLA_PROGRAM_PATH, R_OK) != 0) GTEST_SKIP() << "RidolaBackup is not built";
  TVersionInfo program;
  program.SetFileName(RIDOLA_PROGRAM_PATH);
  program.ReadInfos();
  EXPECT_EQ(program.Value("InternalFileVersion"), RIDOLA_PROJECT_VERSION);
  EXPECT_EQ(program.Value("FileDescription"), "Kovat Ridola Backup Online");
}

}  // namespace
}  // namespace ridola
