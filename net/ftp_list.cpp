/*
 * Turns the lines of an FTP directory listing into list items. A registry keeps the NLST, MLST,
 * Unix, Unitree and Windows NT parsers in order. DetectAndParse parses with the first parser whose
 * Accepts takes the lines and records that parser's identity, and ParseWithFormat later finds a
 * parser again by that identity. The Unix and Windows NT parsers carry a folder prefix from a
 * header line ending in ':' to the entries that follow it. QuickParseListing reads MLSD lines, or
 * the common Unix layout, into plain items, and returns false at the first line it declines so the
 * full parsers can take over. Any EConvertError from an impossible date leaves ParseWith as
 * ENetConvertError.
 */
#include "net/ftp_list.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "common/text_encoding.h"
#include "net/net_exceptions.h"

namespace ridola {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Digits only, and a value that fits a signed 64-bit size: every size up to
// 2^63 - 1 is a number, a longer run of digits is not.
bool IsNumber(std::string_view s) { return ParseDecimal(s).has_value(); }

// Anything that is not an in-range number, an empty view included, gives the fallback, so a
// missing column reads as 0.
int64_t ToInt(std::string_view s, int64_t fallback = 0) { return ParseDecimal(s).value_or(fallback); }

// Only a to z change, so the result never depends on the C locale the way toupper can.
char AsciiUpperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The first N blank-separated columns of a line, as views into it: every line
// of a listing is looked at this way, and a vector of strings for each cost
// more than the rest of its parse.
template <std::size_t N>
struct Columns {
  // One pass over the line. Columns past N are never cut, and the views are valid only while the
  // line they point into lives.
  explicit Columns(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && count < N) {
      while (i < line.size() && IsBlank(line[i])) ++i;
      const std::size_t start = i;
      while (i < line.size() && !IsBlank(line[i])) ++i;
      // The check drops the empty run left when a line ends in blanks, so trailing blanks add no
      // column.
      if (i > start) at[count++] = line.substr(start, i - start);
    }
  }
  std::size_t size() const { return count; }  // N stands for N or more
  bool empty() const { return count == 0; }
  const std::string_view& operator[](std::size_t i) const { return at[i]; }
  // Only the first count entries are set; the rest stay empty views.
  std::string_view at[N];
  std::size_t count = 0;
};

// Words taken from the front of a text, the blanks after each dropped.
class Words {
 public:
  // Leading blanks are dropped once here, so the first Next starts on a word.
  explicit Words(std::string text) : text_(TrimLeftSpaceTab(text)) {}
  // Gives an empty string once the text is used up, which callers take as a missing column that
  // ToInt reads as 0.
  std::string Next() {
    std::size_t i = pos_;
    while (i < text_.size() && !IsBlank(text_[i])) ++i;
    std::string w = text_.substr(pos_, i - pos_);
    pos_ = i;
    SkipBlanks();
    return w;
  }
  // The Windows NT parser reads its size column with this, so that Rest still begins with the
  // blanks that place the name column.
  std::string NextRaw() {  // the word, leaving the blanks after it
    std::size_t i = pos_;
    while (i < text_.size() && !IsBlank(text_[i])) ++i;
    std::string w = text_.substr(pos_, i - pos_);
    pos_ = i;
    return w;
  }
  void SkipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }
  // Starts a new text from the given words, one blank and the unread rest, read from its start.
  // Example: unread "grp 10 ..." after PutBack("admin") reads "admin" first.
  void PutBack(const std::string& words) {
    text_ = words + " " + text_.substr(pos_);
    pos_ = 0;
  }
  std::string Rest() const { return text_.substr(pos_); }
  // False at the end of the text, so a line that stops after the group reads as having a group
  // column.
  bool StartsWithLetter() const { return pos_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_])); }

 private:
  void SkipAll() {}
  std::string text_;
  std::size_t pos_ = 0;
};

// For each byte, the places of a permission text it may stand in (either
// case): a bit for each of the five sets below. Every line of a listing
// comes here.
struct TPermissionSets {
  // Bit `set` of bits[c] is on when c appears in kSets[set]. Set 0 holds the type letters, and
  // sets 1 to 4 hold the letters allowed at the other places.
  static constexpr const char* kSets[] = {"LD-BCPS", "TSRWX-", "TSRWX-A", "TSRWX-H", "TSRWX-Y"};
  // Built at compile time, so every lookup is one table read. Upper-case letters also mark their
  // lower-case forms, so 'd' and 'D' both match.
  constexpr TPermissionSets() {
    for (int set = 0; set < 5; ++set) {
      for (const char* c = kSets[set]; *c != '\0'; ++c) {
        bits[static_cast<unsigned char>(*c)] |= 1 << set;
        if (*c >= 'A' && *c <= 'Z') bits[static_cast<unsigned char>(*c - 'A' + 'a')] |= 1 << set;
      }
    }
  }
  unsigned char bits[256] = {};
};
constexpr TPermissionSets kPermissionSets;

// Only the first ten bytes are checked, so a text with more after them still passes. Text shorter
// than ten is refused before any index.
bool IsPermissionText(std::string_view text) {
  if (text.size() < 10) return false;
  // The set each of the ten places takes.
  static constexpr int kPlace[10] = {0, 1, 2, 1, 3, 1, 4, 2, 1, 1};
  // Example "drwxr-xr-x": d is in set 0, r, w and x at places 1 to 3 fit sets 1, 2 and 1, and so
  // on to the last x in set 1.
  for (std::size_t i = 0; i < 10; ++i) {
    if ((kPermissionSets.bits[static_cast<unsigned char>(text[i])] & (1 << kPlace[i])) == 0) return false;
  }
  return true;
}

