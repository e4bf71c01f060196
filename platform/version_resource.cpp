/*
 * Writes and reads a Windows-style VS_VERSIONINFO block. BuildVersionResource lays out nested
 * nodes, appending each node's body first and then patching its length. The reading side walks the
 * same nodes again, with every bound clamped to the parent node. GetFileVersionInfoSize and
 * GetFileVersionInfo locate the named section through the ELF section header table and copy its
 * bytes into the caller's buffer. VerQueryValue then follows a backslash path from the root node,
 * one FindChild per segment. All numbers are little-endian, and every node starts on a 4-byte
 * boundary measured from the start of the block.
 */
#include "platform/version_resource.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "common/text_encoding.h"

namespace ridola {
namespace {

// ---- writing -------------------------------------------------------------

void PutWord(std::string& out, uint16_t value) {
  // Low byte first, so 0x1234 becomes the bytes 0x34, 0x12.
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

// Overwrites two bytes that were already written; used to fill in a node's wLength placeholder
// once its size is known.
void SetWord(std::string& out, size_t at, uint16_t value) {
  out[at] = static_cast<char>(value & 0xFF);
  out[at + 1] = static_cast<char>(value >> 8);
}

// Alignment is measured from the start of `out`, so the block must begin at offset 0 of its buffer
// for node boundaries to match the reader's Align4.
void PadTo4(std::string& out) {
  while (out.size() % 4 != 0) out.push_back('\0');
}

// The UTF-16LE text with its two-byte terminator, so "Ab" gives 6 bytes.
std::string WideZ(const std::string& utf8) { return Utf8ToUtf16Le(utf8) + std::string(2, '\0'); }

// Every node: wLength, wValueLength, wType, szKey, padding, value, padding,
// children. `body` appends value and children; wLength is patched afterwards.
template <typename Body>
void Node(std::string& out, const std::string& key, uint16_t valueLength, uint16_t type, Body body) {
  // Pads before recording the start, so a sibling that follows an odd-sized value still begins on
  // a 4-byte boundary.
  PadTo4(out);
  size_t start = out.size();
  // Placeholder for wLength, patched by SetWord below once the body is known.
  PutWord(out, 0);
  PutWord(out, valueLength);
  PutWord(out, type);
  out += WideZ(key);
  PadTo4(out);
  // Nested Node calls inside `body` append their children directly to `out`, so the length
  // measured next covers them as well.
  body();
  size_t length = out.size() - start;
  // wLength is 16 bits, and a 70,000-byte node would wrap, so this throws instead of writing a
  // wrong length.
  if (length > 0xFFFF) throw std::length_error("version resource too large");
  SetWord(out, start, static_cast<uint16_t>(length));
}

// ---- reading -------------------------------------------------------------

uint16_t GetWord(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// One parsed node, holding pointers into the caller's buffer; only the decoded key is owned, so
// the buffer must outlive the view.
struct NodeView {
  const uint8_t* start = nullptr;
  size_t length = 0;  // wLength, clamped to the parent
  uint16_t valueLength = 0;
  uint16_t type = 0;
  std::string key;  // UTF-8
  const uint8_t* value = nullptr;
  size_t valueBytes = 0;  // bytes available for the value
  const uint8_t* children = nullptr;
  size_t childBytes = 0;
};

// Rounds up to a multiple of 4, e.g. 6 -> 8 and 8 -> 8.
size_t Align4(size_t offset) { return (offset + 3) & ~size_t(3); }

// Reads the node at `p` with `available` bytes left in its parent.
bool ReadNode(const uint8_t* p, size_t available, NodeView& node) {
  // Six bytes hold the three header words; anything smaller cannot be a node.
  if (available < 6) return false;
  size_t length = GetWord(p);
  // A wLength larger than what the parent leaves is rejected, which keeps every later pointer
  // inside the parent.
  if (length < 6 || length > available) return false;
  node.start = p;
  node.length = length;
  node.valueLength = GetWord(p + 2);
  node.type = GetWord(p + 4);
  size_t at = 6;
  std::string key16;
  for (;;) {
    // The key must end in a NUL unit within wLength; a key with no terminator makes the node
    // unreadable.
    if (at + 2 > length) return false;
    uint16_t unit = GetWord(p + at);
    at += 2;
    if (unit == 0) break;
    key16.push_back(static_cast<char>(unit & 0xFF));
    key16.push_back(static_cast<char>(unit >> 8));
  }
  node.key = Utf16LeToUtf8(key16);
  at = Align4(at);
  if (at > length) at = length;
  // wType 1 marks text, whose wValueLength counts UTF-16 units, so the byte count is twice that;
  // for any other type it is already a byte count.
  size_t valueBytes = node.type == 1 ? size_t(node.valueLength) * 2 : node.valueLength;
  node.value = p + at;
  // Clamped to what wLength leaves, so an oversized wValueLength cannot point past the node.
  node.valueBytes = std::min(valueBytes, length - at);
  size_t childAt = Align4(at + node.valueBytes);
  if (childAt > length) childAt = length;
  node.children = p + childAt;
  node.childBytes = length - childAt;
  return true;
}

// Scans the children in order and returns the first whose key matches without regard to ASCII
// case; a child that fails to parse ends the search with false.
bool FindChild(const NodeView& parent, const std::string& key, NodeView& found) {
  size_t at = 0;
  while (at + 6 <= parent.childBytes) {
    NodeView child;
    if (!ReadNode(parent.children + at, parent.childBytes - at, child)) return false;
    if (SameTextAscii(child.key, key)) {
      found = child;
      return true;
    }
    // Each sibling begins at the next 4-byte boundary after the previous sibling's wLength bytes.
    at = Align4(at + child.length);
  }
  return false;
}

// ---- ELF -----------------------------------------------------------------

template <typename T>
T Le(const std::string& data, size_t at) {
  // Assembles a little-endian integer of T's width from the bytes at `at`; callers have already
  // checked that these bytes exist.
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<uint8_t>(data[at + i])) << (8 * i);
  return value;
}

// Finds the version section in an ELF image: offset and size in the file.
bool FindSection(const std::string& path, uint64_t& offset, uint64_t& size) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  file.seekg(0, std::ios::end);
  const uint64_t fileSize = static_cast<uint64_t>(file.tellg());
  // The check is written as count > fileSize - at so that the sum at + count can never overflow.
  auto read = [&](uint64_t at, uint64_t count, std::string& out) {
    if (at > fileSize || count > fileSize - at) return false;
    out.assign(count, '\0');
    file.seekg(static_cast<std::streamoff>(at));
    return static_cast<bool>(file.read(out.data(), static_cast<std::streamsize>(count)));
  };
  std::string header;
  // Tries the 64-byte 64-bit header first and falls back to the 52 bytes of a 32-bit one when the
  // file is shorter than 64 bytes.
  if (!read(0, 64, header) && !read(0, 52, header)) return false;
  if (header.compare(0, 4,
                     "\x7F"
                     "ELF") != 0 ||
      header[5] != 1)
    return false;  // little-endian only
  // EI_CLASS is 2 for 64-bit and 1 for 32-bit; any other value is refused.
  const bool is64 = header[4] == 2;
  if (!is64 && header[4] != 1) return false;
  // A program file cut short (an interrupted update) may hold the 52 bytes of a
  // 32-bit header but not the 64 of its own.
  if (is64 && header.size() < 64) return false;
  // e_shoff, e_shentsize, e_shnum and e_shstrndx lie at different offsets in the 32-bit and 64-bit
  // headers.
  uint64_t shoff = is64 ? Le<uint64_t>(header, 0x28) : Le<uint32_t>(header, 0x20);
  uint16_t shentsize = Le<uint16_t>(header, is64 ? 0x3A : 0x2E);
  uint16_t shnum = Le<uint16_t>(header, is64 ? 0x3C : 0x30);
  uint16_t shstrndx = Le<uint16_t>(header, is64 ? 0x3E : 0x32);
  // Entries smaller than the standard size would let the fixed field offsets in entry() read past
  // an entry.
  if (shentsize < (is64 ? 64 : 40) || shnum == 0 || shstrndx >= shnum) return false;
  std::string table;
  // Reads the whole section header table at once; entry() then indexes into it by shentsize.
  if (!read(shoff, uint64_t(shentsize) * shnum, table)) return false;
  auto entry = [&](uint16_t index, uint32_t& name, uint64_t& off, uint64_t& len) {
    size_t e = size_t(index) * shentsize;
    name = Le<uint32_t>(table, e);
    off = is64 ? Le<uint64_t>(table, e + 0x18) : Le<uint32_t>(table, e + 0x10);
    len = is64 ? Le<uint64_t>(table, e + 0x20) : Le<uint32_t>(table, e + 0x14);
  };
  uint32_t name;
  uint64_t namesOffset, namesSize;
  entry(shstrndx, name, namesOffset, namesSize);
  std::string names;
  if (!read(namesOffset, namesSize, names)) return false;
  // The first section whose name in the string table equals kVersionResourceSection wins.
  const std::string wanted = kVersionResourceSection;
  for (uint16_t i = 0; i < shnum; ++i) {
    uint64_t off, len;
    entry(i, name, off, len);
    // A name index outside the string table is skipped rather than read.
    if (name >= names.size()) continue;
    if (std::strcmp(names.c_str() + name, wanted.c_str()) != 0) continue;
    // A matching section whose bytes run past the end of the file fails the whole lookup, and no
    // later section is tried.
    if (off > fileSize || len > fileSize - off) return false;
    offset = off;
    size = len;
    return true;
  }
  return false;
}

}  // namespace

std::string BuildVersionResource(const VersionResourceContent& content) {
  std::string out;
  // The root's value is the 52-byte fixed record, or nothing when it is left out.
  uint16_t fixedLength = content.hasFixedInfo ? sizeof(VsFixedFileInfo) : 0;
  Node(out, "VS_VERSION_INFO", fixedLength, 0, [&] {
    if (content.hasFixedInfo) {
      // Each of the 13 words is written as two 16-bit halves, low half first, which gives
      // little-endian bytes whatever the host's byte order.
      const uint32_t* words = reinterpret_cast<const uint32_t*>(&content.fixed);
      for (int i = 0; i < 13; ++i) {
        PutWord(out, static_cast<uint16_t>(words[i] & 0xFFFF));
        PutWord(out, static_cast<uint16_t>(words[i] >> 16));
      }
    }
    if (!content.stringTables.empty()) {
      Node(out, "StringFileInfo", 0, 1, [&] {
        for (const auto& table : content.stringTables) {
          Node(out, table.key, 0, 1, [&] {
            for (const auto& [name, value] : table.strings) {
              std::string wide = WideZ(value);
              // wValueLength counts UTF-16 units including the NUL, so "9.0" is 4 units (8 bytes).
              Node(out, name, static_cast<uint16_t>(wide.size() / 2), 1, [&] { out += wide; });
            }
          });
        }
      });
    }
    if (!content.translations.empty()) {
      Node(out, "VarFileInfo", 0, 1, [&] {
        // Each translation is two 16-bit words, so four bytes per pair.
        uint16_t bytes = static_cast<uint16_t>(content.translations.size() * 4);
        Node(out, "Translation", bytes, 0, [&] {
          for (auto [language, codePage] : content.translations) {
            PutWord(out, language);
            PutWord(out, codePage);
          }
        });
      });
    }
  });
  return out;
}

void ParseVersionNumber(const std::string& text, uint32_t& ms, uint32_t& ls) {
  uint32_t fields[4] = {0, 0, 0, 0};
  size_t field = 0;
  for (char c : text) {
    if (c == '.') {
      if (++field == 4) break;
    } else if (c >= '0' && c <= '9') {
      fields[field] = (fields[field] * 10 + static_cast<uint32_t>(c - '0')) & 0xFFFF;
    }
  }
  ms = (fields[0] << 16) | fields[1];
  ls = (fields[2] << 16) | fields[3];
}

// Reports the section's size; the handle is only cleared, and a section larger than 32 bits can
// describe counts as none.
uint32_t GetFileVersionInfoSize(const std::string& fileName, uint32_t* handle) {
  if (handle) *handle = 0;
  uint64_t offset = 0, size = 0;
  if (!FindSection(fileName, offset, size) || size > 0xFFFFFFFFu) return 0;
  return static_cast<uint32_t>(size);
}

bool GetFileVersionInfo(const std::string& fileName, uint32_t /*handle*/, uint32_t size, void* data) {
  uint64_t offset = 0, sectionSize = 0;
  if (data == nullptr || !FindSection(fileName, offset, sectionSize)) return false;
  // Copies no more than both the caller's buffer and the section allow; below six bytes, not even
  // a root node header fits.
  uint64_t count = std::min<uint64_t>(size, sectionSize);
  if (count < 6) return false;
  std::ifstream file(fileName, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  if (!file.read(static_cast<char*>(data), static_cast<std::streamsize>(count))) return false;
  // The queries trust the root length: never let it reach past what was read.
  auto* bytes = static_cast<uint8_t*>(data);
  // For example, a root wLength of 900 with only 512 bytes copied is rewritten as 512, the bytes
  // 0x00, 0x02.
  if (GetWord(bytes) > count) {
    bytes[0] = static_cast<uint8_t>(count & 0xFF);
    bytes[1] = static_cast<uint8_t>((count >> 8) & 0xFF);
  }
  return true;
}

// Splits `subBlock` at backslashes and descends one child per non-empty segment, so doubled or
// trailing backslashes are harmless, and "" or "\" stays at the root. The returned pointer points
// into `block` itself.
bool VerQueryValue(const void* block, const std::string& subBlock, const void** buffer, uint32_t* length) {
  if (block == nullptr || buffer == nullptr) return false;
  const auto* bytes = static_cast<const uint8_t*>(block);
  NodeView node;
  if (!ReadNode(bytes, GetWord(bytes), node)) return false;
  size_t start = 0;
  bool named = false;
  // start may reach size() + 1, so the segment after the last backslash is still handled before
  // the loop ends.
  while (start <= subBlock.size()) {
    size_t end = subBlock.find('\\', start);
    if (end == std::string::npos) end = subBlock.size();
    if (end > start) {
      NodeView child;
      if (!FindChild(node, subBlock.substr(start, end - start), child)) return false;
      node = child;
      named = true;
    }
    start = end + 1;
  }
  if (!named) {
    // The root: its value is the fixed record.
    if (node.valueLength < sizeof(VsFixedFileInfo) || node.valueBytes < sizeof(VsFixedFileInfo)) return false;
    // The value must begin with the signature word 0xFEEF04BD that VsFixedFileInfo holds, read
    // here as two little-endian halves.
    if (GetWord(node.value) != 0x04BD || GetWord(node.value + 2) != 0xFEEF) return false;
  } else if (node.valueBytes == 0) {
    return false;
  }
  if (node.type == 1) {
    // Text: must end in a NUL within the node.
    size_t units = node.valueBytes / 2;
    size_t n = 0;
    while (n < units && GetWord(node.value + 2 * n) != 0) ++n;
    // Text with no NUL inside the value is refused, so callers can rely on the result being
    // terminated.
    if (n == units) return false;
    // The length is in UTF-16 units including the NUL, matching wValueLength as
    // BuildVersionResource writes it.
    if (length) *length = static_cast<uint32_t>(n + 1);
  } else if (length) {
    *length = static_cast<uint32_t>(node.valueBytes);
  }
  *buffer = node.value;
  return true;
}

}  // namespace ridola
