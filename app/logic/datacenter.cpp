#include "app/logic/datacenter.h"

#include <cmath>
#include <stdexcept>

#include "app/logic/restore_download.h"
#include "common/text.h"
#include "net/net_exceptions.h"

namespace ridola {
namespace {

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::uint16_t PortOr(const std::string& digits, std::uint16_t fallback) {
  return static_cast<std::uint16_t>(ParseDecimal(digits, 1, 65535).value_or(fallback));
}

// A name the restore list shows: one that can be fetched into the restore
// folder under that name.
bool Listable(const std::string& name) { return IsPlainFileName(name); }

TRemoteEntry::Kind KindOf(TListItemKind kind) {
  switch (kind) {
    case ikFile: return TRemoteEntry::Kind::File;
    case ikDirectory: return TRemoteEntry::Kind::Folder;
    case ikSymLink:
    case ikSymLinkDir: return TRemoteEntry::Kind::Link;
    default: return TRemoteEntry::Kind::Other;
  }
}

// A listing's time (days since 30-12-1899) as seconds since 1970.
std::int64_t UnixSeconds(TDateTime time) { return std::llround((time - 25569.0) * 86400.0); }

}  // namespace

THostPort SplitHostPort(const std::string& text, std::uint16_t defaultPort) {
  THostPort result{text, defaultPort};
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos) return result;
    result.host = text.substr(1, close - 1);
    if (close + 1 < text.size() && text[close + 1] == ':') result.port = PortOr(text.substr(close + 2), defaultPort);
    return result;
  }
  const std::size_t colon = text.find(':');
  // More than one colon: an IPv6 address without a port.
  if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) return result;
  const std::string digits = text.substr(colon + 1);
  if (!AllDigits(digits)) return result;
  result.host = text.substr(0, colon);
  result.port = PortOr(digits, defaultPort);
  return result;
}

void CloseQuietly(TNetFTP& ftp) {
  if (ftp.IsConnected()) ftp.ReleaseConnection();
}

bool IsUploadTempName(const std::string& name) {
  return name.size() > kUploadSuffix.size() &&
         name.compare(name.size() - kUploadSuffix.size(), kUploadSuffix.size(), kUploadSuffix) == 0;
}

std::vector<TRemoteEntry> ListFolder(TNetFTP& ftp, const std::string& folder) {
  ftp.ChangeDirectory(folder);
  std::vector<TRemoteEntry> entries = ListCurrentFolder(ftp);
  std::erase_if(entries, [](const TRemoteEntry& entry) { return IsUploadTempName(entry.name); });
  return entries;
}

std::vector<TRemoteEntry> ListCurrentFolder(TNetFTP& ftp) {
  ftp.SetTransferType(ftASCII);
  // The listing is parsed in batches as it arrives, and only the entries
  // are kept: a folder of a million backups would cost several hundred
  // bytes an entry held as lines and parsed items.
  constexpr std::size_t kBatch = 4096;
  const bool mlsd = ftp.MachineListingOK();
  const TNetFTPRegParseList& parsers = TNetFTPRegParseList::Instance();
  std::vector<TRemoteEntry> entries;
  // The batch's strings keep their buffers from batch to batch; `used` of
  // them hold this batch's lines.
  std::vector<std::string> batch;
  std::size_t used = 0;
  std::vector<TNetFTPListItem> quick;
  std::string format;  // the layout the first batch showed
  bool first = true;
  const auto flush = [&] {
    batch.resize(used);
    // The plain layouts without a parsed item per line; anything else, and
    // the first batch of a listing whose layout it tells, by the registry.
    if ((mlsd || (!first && format == "Unix")) && QuickParseListing(batch, mlsd, Now(), quick) &&
        (!quick.empty() || batch.empty())) {
      for (TNetFTPListItem& item : quick) {
        if (Listable(item.Name)) {
          entries.push_back({std::move(item.Name), item.SizeKnown ? item.FileSize : 0, item.SizeKnown,
                             KindOf(item.Kind), item.ModifiedKnown ? UnixSeconds(item.Modified) : -1});
        }
      }
    } else {
      TNetFTPListItems items;
      const TNetFTPListItems* parsed = &items;
      try {
        if (mlsd)
          ParseMachineListing(batch, items);
        else if (first)
          parsers.DetectAndParse(batch, items, true, ftp.SystemType(), format);
        else if (!format.empty())
          parsers.ParseWithFormat(batch, items, format);
      } catch (const std::exception&) {
        // One line the parser cannot read (a date no calendar has) must not
        // keep the folder from being shown, nor a backup from being delivered.
        parsed = nullptr;
      }
      std::vector<TRemoteEntry> more = RestoreEntries(batch, parsed);
      entries.insert(entries.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    // Only the listing's first line may be the "total" line a listing of
    // unknown layout starts with: a later batch starts with an empty one.
    if (batch.empty()) batch.emplace_back();
    batch[0].clear();
    used = 1;
    first = false;
  };
  ftp.ListDirectoryEach([&](const std::string& line) {
    if (used < batch.size())
      batch[used].assign(line);
    else
      batch.push_back(line);
    if (++used >= kBatch + (first ? 0 : 1)) flush();
  });
  if (used > (first ? 0 : 1) || first) flush();
  return entries;
}

std::vector<TRemoteEntry> RestoreEntries(const std::vector<std::string>& lines, const TNetFTPListItems* parsed) {
  std::vector<TRemoteEntry> entries;
  if (parsed != nullptr && (parsed->Count() > 0 || lines.empty())) {
    for (std::size_t i = 0; i < parsed->Count(); ++i) {
      const TNetFTPListItem& item = (*parsed)[i];
      if (Listable(item.Name)) {
        entries.push_back({item.Name, item.SizeKnown ? item.FileSize : 0, item.SizeKnown, KindOf(item.Kind),
                           item.ModifiedKnown ? UnixSeconds(item.Modified) : -1});
      }
    }
    return entries;
  }
  // A layout no parser knows: the last word of each line is all there is.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string line = TrimRightSpaceTab(lines[i]);
    if (i == 0 && line.find("total") != std::string::npos) continue;
    const std::size_t blank = line.rfind(' ');
    std::string name = blank == std::string::npos ? line : line.substr(blank + 1);
    if (Listable(name)) entries.push_back({std::move(name), 0, false});
  }
  return entries;
}

std::int64_t RemoteFileSize(TNetFTP& ftp, const std::string& name) {
  const std::int64_t size = ftp.Size(name);
  if (size >= 0) return size;
  std::vector<std::string> lines;
  ftp.ListDirectory(&lines, name, true);
  TNetFTPListItems& items = ftp.ListingItems();
  for (std::size_t i = 0; i < items.Count(); ++i) {
    if (items[i].SizeKnown && (items[i].Name == name || items.Count() == 1)) return items[i].FileSize;
  }
  return -1;
}

std::string WithoutSecret(std::string message, const std::string& secret) {
  if (secret.size() < 3) return message;
  for (std::size_t at = message.find(secret); at != std::string::npos; at = message.find(secret, at + 5))
    message.replace(at, secret.size(), "*****");
  return message;
}

}  // namespace ridola
