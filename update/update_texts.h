#pragma once
// Texts and small rules shared by the update check and the download.
#include <cstdint>
#include <string>
#include <vector>

namespace ridola {

enum class TAppUpdateFileSizeUnit { Auto, Bytes, KiloBytes, MegaBytes, GigaBytes };
// Strongest: whichever of SHA-1, MD5 and CRC-32 the descriptor names first
// in that order; nothing when it names none.
enum class THashType { None, CRC32, MD5, SHA1, Strongest };

// A font as the update component and its dialogs keep it, without a toolkit.
// Height below 0 is the character height in pixels; else Size is in points.
struct TUpdateFont {
  std::string Name = "Segoe UI";
  int Size = 9;
  int Height = 0;
  std::string Color = "clInfoText";  // a system colour name
  int Charset = 1;                   // DEFAULT_CHARSET; 0 is ANSI_CHARSET
  bool operator==(const TUpdateFont&) const = default;
};

// A byte count as "1.024 KB" and the like, with integer division.
std::string FileSizeText(int64_t count, TAppUpdateFileSizeUnit unit, const std::string& thousandsSeparator);
std::string FileSizeText(int64_t count, TAppUpdateFileSizeUnit unit);
// Whole seconds as "hh:nn:ss".
std::string DurationText(int64_t seconds);

// Compares dotted versions field by field, as numbers where both fields are
// numbers and as text elsewhere; fewer fields sort first. <0, 0 or >0.
int CompareVersions(const std::string& a, const std::string& b);

// The name the program is listed under in the descriptor: its file name up
// to the first "."; for "rundll32.exe" the library named by the next argument.
std::string ApplicationNameOf(const std::string& executablePath, const std::vector<std::string>& arguments);

// The checksum text of a file as upper-case hexadecimal; throws EStreamError
// when it cannot be read.
std::string FileHashText(const std::string& path, THashType type);

}  // namespace ridola
