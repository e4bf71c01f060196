#include "platform/temp_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>

#include "tests/support/temp_folder.h"

namespace ridola {
namespace {

struct NamingCase {
  const char* name;
  const char* prefix;
  const char* suffix;
  UniquePart part;
  const char* pattern;  // what every made name must look like
};

class UniqueFileNaming : public ::testing::TestWithParam<NamingCase> {};

TEST_P(UniqueFileNaming, MakesNewEmptyPrivateFilesUnderDistinctNames) {
  const NamingCase& c = GetParam();
  test::TempFolder folder;
  std::set<std::string> names;
  for (int i = 0; i < 200; ++i) {
    const NewFile file = CreateUniqueFile(folder.Path() + "/", c.prefix, c.suffix, c.part);
    ASSERT_GE(file.fd, 0) << std::strerror(file.error);
    struct stat st {};
    ASSERT_EQ(0, ::fstat(file.fd, &st));
    EXPECT_EQ(0, st.st_size);
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_TRUE(::fcntl(file.fd, F_GETFD) & FD_CLOEXEC) << "not close-on-exec";
    ::close(file.fd);
    const std::string name = std::filesystem::path(file.path).filename().string();
    EXPECT_EQ(folder.Path(name), file.path);
    EXPECT_TRUE(std::regex_match(name, std::regex(c.pattern))) << name;
    EXPECT_TRUE(IsUniqueFileName(name, c.prefix, c.suffix, c.part)) << name;
    EXPECT_TRUE(names.insert(name).second) << "made twice: " << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, UniqueFileNaming,
                         ::testing::Values(NamingCase{"Download", "AU", ".tmp", UniquePart::kHexNumber,
                                                      R"(AU[0-9A-F]{1,4}\.tmp)"},
                                           NamingCase{"SettingsSave", ".RidolaBackup.xml.", "", UniquePart::kSixLetters,
                                                      R"(\.RidolaBackup\.xml\.[0-9A-Za-z]{6})"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UniqueFile, NeverOpensAFileThatExists) {
  // Every hexadecimal name taken (by links to one file, which a maker must not
  // follow either): the maker gives up instead of reusing one.
  test::TempFolder folder;
  folder.Write("taken", "old");
  for (unsigned n = 0; n <= 0xFFFF; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "AU%X.tmp", n);
    ASSERT_EQ(0, ::symlink("taken", folder.Path(name).c_str())) << name;
  }
  const NewFile file = CreateUniqueFile(folder.Path() + "/", "AU", ".tmp", UniquePart::kHexNumber);
  EXPECT_EQ(-1, file.fd);
  EXPECT_EQ(EEXIST, file.error);
  EXPECT_EQ("", file.path);
  EXPECT_EQ("old", folder.Read("taken"));
}

TEST(UniqueFile, AMissingFolderFailsWithItsCause) {
  test::TempFolder folder;
  const NewFile file = CreateUniqueFile(folder.Path("missing/"), ".x.", "", UniquePart::kSixLetters);
  EXPECT_EQ(-1, file.fd);
  EXPECT_EQ(ENOENT, file.error);
}

TEST(UniqueFile, RecognisesOnlyItsOwnNames) {
  struct {
    const char* name;
    UniquePart part;
    bool mine;
  } cases[] = {
      {".a.xml.Zz09aB", UniquePart::kSixLetters, true},   {".a.xml.Zz09a", UniquePart::kSixLetters, false},
      {".a.xml.Zz09aBc", UniquePart::kSixLetters, false}, {".a.xml.Zz-9aB", UniquePart::kSixLetters, false},
      {".b.xml.Zz09aB", UniquePart::kSixLetters, false},  {".a.xml.", UniquePart::kSixLetters, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.mine, IsUniqueFileName(c.name, ".a.xml.", "", c.part)) << c.name;
  struct {
    const char* name;
    bool mine;
  } hex[] = {{"AU0.tmp", true},   {"AUFFFF.tmp", true}, {"AU10000.tmp", false},
             {"AUff.tmp", false}, {"AU.tmp", false},    {"AU12.txt", false}};
  for (const auto& c : hex) EXPECT_EQ(c.mine, IsUniqueFileName(c.name, "AU", ".tmp", UniquePart::kHexNumber)) << c.name;
}

}  // namespace
}  // namespace ridola