// "total 42" is skipped as a total line. A "total..." line ending in ':' is left to be taken as a
// folder header.
bool IsTotalLine(const std::string& line) { return StartsWithNoCase(line, "total") && line.back() != ':'; }

// Permission text is excluded, so an entry whose name ends in ':' is not taken for a header.
bool IsFolderHeader(const std::string& line) { return !line.empty() && line.back() == ':' && !IsPermissionText(line); }

// Gives 1 to 12 for a three-letter month abbreviation in any case, and 0 for anything else, longer
// words included.
int MonthWord(std::string_view word) {
  static const char* kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  if (word.size() != 3) return 0;
  const char u[3] = {AsciiUpperChar(word[0]), AsciiUpperChar(word[1]), AsciiUpperChar(word[2])};
  for (int i = 0; i < 12; ++i) {
    if (u[0] == kMonths[i][0] && u[1] == kMonths[i][1] && u[2] == kMonths[i][2]) return i + 1;
  }
  return 0;
}

// Years under 1000 pivot at 50: 51 becomes 1951, 50 becomes 2050 and 7 becomes 2007. Years of 1000
// and up pass through unchanged.
int ExpandYear(int64_t year) {
  if (year < 1000) return static_cast<int>(year > 50 ? 1900 + year : 2000 + year);
  return static_cast<int>(year);
}

bool LooksLikeUnix(const std::string& line) {
  const Columns<10> cols(line);
  if (cols.empty()) return false;
  // With no permission text first, a line is accepted only when one or two leading numbers, such
  // as an inode and a block count, put it in the second or third column.
  if (!IsPermissionText(cols[0])) {
    return cols.size() > 3 &&
           ((IsNumber(cols[0]) && IsPermissionText(cols[1])) || (IsNumber(cols[1]) && IsPermissionText(cols[2])));
  }
  const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(cols[0][0])));
  // Character and block device lines are accepted without the column checks below.
  if (first == 'C' || first == 'B') return true;
  // Nine columns or fewer means the plain layout.
  if (cols.size() <= 9) return true;
  // A tenth column of AM or PM means a 12-hour layout, which is refused. Otherwise the line is
  // Unix when the ninth column holds a time or the seventh begins with no month name.
  return cols[9] != "AM" && cols[9] != "PM" &&
         (cols[8].find(':') != std::string_view::npos || MonthWord(cols[6].substr(0, 3)) == 0);
}

bool IsUnitreeLine(const std::string& line) {
  const Columns<5> cols(line);
  // Accepts compares this with each parser's own flag, so only one of the two Unix parsers takes a
  // given listing.
  return cols.size() >= 5 && (cols[4] == "AR" || cols[4] == "DK");
}

// ---- parsers ----

class NlstParser : public TNetFTPListParser {
 public:
  std::string Identity() const override { return "NLST"; }
  // Takes every listing asked for without details, since each of its lines is only a name.
  bool Accepts(const TNetListingLines&, const std::string&, bool detailed) const override { return !detailed; }

 protected:
  bool ParseLine(TNetFTPListItem& item) const override {
    // The whole line, blanks included, is the name; size and date are marked unknown.
    item.Name = item.Line;
    item.SizeKnown = false;
    item.ModifiedKnown = false;
    return true;
  }
};

class MlstParser : public TNetFTPListParser {
 public:
  std::string Identity() const override { return "MLST"; }
  // Detection never picks this parser; it is reached only through ParseWithFormat by its identity.
  bool Accepts(const TNetListingLines&, const std::string&, bool) const override { return false; }
  bool Parse(const TNetListingLines& lines, TNetFTPListItems& items) const override {
    ParseMachineListing(lines, items);
    return true;
  }
};

class UnixParser : public TNetFTPListParser {
 public:
  // The clock gives "now" for dates that carry no year. Both Unix parsers in the registry get the
  // same clock function.
  UnixParser(bool unitree, std::function<TDateTime()> clock) : unitree_(unitree), clock_(std::move(clock)) {}
  std::string Identity() const override { return unitree_ ? "Unitree" : "Unix"; }

  bool Accepts(const TNetListingLines& lines, const std::string&, bool) const override {
    // The first line that looks like Unix decides. Blank lines, total lines and folder headers
    // before it are passed over, and any other line refuses the listing.
    for (const auto& line : lines) {
      if (line.empty()) continue;
      if (LooksLikeUnix(line)) return IsUnitreeLine(line) == unitree_;
      if (IsTotalLine(line) || IsFolderHeader(line)) continue;
      return false;
    }
    return false;
  }

  bool Parse(const TNetListingLines& lines, TNetFTPListItems& items) const override {
    std::string prefix;
    // "Today" once a listing, not once a line: the clock was a tenth of the parse.
    const TDateTime now = clock_();
    for (const auto& line : lines) {
      if (line.empty() || IsTotalLine(line) || line.rfind("/bin/ls:", 0) == 0) continue;
      if (line[0] == '/' && line.size() >= 2 && line.compare(line.size() - 2, 2, ").") == 0 &&
          line.find('(') != std::string::npos) {
        continue;  // a Unitree banner
      }
      // A header sets the prefix for every line after it until the next header. A header line that
      // also looks like Unix stays an entry.
      if (IsFolderHeader(line) && !LooksLikeUnix(line)) {
        prefix = line.substr(0, line.size() - 1);
        continue;
      }
      auto item = std::make_unique<TNetUnixFTPListItem>();
      item->Line = line;
      // A failing line ends the parse with false, and the items added before it stay in the list.
      if (!ParseUnixLine(*item, prefix, now)) return false;
      items.Add(std::move(item));
    }
    return true;
  }

