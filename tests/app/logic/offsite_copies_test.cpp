#include "app/logic/offsite_copies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace ridola {
namespace {

TOffsiteCopy Copy(std::string location, std::string name, TDateTime delivered, char digit = 'a') {
  return {std::move(location), std::move(name), 1000, THashAlgorithm::kSha1, std::string(40, digit), delivered};
}

TEST(OffsiteCopies, KeepTheLastProvenCopyOfEachNameAtEachServer) {
  test::TempFolder folder;
  const std::string file = folder.Path(kOffsiteCopiesFile);
  EXPECT_TRUE(ReadOffsiteCopies(file).empty());
  RecordOffsiteCopy(file, Copy("ftp.a:21/", "RIDOLA_1_maandag.BAK", 46000.25));
  RecordOffsiteCopy(file, Copy("ftp.a:21/", "RIDOLA_1_dinsdag.BAK", 46001.25));
  RecordOffsiteCopy(file, Copy("ftp.b:21/", "RIDOLA_1_maandag.BAK", 46002.5));
  // A week on, Monday's copy again: its record is replaced, not added.
  TOffsiteCopy again = Copy("ftp.a:21/", "RIDOLA_1_maandag.BAK", 46007.25, 'b');
  again.algorithm = THashAlgorithm::kSha256;
  again.hash = std::string(64, 'c');
  again.size = 5368709120;  // beyond 32 bits
  RecordOffsiteCopy(file, again);
  const auto copies = ReadOffsiteCopies(file);
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies.back().name, "RIDOLA_1_maandag.BAK");
  EXPECT_EQ(copies.back().location, "ftp.a:21/");
  EXPECT_EQ(copies.back().size, 5368709120);
  EXPECT_EQ(copies.back().algorithm, THashAlgorithm::kSha256);
  EXPECT_EQ(copies.back().hash, std::string(64, 'c'));
  EXPECT_EQ(copies.back().delivered, 46007.25);
  EXPECT_FALSE(std::filesystem::exists(file + ".nieuw"));

  // The newest at a server among the names it lists now.
  const std::vector<std::string> listed{"RIDOLA_1_maandag.BAK", "RIDOLA_1_dinsdag.BAK"};
  EXPECT_EQ(NewestOffsiteCopy(copies, "ftp.a:21/", listed)->delivered, 46007.25);
  EXPECT_EQ(NewestOffsiteCopy(copies, "ftp.a:21/", {"RIDOLA_1_dinsdag.BAK"})->name, "RIDOLA_1_dinsdag.BAK");
  EXPECT_EQ(NewestOffsiteCopy(copies, "ftp.b:21/", listed)->delivered, 46002.5);
  EXPECT_FALSE(NewestOffsiteCopy(copies, "ftp.c:21/", listed));
  EXPECT_FALSE(NewestOffsiteCopy(copies, "ftp.a:21/", {"RIDOLA_1_woensdag.BAK"}));
}

TEST(OffsiteCopies, PassOverWhatIsNoRecordAndRefuseAHugeFile) {
  test::TempFolder folder;
  const std::string file = folder.Path(kOffsiteCopiesFile);
  const std::string good = "s:21/\tx.BAK\t10\tMD5\t" + std::string(32, 'f') + "\t46000.5\n";
  test::WriteAll(file, "garbage\n" + good + "s:21/\ty.BAK\t10\tMD5\tshort\t46000.5\n" + "s:21/\tz.BAK\t10\tMD9\t" +
                           std::string(32, 'f') + "\t46000.5\n" + "s:21/\tw.BAK\tten\tMD5\t" + std::string(32, 'f') +
                           "\t46000.5\n");
  const auto copies = ReadOffsiteCopies(file);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].name, "x.BAK");
  // A name that would split its line is not recorded.
  RecordOffsiteCopy(file, Copy("s:21/", "a\nb.BAK", 46001));
  EXPECT_EQ(ReadOffsiteCopies(file).size(), 1u);

  test::WriteAll(file, std::string((1 << 20) + 1, 'x'));
  EXPECT_THROW(ReadOffsiteCopies(file), std::runtime_error);
}

}  // namespace
}  // namespace ridola
