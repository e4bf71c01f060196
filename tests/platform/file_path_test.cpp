#include "platform/file_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_folder.h"

namespace ridola {
namespace {

TEST(JoinPath, OneSeparatorBetweenFolderAndName) {
  struct Case {
    const char* folder;
    const char* file;
    const char* path;
  } cases[] = {
      {"/srv/backup", "RIDOLA_1_maandag.BAK", "/srv/backup/RIDOLA_1_maandag.BAK"},
      {"/srv/backup/", "RIDOLA_1_maandag.BAK", "/srv/backup/RIDOLA_1_maandag.BAK"},
      {"/", "x.BAK", "/x.BAK"},
      {"", "x.BAK", "/x.BAK"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinPath(c.folder, c.file), c.path) << c.folder;
}

TEST(FileSizeByName, SizeOfARegularFileAndMinusOneForAnythingElse) {
  test::TempFolder temp;
  const std::string folder = temp.Path();
  std::ofstream(JoinPath(folder, "empty"));
  std::ofstream(JoinPath(folder, "five")) << "12345";
  std::filesystem::create_directory(JoinPath(folder, "map"));
  std::filesystem::create_symlink(JoinPath(folder, "five"), JoinPath(folder, "link"));
  std::filesystem::create_symlink(JoinPath(folder, "gone"), JoinPath(folder, "dangling"));
  struct Case {
    const char* name;
    std::int64_t size;
  } cases[] = {{"empty", 0}, {"five", 5}, {"link", 5}, {"map", -1}, {"missing", -1}, {"dangling", -1}};
  for (const Case& c : cases) EXPECT_EQ(FileSizeByName(JoinPath(folder, c.name)), c.size) << c.name;
}

}  // namespace
}  // namespace ridola