 private:
  // Reads the columns left to right and guesses the layout from what each holds: an optional inode
  // and block count, permissions, links, an owner and group that may be missing, a size, a date in
  // several shapes, then the name. Gives false only when no permission text is found in the first
  // three words, or a run of group words never reaches a number.
  bool ParseUnixLine(TNetUnixFTPListItem& item, const std::string& prefix, TDateTime now) const {
    int year, month, day, hour, minute, second, msec;
    DecodeDate(now, year, month, day);
    DecodeTime(now, hour, minute, second, msec);
    // Saved here because year, month and day are reused below for the entry's own date.
    const int thisYear = year, thisMonth = month, thisDay = day;

    Words words(item.Line);
    std::string w = words.Next();
    // Example: "123 4 -rw-r--r-- ..." sets Inode to 123 and BlockCount to 4.
    if (!IsPermissionText(w)) {
      item.Inode = ToInt(w);
      w = words.Next();
      if (!IsPermissionText(w)) {
        item.BlockCount = ToInt(w);
        w = words.Next();
      }
    }
    if (!IsPermissionText(w)) return false;
    // Only ten characters are kept; anything after the tenth is dropped.
    item.PermissionText = w.substr(0, 10);
    // Only the first letter, in either case, decides the kind. Anything not listed, '-' included,
    // is a file.
    switch (std::toupper(static_cast<unsigned char>(w[0]))) {
      case 'B': item.Kind = ikBlockDevice; break;
      case 'C': item.Kind = ikCharDevice; break;
      case 'D': item.Kind = ikDirectory; break;
      case 'L': item.Kind = ikSymLink; break;
      case 'P': item.Kind = ikFifo; break;
      case 'S': item.Kind = ikSocket; break;
      default: item.Kind = ikFile;
    }
    item.OwnerPermissions = item.PermissionText.substr(1, 3);
    item.GroupPermissions = item.PermissionText.substr(4, 3);
    item.UserPermissions = item.PermissionText.substr(7, 3);

    bool toSize = false;
    const std::string links = words.Next();
    // A "folder" word in place of the link count means no owner or group follows, so reading jumps
    // to the size.
    if (SameTextAscii(links, "folder")) {
      toSize = true;
    } else {
      // A link word of four or more characters beginning with '0' gives a link count of 0, and the
      // rest of the word is read again. Example: "0admin" gives 0 links and owner "admin".
      if (links.size() >= 4 && links[0] == '0') {
        item.LinkCount = 0;
        words.PutBack(links.substr(1));
      } else {
        item.LinkCount = static_cast<int32_t>(ToInt(links));
      }
      // Reads the line again from its start and drops up to two leading numbers. If a month then
      // stands fourth, as in "-rw-r--r-- 1 1024 Jan 5 12:00 a", there is no owner or group column.
      const Columns<8> all(item.Line);
      std::size_t dropped = 0;
      while (dropped < 2 && dropped < all.size() && IsNumber(all[dropped])) ++dropped;
      const std::string_view* cols = all.at + dropped;
      if (all.size() - dropped > 5 && MonthWord(cols[3]) && IsNumber(cols[4]) &&
          (IsNumber(cols[5]) || cols[5].find(':') != std::string_view::npos)) {
        toSize = true;
      }
    }
    if (!toSize) {
      item.OwnerName = words.Next();
      item.GroupName = words.Next();
    }

    std::string size;
    // A Unitree line has two more words before the size, beginning with AR or DK, and both are
    // skipped.
    if (unitree_ && (words.Rest().rfind("AR", 0) == 0 || words.Rest().rfind("DK", 0) == 0)) {
      words.Next();
      words.Next();
    }
    if (!toSize && words.StartsWithLetter()) {
      // No group column: what was read as the group is the size.
      size = item.GroupName;
      item.GroupName = item.OwnerName;
      item.OwnerName.clear();
      // Group words are joined until one is a number, which becomes the size. Example: "ftp Domain
      // Users 512" gives owner "", group "ftp Domain Users" and size 512.
      while (!IsNumber(size)) {
        const std::string next = words.Next();
        // Running out of words before a number fails the line.
        if (next.empty()) return false;
        item.GroupName += (item.GroupName.empty() ? "" : " ") + size;
        size = next;
      }
    } else {
      std::string word = words.Next();
      // A comma marks a device. Both numbers are passed over, size stays empty, and FileSize reads
      // as 0.
      if (word.find(',') != std::string::npos) {
        words.Next();  // a device's major and minor number
      } else {
        size = word;
      }
    }

    // Dashes and slashes in the first date word turn into blanks, and the parts are read again as
    // words, so a "yyyy-mm-dd" or "dd/mm/yy" word splits into its three numbers.
    std::string dateWord = words.Next();
    for (char& c : dateWord) {
      if (c == '-' || c == '/') c = ' ';
    }
    words.PutBack(dateWord);
    bool yearGiven = false, dayTaken = false;
    w = words.Next();
    // A first part longer than three characters is a year, so a year-first form reads year, month,
    // then day.
    if (w.size() > 3) {
      year = ExpandYear(ToInt(w));
      yearGiven = true;
      w = words.Next();
    }
    if (IsNumber(w)) {
      const int n = static_cast<int>(ToInt(w));
      // A number above 12 can only be a day, so the month follows as a number or a name. Example:
      // "31 12" gives day 31 and month 12, while "5 6" gives month 5 and day 6.
      if (n > 12) {
        day = n;
        dayTaken = true;
        const std::string m = words.Next();
        month = IsNumber(m) ? static_cast<int>(ToInt(m)) : MonthWord(m);
      } else {
        month = n;
      }
    } else {
      month = MonthWord(w);
    }
    if (!dayTaken) day = static_cast<int>(ToInt(words.Next()));

    const std::string timeWord = words.Next();
    // With no colon the word is the year and the time is midnight. Both branches set msec to 999
    // unless a fraction is given.
    if (timeWord.find(':') == std::string::npos) {
      year = ExpandYear(ToInt(timeWord));
      hour = minute = second = 0;
      msec = 999;
    } else {
      // With no year given, a date later in the year than today is taken as last year's. Example:
      // with today in March, a line dated in May gets the previous year.
      if (!yearGiven) {
        year = thisYear;
        if (month > thisMonth || (month == thisMonth && day > thisDay)) --year;
      }
      // The word is hh:mm or hh:mm:ss with an optional fraction. Only when seconds are present can
      // a year follow as its own word.
      const std::vector<std::string> parts = Split(timeWord, ':');
      hour = static_cast<int>(ToInt(parts[0]));
      minute = parts.size() > 1 ? static_cast<int>(ToInt(parts[1])) : 0;
      second = 0;
      msec = 999;
      if (parts.size() > 2) {
        const std::string& s = parts[2];
        const std::size_t dot = s.find('.');
        second = static_cast<int>(ToInt(s.substr(0, dot)));
        // Up to three fraction digits are read as they stand, so ".5" gives 5 ms.
        if (dot != std::string::npos) msec = static_cast<int>(ToInt(s.substr(dot + 1, 3)));
        const std::string rest = words.Rest();
        // Looks at the next word without taking it; only a number is consumed as the year.
        const std::string next = rest.substr(0, rest.find(' '));
        if (IsNumber(next)) year = ExpandYear(ToInt(words.Next()));
      }
    }

    // Everything left, inner blanks included, is the name.
    std::string name = words.Rest();
    item.FileSize = ToInt(size);
    // EncodeDate and EncodeTime throw EConvertError on an impossible date, and ParseWith turns
    // that into ENetConvertError for the whole listing.
    item.Modified = EncodeDate(year, month, day) + EncodeTime(hour, minute, second, msec);
    if (item.Kind == ikSymLink) {
      // A link reads "name -> target". A target ending in '/' marks a link to a directory, and the
      // slash is dropped.
      const std::size_t arrow = name.find(" -> ");
      if (arrow != std::string::npos) {
        item.LinkedItemName = name.substr(arrow + 4);
        name = name.substr(0, arrow);
        if (!item.LinkedItemName.empty() && item.LinkedItemName.back() == '/') {
          item.Kind = ikSymLinkDir;
          item.LinkedItemName.pop_back();
        }
      }
    }
    // A trailing '/' or '*', as ls -F adds, is dropped.
    if (!name.empty() && (name.back() == '/' || name.back() == '*')) name.pop_back();
    // Entries under a header get its path in front, and a leading "./" or '/' is cut. Example:
    // header "./sub:" and entry "a" give "sub/a".
    if (!prefix.empty()) {
      name = prefix + "/" + name;
      if (name.rfind("./", 0) == 0) name.erase(0, 2);
      if (name.rfind("/", 0) == 0) name.erase(0, 1);
    }
    item.Name = name;
    return true;
  }

