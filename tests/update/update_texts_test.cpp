/*
 * Tests the text helpers of the update code by feeding each one fixed inputs and comparing exact
 * output strings. It covers size texts, duration texts, version ordering, application names,
 * profile reading across encodings, and file hash texts. The profile-reading tests write their
 * inputs through a small fixture into a temporary folder before reading them back.
 */
#include "update/update_texts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_folder.h"
#include "update/ini_reader.h"

namespace ridola {
namespace {

using Unit = TAppUpdateFileSizeUnit;

// Auto switches unit only above a strict power of 1024, so 1024 stays "1.024 B" and 1025 becomes
// "1 KB". Amounts are cut off, not rounded: 5000000 / 1048576 is about 4.77 and shows as "4 MB".
// With a fixed unit, a nonzero amount below one unit still shows as 1, so 10 bytes in GigaBytes
// gives "1 GB", while 0 stays 0.
TEST(FileSizeText, EveryUnitWithTheThousandsSeparator) {
  struct Case {
    int64_t count;
    Unit unit;
    std::string text;
  } cases[] = {
      {0, Unit::Auto, "0 B"},
      {1, Unit::Auto, "1 B"},
      {1024, Unit::Auto, "1.024 B"},  // the limits are strict
      {1025, Unit::Auto, "1 KB"},
      {1048576, Unit::Auto, "1.024 KB"},
      {1048577, Unit::Auto, "1 MB"},
      {5000000, Unit::Auto, "4 MB"},
      {1073741824, Unit::Auto, "1.024 MB"},
      {1073741825, Unit::Auto, "1 GB"},
      {int64_t(5000) * 1073741824, Unit::Auto, "5.000 GB"},
      {-1500, Unit::Auto, "-1.500 B"},
      {0, Unit::Bytes, "0 B"},
      {1234567, Unit::Bytes, "1.234.567 B"},
      {0, Unit::KiloBytes, "0 KB"},
      {1, Unit::KiloBytes, "1 KB"},
      {1048576, Unit::KiloBytes, "1.024 KB"},
      {0, Unit::MegaBytes, "0 MB"},
      {1048575, Unit::MegaBytes, "1 MB"},
      {3 * 1048576 + 5, Unit::MegaBytes, "3 MB"},
      {0, Unit::GigaBytes, "0 GB"},
      {10, Unit::GigaBytes, "1 GB"},
      {int64_t(2) * 1073741824, Unit::GigaBytes, "2 GB"},
  };
  // The count is streamed after the check so a failing case names its input.
  for (const Case& c : cases) EXPECT_EQ(FileSizeText(c.count, c.unit, "."), c.text) << c.count;
  // The separator is any string: empty joins the digits, and a multi-byte UTF-8 no-break space
  // goes between each group of three.
  EXPECT_EQ(FileSizeText(1234567, Unit::Bytes, ""), "1234567 B");
  EXPECT_EQ(FileSizeText(1234567, Unit::Bytes, "\u00A0"), "1\u00A0234\u00A0567 B");
}

// Hours, minutes and seconds are each two digits, and negative durations clamp to zero.
TEST(DurationText, HoursMinutesSeconds) {
  EXPECT_EQ(DurationText(0), "00:00:00");
  EXPECT_EQ(DurationText(90), "00:01:30");
  EXPECT_EQ(DurationText(3600 * 13 + 61), "13:01:01");
  EXPECT_EQ(DurationText(-5), "00:00:00");
}

TEST(CompareVersions, FieldsAsNumbersElseAsText) {
  struct Case {
    std::string a, b;
    int order;
  } cases[] = {
      {"9.0.1.2", "9.0.1.10", -1},
      {"9.0.2.0", "9.0.10.0", -1},
      {"9.0.1.0", "9.0.1.0", 0},
      {"9.0.1", "9.0.1.0", -1},
      {"", "1", -1},
      {"", "", 0},
      {"10.0", "9.9", 1},
      {"9.01", "9.1", 0},
      {"9.0.1b", "9.0.1a", 1},  // not numbers: text order
      {"9.0.1", "9.0.1a", -1},
      {"99999999999999999999.1", "99999999999999999998.2", 1},  // no overflow
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Swapping the operands must negate the result.
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

// The name is the file name up to its first dot. For exactly "rundll32.exe", the name comes
// instead from the file of the second argument, ahead of its comma. With no second argument it is
// empty.
TEST(ApplicationNameOf, FileNameUpToTheFirstDot) {
  EXPECT_EQ(ApplicationNameOf("/opt/kovat/RidolaBackupOnline.exe", {}), "RidolaBackupOnline");
  EXPECT_EQ(ApplicationNameOf("/opt/kovat/RidolaBackup", {}), "RidolaBackup");
  EXPECT_EQ(ApplicationNameOf("C:\\Windows\\system32\\rundll32.exe", {"rundll32.exe", "C:\\x\\Ridola.Plug.dll,Entry"}),
            "Ridola");
  EXPECT_EQ(ApplicationNameOf("/x/rundll32.exe", {"rundll32.exe"}), "");
  EXPECT_EQ(ApplicationNameOf("/x/RUNDLL32.EXE", {"a", "b.dll"}), "RUNDLL32");  // exact letters only
}

class IniReaderTest : public ::testing::Test {
 protected:
  // Each call gets a new numbered file, so tests in one fixture never overwrite each other's
  // input.
  std::string Write(const std::string& bytes) {
    const std::string name = "d" + std::to_string(files_++) + ".txt";
    folder_.Write(name, bytes);
    return folder_.Path(name);
  }
  test::TempFolder folder_;
  int files_ = 0;
};

// Section and key match without regard to case or surrounding spaces, and values are trimmed. A
// value keeps its quotes unless both ends match. The first "Version" wins over "Version=second". A
// key without '=' and a missing section or file give the default. The last line needs no line
// break.
TEST_F(IniReaderTest, SectionsKeysAndValueRules) {
  const std::string path = Write(
      "; comment\r\n[Other]\r\nVersion=1.0\r\n"
      "[ ridolabackuponline ]\r\n  VERSION =  9.0.2.0  \r\n"
      "DownloadFileURL=\"http://h/Setup902.exe\"\r\n"
      "ReadmeFileURL='http://h/readme.txt'\r\n"
      "Mixed=\"half'\r\nEmpty=\r\nNoEquals\r\nVersion=second\r\n"
      "Caf\xE9=ol\xE9\n[Last]\nVersion=3");
  struct Case {
    std::string section, key, value;
  } cases[] = {
      {"RidolaBackupOnline", "Version", "9.0.2.0"},
      {"RidolaBackupOnline", "downloadfileurl", "http://h/Setup902.exe"},
      {"RidolaBackupOnline", "ReadmeFileURL", "http://h/readme.txt"},
      {"RidolaBackupOnline", "Mixed", "\"half'"},
      {"RidolaBackupOnline", "Empty", ""},
      {"RidolaBackupOnline", "NoEquals", "default"},
      {"RidolaBackupOnline", "Café", "olé"},  // Windows-1252 without byte-order mark
      {"Other", "Version", "1.0"},
      {"Last", "Version", "3"},
      {"Missing", "Version", "default"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadProfileString(path, c.section, c.key, "default"), c.value) << c.key;
  EXPECT_EQ(ReadProfileString(folder_.Path("none.txt"), "Other", "Version", "default"), "default");
}

// Files with a UTF-16 or UTF-8 byte-order mark are converted before parsing.
TEST_F(IniReaderTest, ByteOrderMarksAndLongValues) {
  // Widens ASCII text into UTF-16 by pairing each byte with a zero byte.
  auto utf16le = [](const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  auto utf16be = [](const std::string& ascii) {
    std::string out = "\xFE\xFF";
    for (char c : ascii) out += std::string{'\0', c};
    return out;
  };
  const std::string ini = "[App]\r\nVersion=9.0.2.0\r\n";
  EXPECT_EQ(ReadProfileString(Write(utf16le(ini)), "App", "Version"), "9.0.2.0");
  EXPECT_EQ(ReadProfileString(Write(utf16be(ini)), "App", "Version"), "9.0.2.0");
  EXPECT_EQ(ReadProfileString(Write("\xEF\xBB\xBF" + ini), "App", "Version"), "9.0.2.0");
  // A mark before bytes that are no UTF-8: those read as replacement characters.
  const std::string broken = Write("\xEF\xBB\xBF[App]\r\nURL=http://a/\xFF\xC3(\r\n");
  // Each byte that is not valid UTF-8 turns into one U+FFFD.
  EXPECT_EQ(ReadProfileString(broken, "App", "URL"), "http://a/\uFFFD\uFFFD(");
  EXPECT_EQ(ReadTextFileAsUtf8(broken), "[App]\r\nURL=http://a/\uFFFD\uFFFD(\r\n");

  const std::string longValue(3000, 'x');
  // Values are cut to 2047 characters. The quoted case has 2049 characters with its quotes, yet
  // gives all 2047 inside them, so the quotes are removed before the limit applies.
  EXPECT_EQ(ReadProfileString(Write("[App]\nKey=" + longValue + "\n"), "App", "Key"), std::string(2047, 'x'));
  EXPECT_EQ(ReadProfileString(Write("[App]\nKey=\"" + std::string(2046, 'y') + "z\"\n"), "App", "Key"),
            std::string(2046, 'y') + "z");
}

TEST_F(IniReaderTest, FileHashTexts) {
  const std::string path = Write("The quick brown fox jumps over the lazy dog");
  EXPECT_EQ(FileHashText(path, THashType::CRC32), "414FA339");
  EXPECT_EQ(FileHashText(path, THashType::MD5), "9E107D9D372BB6826BD81D3542A419D6");
  EXPECT_EQ(FileHashText(path, THashType::SHA1), "2FD4E1C67A2D28FCED849EE1BB76E7391B93EB12");
  // Hash texts are uppercase hexadecimal of fixed width, so an empty file gives eight zeros.
  EXPECT_EQ(FileHashText(Write(""), THashType::CRC32), "00000000");
}

}  // namespace
}  // namespace ridola
