#include "app/logic/datacenter.h"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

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

// A listing's lines, a batch at a time; `used` of the strings hold its lines,
// the rest keep their buffers for the next batch. Once the quick parse has
// looked at them (`read`), `plain` holds what it read, when it could
// (`quick`).
struct TLineBatch {
  std::vector<std::string> lines;
  std::size_t used = 0;
  bool read = false;
  std::vector<TNetPlainListItem> plain;
  bool quick = false;
};

// Takes a listing's batches in their order on a thread of its own while the
// reading thread reads the data connection and reads the lines: some servers
// build the whole listing before they send its first byte, and a million
// lines then arrived faster than one thread made them entries, the list
// coming a third of a second after the last byte. At most kQueued batches
// wait, so the lines held stay bounded; the reader waits for room.
class TBatchParser {
 public:
  explicit TBatchParser(std::function<void(TLineBatch&)> take) : take_(std::move(take)) {}
  TBatchParser(const TBatchParser&) = delete;
  TBatchParser& operator=(const TBatchParser&) = delete;
  // A listing that failed: the batches still waiting are dropped.
  ~TBatchParser() { Stop(true); }

  // Hands a batch on and leaves in `batch` one already taken, or a new one.
  // Raises what taking an earlier batch raised.
  void Hand(TLineBatch& batch) {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    room_.wait(lock, [this] { return queued_.size() < kQueued || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    queued_.push_back(std::move(batch));
    work_.notify_one();
    batch = TLineBatch{};
    if (!spare_.empty()) {
      batch = std::move(spare_.back());
      spare_.pop_back();
    }
  }

  // Whether a batch handed on waits to be taken.
  bool Behind() {
    std::lock_guard lock(mutex_);
    return !queued_.empty();
  }

  // Waits until every batch handed on is taken; raises what taking one raised.
  void Finish() {
    Stop(false);
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  static constexpr std::size_t kQueued = 2;

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return !queued_.empty() || done_; });
      if (queued_.empty() || abandoned_) return;
      TLineBatch batch = std::move(queued_.front());
      queued_.pop_front();
      room_.notify_one();
      lock.unlock();
      try {
        take_(batch);
      } catch (...) {
        lock.lock();
        failure_ = std::current_exception();
        room_.notify_one();
        return;
      }
      lock.lock();
      spare_.push_back(std::move(batch));
    }
  }

  void Stop(bool abandon) {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
      abandoned_ = abandon;
    }
    work_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  std::function<void(TLineBatch&)> take_;
  std::mutex mutex_;
  std::condition_variable work_, room_;
  std::deque<TLineBatch> queued_;
  std::vector<TLineBatch> spare_;
  bool done_ = false, abandoned_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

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
  const std::string systemType = ftp.SystemType();
  std::vector<TRemoteEntry> entries;
  // Set by the listing's first batch, before a batch goes to another thread.
  std::string format;  // the layout the first batch showed
  bool first = true;
  // The plain layouts without a parsed item per line.
  const auto readQuickly = [&](TLineBatch& batch) {
    batch.lines.resize(batch.used);
    batch.quick = (mlsd || (!first && format == "Unix")) && QuickParseListing(batch.lines, mlsd, Now(), batch.plain) &&
                  (!batch.plain.empty() || batch.lines.empty());
    batch.read = true;
  };
  const auto take = [&](TLineBatch& batch) {
    if (!batch.read) readQuickly(batch);
    if (batch.quick) {
      // A listing repeats few times: each converted once while it repeats.
      TDateTime time = 0;
      std::int64_t seconds = UnixSeconds(time);
      for (const TNetPlainListItem& item : batch.plain) {
        std::string name(item.Name);
        if (!Listable(name)) continue;
        if (item.ModifiedKnown && item.Modified != time) {
          time = item.Modified;
          seconds = UnixSeconds(time);
        }
        entries.push_back({std::move(name), item.SizeKnown ? item.FileSize : 0, item.SizeKnown, KindOf(item.Kind),
                           item.ModifiedKnown ? seconds : -1});
      }
      return;
    }
    // Anything else, and the first batch of a listing whose layout it
    // tells, by the registry.
    TNetFTPListItems items;
    const TNetFTPListItems* parsed = &items;
    try {
      if (mlsd)
        ParseMachineListing(batch.lines, items);
      else if (first)
        parsers.DetectAndParse(batch.lines, items, true, systemType, format);
      else if (!format.empty())
        parsers.ParseWithFormat(batch.lines, items, format);
    } catch (const std::exception&) {
      // One line the parser cannot read (a date no calendar has) must not
      // keep the folder from being shown, nor a backup from being delivered.
      parsed = nullptr;
    }
    std::vector<TRemoteEntry> more = RestoreEntries(batch.lines, parsed);
    entries.insert(entries.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  };
  // The lines are read on this thread and their entries made on the
  // parser's; the quick parse runs on whichever has less to do: here while
  // batches wait for the parser, else there.
  TBatchParser parser(take);
  TLineBatch batch;
  const auto next = [&] {
    // Only the listing's first line may be the "total" line a listing of
    // unknown layout starts with: a later batch starts with an empty one.
    if (batch.lines.empty()) batch.lines.emplace_back();
    batch.lines[0].clear();
    batch.used = 1;
  };
  ftp.ListDirectoryEach([&](std::string_view line) {
    if (batch.used < batch.lines.size())
      batch.lines[batch.used].assign(line);
    else
      batch.lines.emplace_back(line);
    if (++batch.used < kBatch + (first ? 0 : 1)) return;
    if (first || parser.Behind()) readQuickly(batch);
    if (first) {
      // Its layout decides how the rest is read: taken here, at once.
      take(batch);
      first = false;
      // A big listing: room for as many entries as it may have lines. Only
      // the pages the entries fill are ever touched; growing by doubling
      // instead cost a sixth of the parse.
      entries.reserve(TNetFTP::kMaxListingLines);
    } else {
      parser.Hand(batch);
    }
    batch.read = false;
    next();
  });
  if (batch.used > (first ? 0 : 1) || first) {
    if (first)
      take(batch);
    else
      parser.Hand(batch);
  }
  parser.Finish();
  // The list is kept while the folder is shown: a listing far smaller than
  // the room made for it gives the rest back.
  if (entries.size() < entries.capacity() / 4) entries.shrink_to_fit();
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