  bool unitree_;
  std::function<TDateTime()> clock_;
};

class WindowsNTParser : public TNetFTPListParser {
 public:
  std::string Identity() const override { return "Windows NT"; }

  bool Accepts(const TNetListingLines& lines, const std::string&, bool) const override {
    // The last line that has a date and either a <DIR> type or a numeric size decides. The verdict
    // stays -1 when no line qualifies, so the listing is refused.
    int verdict = -1;
    for (const auto& line : lines) {
      if (line.empty() || IsFolderHeader(line)) continue;
      const std::string u = AsciiUpper(line);
      // Works on fixed columns of the upper-cased line: the type at 24, or at 26 when "  <DI"
      // stands at 24, and the size from 19 with commas removed.
      std::string type = Field(u, 24, 5);
      if (type.rfind("  <DI", 0) == 0) type = Field(u, 26, 5);
      type = TrimLeftSpaceTab(type);
      if (IsNumber(type)) type.clear();
      std::string size;
      for (char c : TrimLeftSpaceTab(Field(u, 19, 19))) {
        if (c != ',') size += c;
      }
      size = TrimSpaceTab(size);
      if (!StartsWithDate(u)) continue;
      if (type != "<DIR>" && (!type.empty() || !IsNumber(size))) continue;
      const Columns<5> cols(u);
      // A third column of F or D with a fifth that is a number or '-' marks another layout, so
      // that line votes against.
      verdict = !(cols.size() > 4 && (cols[2] == "F" || cols[2] == "D") && (IsNumber(cols[4]) || cols[4] == "-"));
    }
    return verdict == 1;
  }

  bool Parse(const TNetListingLines& lines, TNetFTPListItems& items) const override {
    std::string prefix;
    for (const auto& line : lines) {
      if (line.empty()) continue;
      if (IsFolderHeader(line)) {
        prefix = line.substr(0, line.size() - 1);
        continue;
      }
      auto item = std::make_unique<TNetWindowsNTFTPListItem>();
      item->Line = line;
      // Never fails: a bad date only sets Modified to 0.
      ParseLine(*item, prefix);
      items.Add(std::move(item));
    }
    return true;
  }

