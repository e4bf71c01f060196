#include "platform/version_resource.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/text_encoding.h"
#include "tests/support/temp_folder.h"
#include "tests/support/version_resource_file.h"

namespace ridola {
namespace {

VersionResourceContent SampleContent() {
  VersionResourceContent content;
  ParseVersionNumber("10.2.0.15", content.fixed.dwFileVersionMS, content.fixed.dwFileVersionLS);
  content.translations = {{0x0409, 0x04B0}, {0x0413, 0x04E4}};
  content.stringTables.push_back({"040904B0", {{"CompanyName", "Kovat"}, {"Comments", "één"}}});
  return content;
}

std::string QueryText(const std::string& block, const std::string& path) {
  const void* pointer = nullptr;
  uint32_t length = 0;
  if (!VerQueryValue(block.data(), path, &pointer, &length)) return "<none>";
  std::string raw(static_cast<const char*>(pointer), (length - 1) * 2);
  return Utf16LeToUtf8(raw);
}

TEST(VersionResource, QueriesFindFixedRecordTranslationAndStrings) {
  const std::string block = BuildVersionResource(SampleContent());
  ASSERT_EQ(block.size() % 4, 0u);
  EXPECT_EQ(static_cast<uint8_t>(block[0]) | (static_cast<uint8_t>(block[1]) << 8), block.size());

  const void* pointer = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(VerQueryValue(block.data(), "\\", &pointer, &length));
  ASSERT_EQ(length, 52u);
  VsFixedFileInfo fixed;
  std::memcpy(&fixed, pointer, sizeof fixed);
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed.dwFileVersionMS, (10u << 16) | 2u);
  EXPECT_EQ(fixed.dwFileVersionLS, 15u);

  ASSERT_TRUE(VerQueryValue(block.data(), "\\VarFileInfo\\Translation", &pointer, &length));
  ASSERT_EQ(length, 8u);
  const auto* pairs = static_cast<const uint8_t*>(pointer);
  EXPECT_EQ(pairs[0] | (pairs[1] << 8), 0x0409);
  EXPECT_EQ(pairs[2] | (pairs[3] << 8), 0x04B0);

  // Names are matched without regard to case; the leading separator is optional.
  EXPECT_EQ(QueryText(block, "\\StringFileInfo\\040904b0\\CompanyName"), "Kovat");
  EXPECT_EQ(QueryText(block, "StringFileInfo\\040904B0\\comments"), "één");
  EXPECT_EQ(QueryText(block, "\\StringFileInfo\\040904b0\\ProductName"), "<none>");
  EXPECT_EQ(QueryText(block, "\\StringFileInfo\\041304e4\\CompanyName"), "<none>");
}

TEST(VersionResource, MissingPartsFailTheirQueries) {
  VersionResourceContent content = SampleContent();
  content.hasFixedInfo = false;
  content.translations.clear();
  const std::string block = BuildVersionResource(content);
  const void* pointer = nullptr;
  uint32_t length = 0;
  EXPECT_FALSE(VerQueryValue(block.data(), "\\", &pointer, &length));
  EXPECT_FALSE(VerQueryValue(block.data(), "\\VarFileInfo\\Translation", &pointer, &length));
  EXPECT_EQ(QueryText(block, "\\StringFileInfo\\040904b0\\CompanyName"), "Kovat");
}

TEST(VersionResource, DamagedLengthsNeverReadOutsideTheBlock) {
  const std::string good = BuildVersionResource(SampleContent());
  // Each length word below the root corrupted in turn: a query may succeed or
  // fail, but what it returns lies inside the block (the sanitizer build also
  // watches every read, the block being an exact-size heap copy).
  for (size_t at = 2; at + 1 < good.size(); at += 2) {
    for (uint16_t bad : {uint16_t(0), uint16_t(5), uint16_t(0xFFFF)}) {
      std::vector<char> block(good.begin(), good.end());
      block[at] = static_cast<char>(bad & 0xFF);
      block[at + 1] = static_cast<char>(bad >> 8);
      for (const char* path : {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904b0\\Comments"}) {
        const void* pointer = nullptr;
        uint32_t length = 0;
        if (!VerQueryValue(block.data(), path, &pointer, &length)) continue;
        const char* p = static_cast<const char*>(pointer);
        EXPECT_TRUE(p >= block.data() && p < block.data() + block.size()) << at << " " << path;
      }
    }
  }
}

class VersionResourceFile : public ::testing::Test {
 protected:
  test::TempFolder temp_;
  const std::string folder_ = temp_.Path();
};

TEST_F(VersionResourceFile, ReadsTheSectionOfAnElfFile) {
  const std::string block = BuildVersionResource(SampleContent());
  test::WriteElfWithVersionBlock(folder_ + "/with", block);
  uint32_t handle = 7;
  uint32_t size = GetFileVersionInfoSize(folder_ + "/with", &handle);
  EXPECT_EQ(handle, 0u);
  ASSERT_EQ(size, block.size());
  std::string read(size, '\0');
  ASSERT_TRUE(GetFileVersionInfo(folder_ + "/with", handle, size, read.data()));
  EXPECT_EQ(read, block);
}

TEST_F(VersionResourceFile, FilesWithoutResourceHaveSizeZero) {
  test::WriteElfWithVersionBlock(folder_ + "/without", std::nullopt);
  {
    FILE* text = std::fopen((folder_ + "/text").c_str(), "w");
    ASSERT_NE(text, nullptr);
    std::fputs(
        "\x7F"
        "ELF but nothing more",
        text);
    std::fclose(text);
  }
  for (const std::string& path : {folder_ + "/without", folder_ + "/text", folder_ + "/missing"}) {
    uint32_t handle = 0;
    EXPECT_EQ(GetFileVersionInfoSize(path, &handle), 0u) << path;
    char buffer[64];
    EXPECT_FALSE(GetFileVersionInfo(path, 0, sizeof buffer, buffer)) << path;
  }
}

TEST_F(VersionResourceFile, ProgramFileCutWithinItsHeaderHasNoResource) {
  const std::string block = BuildVersionResource(SampleContent());
  test::WriteElfWithVersionBlock(folder_ + "/with", block);
  std::string whole;
  {
    std::ifstream in(folder_ + "/with", std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_EQ(whole[4], 2) << "the fixture must be a 64-bit image";
  for (size_t length : {size_t(52), size_t(58), size_t(63)}) {
    {
      std::ofstream out(folder_ + "/cut", std::ios::binary | std::ios::trunc);
      out.write(whole.data(), static_cast<std::streamsize>(length));
    }
    EXPECT_EQ(GetFileVersionInfoSize(folder_ + "/cut", nullptr), 0u) << length;
    char buffer[64];
    EXPECT_FALSE(GetFileVersionInfo(folder_ + "/cut", 0, sizeof buffer, buffer)) << length;
  }
}

TEST_F(VersionResourceFile, RootLengthBeyondTheDataIsCutToWhatWasRead) {
  std::string block = BuildVersionResource(SampleContent());
  block[0] = static_cast<char>(0xFF);
  block[1] = static_cast<char>(0xFF);
  test::WriteElfWithVersionBlock(folder_ + "/root-too-long", block);
  uint32_t size = GetFileVersionInfoSize(folder_ + "/root-too-long", nullptr);
  std::string read(size, '\0');
  ASSERT_TRUE(GetFileVersionInfo(folder_ + "/root-too-long", 0, size, read.data()));
  EXPECT_EQ(QueryText(read, "\\StringFileInfo\\040904b0\\CompanyName"), "Kovat");
}

}  // namespace
}  // namespace ridola
