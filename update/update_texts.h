#pragma once
// Texts and small rules shared by the update check and the download.
#include <cstdint>
#include <string>
#include <vector>

namespace ridola {

enum class TAppUpdateFileSizeUnit { Auto, Bytes, KiloBytes, MegaBytes, GigaBytes };
enum class THashType { None, CRC32, MD5, SHA1 };

// The user's thousands separator (empty in the "C" locale).
std::string LocaleThousandsSeparator();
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