 private:
  static std::string Field(const std::string& s, std::size_t from, std::size_t count) {
    // Empty for a line too short to reach `from`, so short lines are never indexed past their end.
    return from < s.size() ? s.substr(from, count) : std::string();
  }

  static bool Sep(char c) { return c == '-' || c == '/'; }
  static bool Digits(const std::string& s, std::size_t at, std::size_t n) {
    if (s.size() < at + n) return false;
    for (std::size_t i = at; i < at + n; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
  }

  static bool StartsWithDate(const std::string& u) {
    // mm-dd-yy (or with "/") in the first 8 characters.
    const std::string first = u.substr(0, 8);
    // Each separator is tried alone. It must occur exactly twice in the first eight characters,
    // with month 1 to 12 and day 1 to 32.
    for (char sep : {'-', '/'}) {
      const std::size_t a = first.find(sep);
      const std::size_t b = a == std::string::npos ? a : first.find(sep, a + 1);
      if (a == std::string::npos || b == std::string::npos || first.find(sep, b + 1) != std::string::npos) continue;
      const std::string m = first.substr(0, a), d = first.substr(a + 1, b - a - 1),
                        y = TrimSpaceTab(first.substr(b + 1));
      if (IsNumber(m) && IsNumber(d) && IsNumber(y) && ToInt(m) >= 1 && ToInt(m) <= 12 && ToInt(d) >= 1 &&
          ToInt(d) <= 32) {
        return true;
      }
    }
    // Otherwise the check is yyyy-mm-dd or yy-mm-dd by digit positions, with either separator at
    // each place.
    if (Digits(u, 0, 4) && u.size() > 9 && Sep(u[4]) && Digits(u, 5, 2) && Sep(u[7]) && Digits(u, 8, 2)) return true;
    return Digits(u, 0, 2) && u.size() > 7 && Sep(u[2]) && Digits(u, 3, 2) && Sep(u[5]) && Digits(u, 6, 2);
  }

  // Numbers separated by the first non-digit character of the text.
  static std::vector<int> SplitNumbers(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    std::vector<int> out;
    // All digits gives one number.
    if (i == text.size()) {
      out.push_back(static_cast<int>(ToInt(text)));
      return out;
    }
    const char sep = text[i];
    std::size_t start = 0;
    for (;;) {
      const std::size_t at = text.find(sep, start);
      const std::string part = text.substr(start, at == std::string::npos ? std::string::npos : at - start);
      // A part that is not a number throws, and so does the empty part left by a doubled
      // separator. ParseLine catches it as a bad date. Example: "10-05-99" gives {10, 5, 99}.
      if (!IsNumber(part)) throw EConvertError("'" + part + "' is not a valid integer value");
      out.push_back(static_cast<int>(ToInt(part)));
      if (at == std::string::npos) break;
      start = at + 1;
    }
    return out;
  }

  // Reads two date layouts: mm-dd-yy as the first word, or yyyy-mm-dd at fixed places, after which
  // the rest of the line is read from column 10.
  static void ParseLine(TNetWindowsNTFTPListItem& item, const std::string& prefix) {
    const std::string& line = item.Line;
    Words words(line);
    std::string timeWord;
    int year = 0, month = 0, day = 0;
    bool dateOk = true;
    try {
      // The fixed-place branch is taken only for four digits followed by a non-digit.
      if (!Digits(line, 0, 4) || (line.size() > 4 && std::isdigit(static_cast<unsigned char>(line[4])))) {
        const auto parts = SplitNumbers(words.Next());
        if (parts.size() < 3) throw EConvertError("bad date");
        month = parts[0];
        day = parts[1];
        year = ExpandYear(parts[2]);
      } else {
        year = static_cast<int>(ToInt(line.substr(0, 4)));
        // A short line has no month or day: the date fails like any bad date.
        month = static_cast<int>(ToInt(Field(line, 5, 2)));
        day = static_cast<int>(ToInt(Field(line, 8, 2)));
        words = Words(line.size() > 10 ? line.substr(10) : std::string());
      }
    } catch (const EConvertError&) {
      dateOk = false;
    }
    timeWord = AsciiUpper(words.Next());
    try {
      if (!dateOk) throw EConvertError("bad date");
      // A suffix of AM or PM, or a bare A or P, sets the half of the day. Example: "07:30PM" gives
      // hour 19, and "12:05AM" gives hour 0.
      const bool pm = timeWord.size() >= 1 && (timeWord.ends_with("PM") || timeWord.ends_with("P"));
      const bool am = timeWord.size() >= 1 && (timeWord.ends_with("AM") || timeWord.ends_with("A"));
      std::string digits = timeWord;
      while (!digits.empty() && std::isalpha(static_cast<unsigned char>(digits.back()))) digits.pop_back();
      auto parts = SplitNumbers(digits);
      // Missing minutes, seconds and milliseconds become 0.
      parts.resize(4, 0);
      int hour = parts[0];
      if (pm && hour < 12) hour += 12;
      if (am && hour == 12) hour = 0;
      item.Modified = EncodeDate(year, month, day) + EncodeTime(hour, parts[1], parts[2], parts[3]);
    } catch (const EConvertError&) {
      // A bad date or time leaves Modified at 0 instead of failing the line.
      item.Modified = 0;
    }
    std::string sizeWord = words.NextRaw();
    std::string name;
    if (SameTextAscii(sizeWord, "<DIR>")) {
      item.Kind = ikDirectory;
      item.SizeKnown = false;
      const std::string rest = words.Rest();
      // Fixed columns: the name starts ten characters after "<DIR>".
      name = rest.size() > 10 && TrimSpaceTab(rest.substr(0, 10)).empty() ? rest.substr(10) : TrimLeftSpaceTab(rest);
    } else {
      item.Kind = ikFile;
      std::string digits;
      for (char c : sizeWord) {
        if (c != ',') digits += c;
      }
      item.FileSize = ToInt(digits);
      const std::string rest = words.Rest();
      // One blank after the size is dropped; any further blanks stay part of the name.
      name = rest.empty() ? rest : rest.substr(1);
    }
    if (!prefix.empty()) {
      // Joined with a backslash, and a leading ".\" is cut.
      name = prefix + "\\" + name;
      if (name.rfind(".\\", 0) == 0) name.erase(0, 2);
    }
    item.Name = name;
  }
};

// RFC 3659 time value: YYYYMMDDHHMMSS[.sss].
bool ParseFactTime(std::string_view value, TDateTime& out) {
  // Needs fourteen leading digits. A fraction is read only when a digit follows the dot, and it is
  // padded to milliseconds, so ".5" gives 500.
  if (value.size() < 14 || !IsNumber(value.substr(0, 14))) return false;
  auto n = [&](std::size_t at, std::size_t len) { return static_cast<int>(ToInt(value.substr(at, len))); };
  int msec = 0;
  if (value.size() > 15 && value[14] == '.') {
    std::string frac(value.substr(15, 3));
    while (frac.size() < 3) frac += '0';
    msec = static_cast<int>(ToInt(frac));
  }
  // An impossible date or time gives false instead of an exception.
  try {
    out = EncodeDate(n(0, 4), n(4, 2), n(6, 2)) + EncodeTime(n(8, 2), n(10, 2), n(12, 2), msec);
  } catch (const EConvertError&) {
    return false;
  }
  return true;
}

// Builds the text from the last three octal digits. Example: mode "0755" for a directory gives
// "drwxr-xr-x". Any kind but directory gets '-'.
std::string ModeText(std::string_view mode, TListItemKind kind) {
  std::string text(1, kind == ikDirectory ? 'd' : '-');
  const std::string_view digits = mode.size() > 3 ? mode.substr(mode.size() - 3) : mode;
  for (char c : digits) {
    const int v = c - '0';
    text += (v & 4) ? 'r' : '-';
    text += (v & 2) ? 'w' : '-';
    text += (v & 1) ? 'x' : '-';
  }
  return text;
}

}  // namespace

