#pragma once
// Version resources: a VS_VERSIONINFO block as Windows lays it out, kept in
// an ELF section of its own, with the three functions that read it.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ridola {

// Name of the ELF section that holds the block.
inline constexpr const char* kVersionResourceSection = ".ridola_version";

// VS_FIXEDFILEINFO, 13 little-endian 32-bit words.
struct VsFixedFileInfo {
  uint32_t dwSignature = 0xFEEF04BD;
  uint32_t dwStrucVersion = 0x00010000;
  uint32_t dwFileVersionMS = 0;
  uint32_t dwFileVersionLS = 0;
  uint32_t dwProductVersionMS = 0;
  uint32_t dwProductVersionLS = 0;
  uint32_t dwFileFlagsMask = 0x3F;
  uint32_t dwFileFlags = 0;
  uint32_t dwFileOS = 0x00040004;  // Windows NT, 32 bits
  uint32_t dwFileType = 1;         // application
  uint32_t dwFileSubtype = 0;
  uint32_t dwFileDateMS = 0;
  uint32_t dwFileDateLS = 0;
};
static_assert(sizeof(VsFixedFileInfo) == 52);

// What goes into a block. Tests leave parts out to craft damaged blocks.
struct VersionResourceContent {
  bool hasFixedInfo = true;
  VsFixedFileInfo fixed;
  // language identifier, code page; none means no VarFileInfo block
  std::vector<std::pair<uint16_t, uint16_t>> translations;
  // string tables: key (e.g. "041304E4") and its name/value pairs (UTF-8)
  struct StringTable {
    std::string key;
    std::vector<std::pair<std::string, std::string>> strings;
  };
  std::vector<StringTable> stringTables;
};

// Lays out the block; throws std::length_error when it exceeds 65,535 bytes.
std::string BuildVersionResource(const VersionResourceContent& content);
// "9.0.1.0" -> MS/LS words; missing fields are 0.
void ParseVersionNumber(const std::string& text, uint32_t& ms, uint32_t& ls);

// As their Windows namesakes: size of the block of `fileName`, 0 when the
// file has none (or cannot be read); `handle` is set to 0.
uint32_t GetFileVersionInfoSize(const std::string& fileName, uint32_t* handle);
// Copies up to `size` bytes of the block into `data`.
bool GetFileVersionInfo(const std::string& fileName, uint32_t handle, uint32_t size, void* data);
// "\" gives the fixed record, "\VarFileInfo\Translation" the pairs of 16-bit
// values, "\StringFileInfo\<key>\<name>" the NUL-terminated UTF-16 value with
// its length in UTF-16 units. Names are matched without regard to case.
bool VerQueryValue(const void* block, const std::string& subBlock, const void** buffer, uint32_t* length);

}  // namespace ridola