TNetFTPListItem& TNetFTPListItems::operator[](std::size_t index) const {
  // An index past the end throws ENetListIndexError.
  if (index >= items_.size()) throw ENetListIndexError("List index out of bounds (" + std::to_string(index) + ")");
  return *items_[index];
}

// The list takes ownership. The returned reference stays valid while the list holds the item, even
// when the vector grows.
TNetFTPListItem& TNetFTPListItems::Add(std::unique_ptr<TNetFTPListItem> item) {
  items_.push_back(std::move(item));
  return *items_.back();
}

// The default for parsers that override only ParseLine, such as NLST here: empty lines are
// skipped, and the first failing line stops with false.
bool TNetFTPListParser::Parse(const TNetListingLines& lines, TNetFTPListItems& items) const {
  for (const auto& line : lines) {
    if (line.empty()) continue;
    auto item = NewItem();
    item->Line = line;
    if (!ParseLine(*item)) return false;
    items.Add(std::move(item));
  }
  return true;
}

namespace {

// One MLSD line into `item`: the fields every layout has, and into `full`
// (the same item, or none) the facts only a machine listing has.
void ParseMachineLine(std::string_view line, TNetPlainListItem& item, TNetMLSTFTPListItem* full) {
  // Facts stand before the first blank, and everything after it, blanks included, is the name. A
  // line with no blank is all name and has no facts.
  const std::size_t space = line.find(' ');
  // Views into the line: a million lines each cut into strings per fact
  // cost more than the rest of the listing.
  const std::string_view facts = space == std::string::npos ? std::string_view() : line.substr(0, space);
  item.Name = space == std::string::npos ? line : line.substr(space + 1);
  std::string_view size, sizd, mode;
  bool haveModify = false;
  std::size_t start = 0;
  // Facts are split on ';' and read as name=value pairs; one with no '=' is skipped.
  while (start < facts.size()) {
    const std::size_t semi = facts.find(';', start);
    const std::string_view fact = facts.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    start = semi == std::string::npos ? facts.size() : semi + 1;
    const std::size_t eq = fact.find('=');
    if (eq == std::string::npos) continue;
    const std::string_view value = fact.substr(eq + 1);
    char lower[16];
    const std::string_view name = fact.substr(0, eq);
    if (name.size() > sizeof lower) continue;  // longer than any fact read here
    for (std::size_t i = 0; i < name.size(); ++i) {
      // Fact names are lower-cased in a stack buffer, so they match in any case without
      // allocating.
      lower[i] = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    }
    const std::string_view key(lower, name.size());
    if (key == "type") {
      // cdir and pdir, the listed folder and its parent, also count as directories.
      item.Kind = (value == "cdir" || value == "pdir" || value == "dir") ? ikDirectory : ikFile;
    } else if (key == "modify") {
      haveModify = ParseFactTime(value, item.Modified);
    } else if (key == "size") {
      size = value;
    } else if (key == "sizd") {
      sizd = value;
    } else if (full == nullptr) {
      continue;
    } else if (key == "create") {
      ParseFactTime(value, full->CreationDate);
    } else if (key == "perm") {
      full->PermissionText = value;
    } else if (key == "unix.mode") {
      mode = value;
    } else if (key == "unique") {
      full->UniqueID = value;
    } else if (key == "win32.ea") {
      // Read as hexadecimal. A value that is not hex gives 0 but still marks the attributes as
      // known.
      full->WinAttributes = static_cast<uint32_t>(std::strtoul(std::string(value).c_str(), nullptr, 16));
      full->WinAttributesKnown = true;
    }
  }
  item.ModifiedKnown = haveModify;
  // A directory with no usable size takes the sizd value instead.
  if (!IsNumber(size) && item.Kind == ikDirectory) size = sizd;
  // A missing or non-numeric size leaves SizeKnown false and FileSize 0.
  item.SizeKnown = IsNumber(size);
  item.FileSize = ToInt(size);
  // Because this runs after the loop, a perm fact wins over unix.mode wherever either stands on
  // the line.
  if (full != nullptr && full->PermissionText.empty() && !mode.empty()) {
    full->PermissionText = ModeText(mode, item.Kind);
  }
}

}  // namespace

// ParseMachineLine writes the common fields to a plain item and the extra facts straight into the
// full one, so the common fields are copied across afterwards.
void ParseMachineListing(const TNetListingLines& lines, TNetFTPListItems& items) {
  for (const auto& line : lines) {
    if (line.empty()) continue;
    auto item = std::make_unique<TNetMLSTFTPListItem>();
    item->Line = line;
    TNetPlainListItem plain;
    ParseMachineLine(line, plain, item.get());
    item->Name = plain.Name;
    item->FileSize = plain.FileSize;
    item->SizeKnown = plain.SizeKnown;
    item->Modified = plain.Modified;
    item->ModifiedKnown = plain.ModifiedKnown;
    item->Kind = plain.Kind;
    items.Add(std::move(item));
  }
}

namespace {

// Item means an entry was filled, Skipped means the line lists nothing, and Declined makes the
// whole quick parse give up.
enum class TQuickLine { Item, Skipped, Declined };

// The last date text read ("Mon dd hh:mm" or "Mon dd yyyy", as it stood)
// and its time: a listing repeats few dates, and their conversion was a
// tenth of the line's.
struct TQuickDate {
  std::string text;
  TDateTime value = 0;
};

// One line of a Unix listing in the layout nearly every server writes
// ("-rw-r--r-- 1 owner group size Mon dd hh:mm|yyyy name"), read as the Unix
// parser reads it; any other shape is declined, so the parser decides.
TQuickLine QuickUnixLine(const std::string& line, int thisYear, int thisMonth, int thisDay, TQuickDate& last,
                         TNetPlainListItem& item) {
  // "total" only where a t starts the line: a function call less a line.
  if (line.empty() || ((line[0] == 't' || line[0] == 'T') && IsTotalLine(line))) return TQuickLine::Skipped;
  // Blanks first, a banner or "/bin/ls:" line, a folder header: the parser's.
  if (IsBlank(line[0]) || line[0] == '/' || line.back() == ':') return TQuickLine::Declined;
  std::string_view rest(line);
  // Works like Words::Next but on a view: it takes a word and leaves rest at the start of the next
  // one.
  const auto next = [&rest] {
    std::size_t i = 0;
    while (i < rest.size() && !IsBlank(rest[i])) ++i;
    const std::string_view word = rest.substr(0, i);
    while (i < rest.size() && IsBlank(rest[i])) ++i;
    rest.remove_prefix(i);
    return word;
  };
  const std::string_view permissions = next();
  if (!IsPermissionText(permissions)) return TQuickLine::Declined;
  const char type = permissions[0];
  if (type != '-' && type != 'd' && type != 'D') return TQuickLine::Declined;  // links and devices
  const std::string_view links = next();
  // The "folder" and leading-zero link forms need the full parser's re-reading.
  if ((links.size() == 6 && SameTextAscii(links, "folder")) || (links.size() >= 4 && links[0] == '0')) {
    return TQuickLine::Declined;
  }
  next();  // owner
  const std::string_view group = next();
  // A month where the group stands, or a letter where the size does: a
  // layout with fewer columns.
  // A digit first, as a size has, is no letter in any locale: isalpha only for the rest.
  if (MonthWord(group) != 0 ||
      (!rest.empty() && (rest[0] < '0' || rest[0] > '9') && std::isalpha(static_cast<unsigned char>(rest[0])))) {
    return TQuickLine::Declined;
  }
  const std::string_view size = next();
  if (size.find(',') != std::string_view::npos) return TQuickLine::Declined;  // a device
  const std::string_view monthWord = next();
  const std::string_view dayWord = next();
  const std::string_view timeWord = next();
  // Spans the line from the month word to the end of the time word, inner blanks included, so it
  // can be compared with the last date text without a copy.
  const std::string_view dateText(monthWord.data(),
                                  static_cast<std::size_t>(timeWord.data() + timeWord.size() - monthWord.data()));
  // Repeated date text reuses the last value and skips the conversion.
  if (dateText == last.text && !last.text.empty()) {
    item.Modified = last.value;
  } else {
    const int month = MonthWord(monthWord);
    if (month == 0) return TQuickLine::Declined;  // numbers, a year first, or no date
    const int day = static_cast<int>(ToInt(dayWord));
    int year = thisYear, hour = 0, minute = 0;
    const std::size_t colon = timeWord.find(':');
    if (colon == std::string_view::npos) {
      year = ExpandYear(ToInt(timeWord));
    } else {
      if (timeWord.find(':', colon + 1) != std::string_view::npos) return TQuickLine::Declined;  // seconds
      // The same rule as the full parser: a date after today is taken as last year's.
      if (month > thisMonth || (month == thisMonth && day > thisDay)) --year;
      hour = static_cast<int>(ToInt(timeWord.substr(0, colon)));
      minute = static_cast<int>(ToInt(timeWord.substr(colon + 1)));
    }
    try {
      item.Modified = EncodeDate(year, month, day) + EncodeTime(hour, minute, 0, 999);
    } catch (const EConvertError&) {
      return TQuickLine::Declined;  // the parser fails the batch
    }
    // Cached only after a successful conversion.
    last.text.assign(dateText);
    last.value = item.Modified;
  }
  // Both 'd' and 'D' give a directory.
  item.Kind = type == '-' ? ikFile : ikDirectory;
  item.FileSize = ToInt(size);
  // A trailing '/' or '*' is dropped, as the full parser does.
  if (!rest.empty() && (rest.back() == '/' || rest.back() == '*')) rest.remove_suffix(1);
  item.Name = rest;
  return TQuickLine::Item;
}

}  // namespace

bool QuickParseListing(const TNetListingLines& lines, bool machine, TDateTime today,
                       std::vector<TNetPlainListItem>& items) {
  // On false, items holds the entries read so far plus the part-filled item of the declined line.
  items.clear();
  items.reserve(lines.size());
  int year, month, day;
  // Today's date is decoded once for every line's year guess.
  DecodeDate(today, year, month, day);
  TQuickDate last;
  for (const auto& line : lines) {
    if (machine) {
      if (line.empty()) continue;
      // MLSD lines are never declined, and each non-empty line gives one item.
      ParseMachineLine(line, items.emplace_back(), nullptr);
      continue;
    }
    TNetPlainListItem& item = items.emplace_back();
    switch (QuickUnixLine(line, year, month, day, last, item)) {
      case TQuickLine::Item: break;
      case TQuickLine::Skipped: items.pop_back(); break;
      case TQuickLine::Declined: return false;
    }
  }
  return true;
}

TNetFTPRegParseList::TNetFTPRegParseList(bool withBuiltIns, std::function<TDateTime()> clock) {
  // Without built-ins the registry starts empty, and parsers come only from RegisterListParser.
  if (!withBuiltIns) return;
  // Registry order decides which parser wins; the layouts of this system's
  // servers are kept in their places among the known ones.
  RegisterListParser(std::make_unique<NlstParser>());
  RegisterListParser(std::make_unique<MlstParser>());
  // Both Unix parsers get the same clock.
  RegisterListParser(std::make_unique<UnixParser>(false, clock));
  RegisterListParser(std::make_unique<UnixParser>(true, clock));
  RegisterListParser(std::make_unique<WindowsNTParser>());
}

TNetFTPRegParseList& TNetFTPRegParseList::Instance() {
  // A function-local static, so it is built once, with the built-in parsers, on first use.
  static TNetFTPRegParseList registry(true);
  return registry;
}

void TNetFTPRegParseList::RegisterListParser(std::unique_ptr<TNetFTPListParser> parser) {
  // Appended at the end, so a later parser is tried after every earlier one.
  parsers_.push_back(std::move(parser));
}

std::vector<std::string> TNetFTPRegParseList::Identities() const {
  std::vector<std::string> out;
  for (const auto& p : parsers_) out.push_back(p->Identity());
  return out;
}

namespace {

// A date in a listing that no calendar has fails the listing: its text stays,
// the error becomes the client's own.
bool ParseWith(const TNetFTPListParser& parser, const TNetListingLines& lines, TNetFTPListItems& items) {
  try {
    return parser.Parse(lines, items);
  } catch (const EConvertError& e) {
    throw ENetConvertError(e.what());
  }
}

}  // namespace

bool TNetFTPRegParseList::ParseWithFormat(const TNetListingLines& lines, TNetFTPListItems& items,
                                          const std::string& format) const {
  // Finds the first parser with the identity a detection recorded. An identity no parser has
  // leaves items untouched and gives true.
  for (const auto& p : parsers_) {
    if (p->Identity() == format) return ParseWith(*p, lines, items);
  }
  return true;
}

bool TNetFTPRegParseList::DetectAndParse(const TNetListingLines& lines, TNetFTPListItems& items, bool detailed,
                                         const std::string& systemType, std::string& format) const {
  // Items and format are reset first, so a listing no parser accepts leaves both empty.
  items.Clear();
  format.clear();
  // A detailed listing needs a parser other than NLST or MLST, neither of which accepts one. With
  // none registered this throws before any line is read.
  if (detailed) {
    bool any = false;
    for (const auto& p : parsers_) any |= p->Identity() != "NLST" && p->Identity() != "MLST";
    if (!any) throw ENetFTPListParseError("No FTP listing parser classes have been registered.");
  }
  for (const auto& p : parsers_) {
    // The first accepting parser in registry order wins. NLST accepts every listing without
    // details, so the parsers after it see only detailed ones.
    if (p->Accepts(lines, systemType, detailed)) {
      format = p->Identity();
      ParseWith(*p, lines, items);
      return true;
    }
  }
  return false;
}

}  // namespace ridola
