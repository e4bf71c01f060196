#include "net/sftp_client.h"

#include <fcntl.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base64.h"
#include "common/text_encoding.h"
#include "net/socket_handle.h"

namespace ridola {
namespace {

// What an upload keeps under way: libssh2 sends whatever a write hands it
// beyond what is under way already as requests at once, and returns as
// answers come. Each write hands it this much past the last answered byte,
// 2 MiB as OpenSSH's client keeps, so the link never idles while a block
// drains (blocks of 1 MiB sent whole moved half as fast over a link of 20 ms
// round trip). kWriteBuffer holds that and the file's next bytes; the part
// not yet answered moves to its front when the rest is spent (at most half
// the bytes are moved once more).
constexpr std::size_t kWriteAhead = 2 * 1024 * 1024;
constexpr std::size_t kWriteBuffer = 3 * kWriteAhead;
// What one read asks of libssh2: it keeps four times that requested ahead,
// here 2 MiB as OpenSSH's own client does. Ahead of that it only
// holds more answers that fall out of the processor's cache before they are
// copied on: 1 MiB (4 MiB ahead) cost more CPU per byte on loopback and
// moved no faster.
constexpr std::size_t kReadBlock = 512 * 1024;
// The longest name a listing takes; a server's names are far shorter.
constexpr std::size_t kMaxName = 4096;

// Which wait ran out, for its message.
enum class Step { Handshake, Login, Transfer };

// The host key types in the order asked for: a server with several keys
// shows the same one to every version of this program, so a pin holds.
constexpr const char* kHostKeyOrder =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa";
// Ciphers and MACs cheapest per byte first, of those this libssh2 has; the
// rest of its own follow for servers that offer nothing newer. The ciphers
// that authenticate themselves (GCM, ChaCha20-Poly1305) need no separate MAC;
// libssh2 1.10 has none of them and uses AES-CTR with HMAC-SHA-256.
constexpr const char* kCipherOrder =
    "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,aes128-ctr,aes192-ctr,aes256-ctr";
constexpr const char* kMacOrder =
    "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512";

// The names of `wanted` (comma-separated) that this libssh2 offers, in
// order. libssh2 1.10 drops unknown names from a preference itself, but with
// overlapping copies: it is handed none.
std::string SupportedOf(LIBSSH2_SESSION* ssh, int method, const std::string& wanted) {
  const char** supported = nullptr;
  const int count = libssh2_session_supported_algs(ssh, method, &supported);
  std::string kept;
  if (count <= 0) return kept;
  std::size_t start = 0;
  while (start <= wanted.size()) {
    std::size_t end = wanted.find(',', start);
    if (end == std::string::npos) end = wanted.size();
    const std::string name = wanted.substr(start, end - start);
    for (int i = 0; i < count; ++i) {
      if (name == supported[i]) {
        kept += (kept.empty() ? "" : ",") + name;
        break;
      }
    }
    start = end + 1;
  }
  libssh2_free(ssh, supported);
  return kept;
}

// `wanted` first (those this libssh2 offers), then the rest it offers in its
// own order.
std::string PreferredFirst(LIBSSH2_SESSION* ssh, int method, const std::string& wanted) {
  std::string order = SupportedOf(ssh, method, wanted);
  const char** supported = nullptr;
  const int count = libssh2_session_supported_algs(ssh, method, &supported);
  if (count <= 0) return order;
  const std::string listed = "," + order + ",";
  for (int i = 0; i < count; ++i) {
    const std::string name = supported[i];
    if (listed.find("," + name + ",") == std::string::npos) order += (order.empty() ? "" : ",") + name;
  }
  libssh2_free(ssh, supported);
  return order;
}

// libssh2 allocates a buffer for every packet it moves (some 32 KiB each) and
// frees it once the packet is read. On the C heap the freed top was handed
// back to the system and taken again packet after packet: up to 200,000 page
// faults a GiB, some 4 % of a download's CPU. Blocks of those sizes go back
// to a list of their size here instead and are taken again by the next
// packet; only as many are ever allocated as were in use at once, at most
// kMaxCached stay listed, and all go with the session.
class TBlockPool {
 public:
  // The lists are reserved whole up front: a push never throws out of the
  // C callback that gives a block back.
  TBlockPool() {
    for (auto& list : cached_) list.reserve(kMaxCached);
  }
  TBlockPool(const TBlockPool&) = delete;
  TBlockPool& operator=(const TBlockPool&) = delete;
  ~TBlockPool() {
    for (auto& list : cached_)
      for (void* block : list) std::free(block);
  }

  // libssh2's allocation callbacks; `abstract` points at the pool.
  static void* Alloc(std::size_t size, void** abstract) { return static_cast<TBlockPool*>(*abstract)->Take(size); }
  static void Free(void* p, void** abstract) { static_cast<TBlockPool*>(*abstract)->Give(p); }
  static void* Realloc(void* p, std::size_t size, void** abstract) {
    auto* pool = static_cast<TBlockPool*>(*abstract);
    if (p == nullptr) return pool->Take(size);
    const std::size_t capacity = HeaderOf(p)->capacity;
    if (size <= capacity) return p;
    void* bigger = pool->Take(size);
    if (bigger == nullptr) return nullptr;
    std::memcpy(bigger, p, capacity);
    pool->Give(p);
    return bigger;
  }

 private:
  // Before every block: what it holds and its list (kNoList: a heap block
  // of just its size). 16 bytes keep the caller's part aligned as malloc's.
  struct alignas(16) Header {
    std::size_t capacity;
    std::size_t list;
  };
  static constexpr std::size_t kSmallest = 8 * 1024;  // lists of 8, 16, 32 and 64 KiB
  static constexpr std::size_t kLists = 4;
  static constexpr std::size_t kNoList = ~std::size_t{0};
  static constexpr std::size_t kMaxCached = 256;  // per list

  static Header* HeaderOf(void* p) { return static_cast<Header*>(p) - 1; }

  void* Take(std::size_t size) {
    std::size_t list = kNoList;
    std::size_t capacity = size;
    if (size > kSmallest / 2) {
      for (std::size_t i = 0, c = kSmallest; i < kLists; ++i, c *= 2) {
        if (size <= c) {
          list = i;
          capacity = c;
          break;
        }
      }
    }
    if (list != kNoList && !cached_[list].empty()) {
      void* block = cached_[list].back();
      cached_[list].pop_back();
      return static_cast<Header*>(block) + 1;
    }
    auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + capacity));
    if (header == nullptr) return nullptr;
    header->capacity = capacity;
    header->list = list;
    return header + 1;
  }

  void Give(void* p) {
    if (p == nullptr) return;
    Header* header = HeaderOf(p);
    if (header->list != kNoList && cached_[header->list].size() < kMaxCached) {
      cached_[header->list].push_back(header);
      return;
    }
    std::free(header);
  }

  std::vector<void*> cached_[kLists];
};

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { libssh2_init(0); });
}

std::string StatusText(uint32_t status) {
  switch (status) {
    case LIBSSH2_FX_EOF: return "End of file";
    case LIBSSH2_FX_NO_SUCH_FILE: return "No such file";
    case LIBSSH2_FX_PERMISSION_DENIED: return "Permission denied";
    case LIBSSH2_FX_FAILURE: return "Failure";
    case LIBSSH2_FX_BAD_MESSAGE: return "Bad message";
    case LIBSSH2_FX_OP_UNSUPPORTED: return "Operation unsupported";
    case LIBSSH2_FX_NO_SUCH_PATH: return "No such path";
    case LIBSSH2_FX_FILE_ALREADY_EXISTS: return "File already exists";
    case LIBSSH2_FX_WRITE_PROTECT: return "Write protected";
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM: return "No space on the file system";
    case LIBSSH2_FX_QUOTA_EXCEEDED: return "Quota exceeded";
    case LIBSSH2_FX_DIR_NOT_EMPTY: return "Folder not empty";
    case LIBSSH2_FX_NOT_A_DIRECTORY: return "Not a folder";
    default: return "Status " + std::to_string(status);
  }
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

std::string SshFingerprintText(const std::string& digest) {
  std::string text = Base64Encode(digest);
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

std::string ParseSshFingerprint(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.pop_back();
  trimmed.erase(0, trimmed.find_first_not_of(" \t"));
  if (trimmed.size() > 7 && SameTextAscii(trimmed.substr(0, 7), "SHA256:")) {
    std::string b64 = trimmed.substr(7);
    if (b64.size() == 43) b64 += '=';
    if (b64.size() != 44) return {};
    for (std::size_t i = 0; i < 43; ++i) {
      const char c = b64[i];
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return {};
    }
    try {
      std::string digest = Base64Decode(b64);
      return digest.size() == 32 ? digest : std::string();
    } catch (const std::invalid_argument&) {
      return {};
    }
  }
  std::string digest;
  int high = -1;
  for (char c : trimmed) {
    if (c == ':' || c == ' ' || c == '\t') continue;
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      return {};
    if (high < 0) {
      high = v;
    } else {
      digest += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  return digest.size() == 32 && high < 0 ? digest : std::string();
}

struct TNetSftpClient::Session {
  // First, so it outlives every block of the session's.
  TBlockPool pool;
  TNetSocketHandle socket;
  LIBSSH2_SESSION* ssh = nullptr;
  LIBSSH2_SFTP* sftp = nullptr;
  std::string host;
  int32_t readTimeout = -1;
  // A session that failed on the link (a stall, a drop) takes no more
  // requests, and its end sends nothing.
  bool broken = false;
  // Handles not closed yet: a broken session still has to free them.
  std::vector<LIBSSH2_SFTP_HANDLE*> handles;

  ~Session() { Close(); }

  void Close() noexcept {
    if (ssh != nullptr && !broken) {
      // A polite end, within the read time-out; a stall here only ends it
      // sooner.
      try {
        while (sftp != nullptr && libssh2_sftp_shutdown(sftp) == LIBSSH2_ERROR_EAGAIN) Wait(Step::Transfer);
        sftp = nullptr;
        while (libssh2_session_disconnect(ssh, "") == LIBSSH2_ERROR_EAGAIN) Wait(Step::Transfer);
      } catch (const std::exception&) {
      }
    }
    // With the socket shut first, whatever libssh2 still sends while freeing
    // fails at once instead of waiting for room. A close that cannot be sent
    // still frees its handle and what it holds (writes under way).
    if (socket.HandleAllocated()) ::shutdown(socket.Handle(), SHUT_RDWR);
    for (LIBSSH2_SFTP_HANDLE* handle : handles) libssh2_sftp_close_handle(handle);
    handles.clear();
    if (sftp != nullptr) libssh2_sftp_shutdown(sftp);
    sftp = nullptr;
    if (ssh != nullptr) libssh2_session_free(ssh);
    ssh = nullptr;
    socket.CloseSocket();
  }

  // Waits until the session can go on, at most the read time-out.
  void Wait(Step step) {
    const int directions = libssh2_session_block_directions(ssh);
    short events = 0;
    if (directions & LIBSSH2_SESSION_BLOCK_INBOUND) events |= POLLIN;
    if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) events |= POLLOUT;
    if (events == 0) events = POLLIN;
    if (PollPumping(socket.Handle(), events, readTimeout > 0 ? readTimeout : -1)) return;
    broken = true;
    switch (step) {
      case Step::Handshake: throw ENetReadTimeout("SSH handshake with " + host + " timed out.");
      case Step::Login: throw ENetReadTimeout("SSH login at " + host + " timed out.");
      case Step::Transfer:
        if (events == POLLOUT) throw ENetWriteTimeout("Write timed out.");
        throw ENetReadTimeout("Read timed out.");
    }
  }

  // Calls `call` until it no longer asks to wait; its last result.
  template <class Call>
  auto Retry(Step step, Call call) {
    for (;;) {
      auto rc = call();
      if (rc != LIBSSH2_ERROR_EAGAIN) return rc;
      Wait(step);
    }
  }
  // The same for calls that give a pointer, null when they would block.
  template <class Call>
  auto RetryPointer(Step step, Call call) {
    for (;;) {
      auto p = call();
      if (p != nullptr || libssh2_session_last_errno(ssh) != LIBSSH2_ERROR_EAGAIN) return p;
      Wait(step);
    }
  }

  std::string LibraryText() const {
    char* text = nullptr;
    int length = 0;
    libssh2_session_last_error(ssh, &text, &length, 0);
    return text != nullptr && length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string();
  }

  // Raises what a failed call (`rc`) means; `what` says what failed.
  [[noreturn]] void Raise(int rc, const std::string& what) {
    if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL && sftp != nullptr) {
      const auto status = static_cast<uint32_t>(libssh2_sftp_last_error(sftp));
      throw ENetSftpError(what + " failed: " + StatusText(status) + ".", status);
    }
    broken = true;
    switch (rc) {
      case LIBSSH2_ERROR_SOCKET_DISCONNECT:
      case LIBSSH2_ERROR_SOCKET_RECV:
      case LIBSSH2_ERROR_SOCKET_SEND:
      case LIBSSH2_ERROR_CHANNEL_CLOSED: throw ENetConnClosedGracefully("Connection Closed Gracefully.");
      default: {
        const std::string reason = LibraryText();
        throw ENetSftpError(what + " failed: " + (reason.empty() ? "error " + std::to_string(rc) : reason) + ".");
      }
    }
  }

  // Opens a file or folder; null when it fails.
  LIBSSH2_SFTP_HANDLE* Open(const std::string& path, unsigned long flags, long mode, int type) {
    LIBSSH2_SFTP_HANDLE* handle = RetryPointer(Step::Transfer, [&] {
      return libssh2_sftp_open_ex(sftp, path.c_str(), static_cast<unsigned int>(path.size()), flags, mode, type);
    });
    if (handle != nullptr) handles.push_back(handle);
    return handle;
  }
  // libssh2 frees a handle once its close has an outcome, whichever.
  int CloseOnce(LIBSSH2_SFTP_HANDLE* handle) {
    const int rc = Retry(Step::Transfer, [&] { return libssh2_sftp_close_handle(handle); });
    handles.erase(std::find(handles.begin(), handles.end(), handle));
    return rc;
  }
  void CloseHandle(LIBSSH2_SFTP_HANDLE* handle, const std::string& what) {
    const int rc = CloseOnce(handle);
    if (rc != 0) Raise(rc, what);
  }
  // Closes a handle on the way out of a failure, without raising: the first
  // failure is the one to report. A broken session's handles wait for its
  // end.
  void DropHandle(LIBSSH2_SFTP_HANDLE* handle) noexcept {
    if (broken || ssh == nullptr) return;
    try {
      CloseOnce(handle);
    } catch (const std::exception&) {
    }
  }
};

namespace {

// A local file descriptor closed on every path.
struct LocalFile {
  int fd = -1;
  ~LocalFile() {
    if (fd >= 0) ::close(fd);
  }
};

std::string LocalError(const std::string& what, const std::string& path) {
  return what + " " + Quoted(path) + ": " + std::strerror(errno) + ".";
}

}  // namespace

TNetSftpClient::TNetSftpClient() = default;
TNetSftpClient::~TNetSftpClient() = default;

bool TNetSftpClient::Connected() const { return session_ != nullptr && !session_->broken; }

void TNetSftpClient::Disconnect() { session_.reset(); }

std::string TNetSftpClient::Cipher() const {
  if (!session_ || session_->ssh == nullptr) return {};
  const char* name = libssh2_session_methods(session_->ssh, LIBSSH2_METHOD_CRYPT_CS);
  return name != nullptr ? name : "";
}

void TNetSftpClient::Connect(const TNetSftpOptions& options) {
  if (session_) throw ENetAlreadyConnected("Already connected.");
  if (options.Host.empty()) throw ENetHostRequired("Host is required.");
  if (options.Port == 0) throw ENetPortRequired("Port is required.");
  InitLibrary();
  fingerprint_.clear();
  auto s = std::make_unique<Session>();
  s->host = options.Host;
  s->readTimeout = options.ReadTimeout;
  s->socket.AllocateSocket(Net_IPv4);
  s->socket.Connect(ResolveHost(options.Host, Net_IPv4), options.Port, options.ConnectTimeout);
  s->socket.SetNoDelay(true);
  const int fd = s->socket.Handle();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  s->ssh = libssh2_session_init_ex(TBlockPool::Alloc, TBlockPool::Free, TBlockPool::Realloc, &s->pool);
  if (s->ssh == nullptr) throw ENetSftpError("SSH session could not be set up.");
  libssh2_session_set_blocking(s->ssh, 0);
  const std::string hostKeyOrder = SupportedOf(s->ssh, LIBSSH2_METHOD_HOSTKEY, kHostKeyOrder);
  if (!hostKeyOrder.empty()) libssh2_session_method_pref(s->ssh, LIBSSH2_METHOD_HOSTKEY, hostKeyOrder.c_str());
  for (const auto& [method, wanted] :
       {std::pair{LIBSSH2_METHOD_CRYPT_CS, kCipherOrder}, std::pair{LIBSSH2_METHOD_CRYPT_SC, kCipherOrder},
        std::pair{LIBSSH2_METHOD_MAC_CS, kMacOrder}, std::pair{LIBSSH2_METHOD_MAC_SC, kMacOrder}}) {
    const std::string order = PreferredFirst(s->ssh, method, wanted);
    if (!order.empty()) libssh2_session_method_pref(s->ssh, method, order.c_str());
  }
  const std::string at = "SSH handshake with " + options.Host;
  int rc = s->Retry(Step::Handshake, [&] { return libssh2_session_handshake(s->ssh, fd); });
  if (rc == LIBSSH2_ERROR_SOCKET_DISCONNECT || rc == LIBSSH2_ERROR_SOCKET_RECV) {
    // Most often no SSH server at all (an FTP port) that said its piece.
    s->broken = true;
    throw ENetSftpError(at + " failed: the server closed the connection.");
  }
  if (rc != 0) s->Raise(rc, at);

  // The host key before anything of the user goes out.
  const char* digest = libssh2_hostkey_hash(s->ssh, LIBSSH2_HOSTKEY_HASH_SHA256);
  if (digest == nullptr) throw ENetSftpHostKeyError("SSH handshake with " + options.Host + " gave no host key.");
  fingerprint_ = SshFingerprintText(std::string(digest, 32));
  if (options.PinnedFingerprint.empty() && options.RequirePin) {
    throw ENetSftpHostKeyError("De hostsleutel van " + options.Host +
                               " is nog niet vastgezet: neem haar vingerafdruk over als deze server vertrouwd is. "
                               "SHA-256 vingerafdruk: " +
                               fingerprint_);
  }
  if (!options.PinnedFingerprint.empty()) {
    const std::string pin = ParseSshFingerprint(options.PinnedFingerprint);
    if (pin.empty()) {
      throw ENetSftpHostKeyError("De vastgezette vingerafdruk " + Quoted(options.PinnedFingerprint) +
                                 " is geen SHA-256 vingerafdruk.");
    }
    if (pin != std::string(digest, 32)) {
      throw ENetSftpHostKeyError(
          "De hostsleutel van " + options.Host +
          " is geweigerd: het is niet de vastgezette sleutel. SHA-256 vingerafdruk: " + fingerprint_);
    }
  }

  const std::string& user = options.Username;
  const auto userLength = static_cast<unsigned int>(user.size());
  if (!options.PrivateKeyFile.empty()) {
    rc = s->Retry(Step::Login, [&] {
      return libssh2_userauth_publickey_fromfile_ex(s->ssh, user.c_str(), userLength, nullptr,
                                                    options.PrivateKeyFile.c_str(), options.Passphrase.c_str());
    });
    if (rc == LIBSSH2_ERROR_FILE) {
      throw ENetSftpAuthError("The private key file " + Quoted(options.PrivateKeyFile) +
                              " cannot be used: " + s->LibraryText() + ".");
    }
    const bool keyRefused = rc == LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED || rc == LIBSSH2_ERROR_AUTHENTICATION_FAILED;
    if (keyRefused && options.Password.empty()) {
      throw ENetSftpAuthError("The SFTP server " + options.Host + " refused the key of user " + Quoted(user) + ".");
    }
    // A key the server does not know (yet): the password may still do.
    if (keyRefused) rc = PasswordLogin(*s, options);
  } else {
    rc = PasswordLogin(*s, options);
  }
  if (rc != 0) s->Raise(rc, "SSH login at " + options.Host);

  s->sftp = s->RetryPointer(Step::Login, [&] { return libssh2_sftp_init(s->ssh); });
  if (s->sftp == nullptr) s->Raise(libssh2_session_last_errno(s->ssh), "SFTP start at " + options.Host);
  session_ = std::move(s);
}

int TNetSftpClient::PasswordLogin(Session& s, const TNetSftpOptions& options) {
  const std::string& user = options.Username;
  const auto userLength = static_cast<unsigned int>(user.size());
  // Asking which methods the server takes costs one round trip and names
  // the real fault when it takes no passwords.
  const char* methods =
      s.RetryPointer(Step::Login, [&] { return libssh2_userauth_list(s.ssh, user.c_str(), userLength); });
  if (methods == nullptr && !libssh2_userauth_authenticated(s.ssh))
    s.Raise(libssh2_session_last_errno(s.ssh), "SSH login at " + options.Host);
  if (methods == nullptr) return 0;  // in without a word: the server asks for nothing
  if (std::strstr(methods, "password") == nullptr) {
    throw ENetSftpAuthError("The SFTP server " + options.Host + " takes no password (it takes: " + methods + ").");
  }
  const int rc = s.Retry(Step::Login, [&] {
    return libssh2_userauth_password_ex(s.ssh, user.c_str(), userLength, options.Password.c_str(),
                                        static_cast<unsigned int>(options.Password.size()), nullptr);
  });
  if (rc == LIBSSH2_ERROR_AUTHENTICATION_FAILED) {
    throw ENetSftpAuthError("The SFTP server " + options.Host + " refused the password of user " + Quoted(user) + ".");
  }
  if (rc == LIBSSH2_ERROR_PASSWORD_EXPIRED) {
    throw ENetSftpAuthError("The password of user " + Quoted(user) + " at " + options.Host + " has expired.");
  }
  return rc;
}

std::vector<TNetSftpEntry> TNetSftpClient::List(const std::string& folder) {
  std::vector<TNetSftpEntry> entries;
  ListEach(folder, [&entries](TNetSftpEntry& entry) { entries.push_back(std::move(entry)); });
  return entries;
}

void TNetSftpClient::ListEach(const std::string& folder, const std::function<void(TNetSftpEntry&)>& each) {
  Session& s = LiveSession();
  const std::string what = "SFTP listing of " + Quoted(folder);
  LIBSSH2_SFTP_HANDLE* dir = s.Open(folder, 0, 0, LIBSSH2_SFTP_OPENDIR);
  if (dir == nullptr) s.Raise(libssh2_session_last_errno(s.ssh), what);
  std::size_t count = 0;
  char name[kMaxName];
  try {
    for (;;) {
      LIBSSH2_SFTP_ATTRIBUTES attributes{};
      const int n = s.Retry(Step::Transfer,
                            [&] { return libssh2_sftp_readdir_ex(dir, name, sizeof name, nullptr, 0, &attributes); });
      if (n == 0) break;
      if (n == LIBSSH2_ERROR_BUFFER_TOO_SMALL) {
        throw ENetSftpListingTooLarge(what + " holds a name longer than " + std::to_string(kMaxName) + " bytes.");
      }
      if (n < 0) s.Raise(n, what);
      const std::string_view entryName(name, static_cast<std::size_t>(n));
      if (entryName == "." || entryName == "..") continue;
      // A name holds no separator: a server that sends one gets no path of
      // its own choosing into a caller's hands.
      if (entryName.empty() || entryName.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) continue;
      if (count >= MaxListEntries) {
        throw ENetSftpListingTooLarge(what + " holds more than " + std::to_string(MaxListEntries) + " entries.");
      }
      ++count;
      TNetSftpEntry entry;
      entry.Name = entryName;
      if (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) entry.Size = static_cast<int64_t>(attributes.filesize);
      if (attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) entry.Modified = static_cast<int64_t>(attributes.mtime);
      if (attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) {
        const unsigned long type = attributes.permissions & LIBSSH2_SFTP_S_IFMT;
        entry.Type = type == LIBSSH2_SFTP_S_IFREG   ? TNetSftpEntry::Kind::File
                     : type == LIBSSH2_SFTP_S_IFDIR ? TNetSftpEntry::Kind::Folder
                     : type == LIBSSH2_SFTP_S_IFLNK ? TNetSftpEntry::Kind::Link
                                                    : TNetSftpEntry::Kind::Other;
      }
      each(entry);
    }
  } catch (...) {
    s.DropHandle(dir);
    throw;
  }
  s.CloseHandle(dir, what);
}

int64_t TNetSftpClient::Size(const std::string& path) {
  Session& s = LiveSession();
  LIBSSH2_SFTP_ATTRIBUTES attributes{};
  const int rc = s.Retry(Step::Transfer, [&] {
    return libssh2_sftp_stat_ex(s.sftp, path.c_str(), static_cast<unsigned int>(path.size()), LIBSSH2_SFTP_STAT,
                                &attributes);
  });
  if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL && libssh2_sftp_last_error(s.sftp) == LIBSSH2_FX_NO_SUCH_FILE) return -1;
  const std::string what = "SFTP size of " + Quoted(path);
  if (rc != 0) s.Raise(rc, what);
  if (!(attributes.flags & LIBSSH2_SFTP_ATTR_SIZE)) throw ENetSftpError(what + " failed: the server gave none.");
  return static_cast<int64_t>(attributes.filesize);
}

void TNetSftpClient::Upload(const std::string& local, const std::string& remote, int64_t offset,
                            const TNetSftpProgress& progress) {
  LiveSession();
  LocalFile in;
  in.fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) throw ENetSftpError(LocalError("Cannot open", local));
  struct stat info {};
  if (::fstat(in.fd, &info) != 0) throw ENetSftpError(LocalError("Cannot read", local));
  const int64_t total = info.st_size;
  if (offset < 0 || offset > total) {
    throw ENetSftpError("Cannot resume the upload of " + Quoted(local) + " at " + std::to_string(offset) +
                        ": the file has " + std::to_string(total) + " bytes.");
  }
  Send(
      [&](char* buffer, std::size_t count, int64_t at) {
        ssize_t got;
        do got = ::pread(in.fd, buffer, count, at);
        while (got < 0 && errno == EINTR);
        if (got < 0) throw ENetSftpError(LocalError("Cannot read", local));
        if (got == 0) {
          throw ENetSftpError("Cannot read " + Quoted(local) + ": it ended at " + std::to_string(at) + " of " +
                              std::to_string(total) + " bytes.");
        }
        return static_cast<int64_t>(got);
      },
      total, remote, offset, progress);
}

void TNetSftpClient::UploadStream(TNetStream& source, const std::string& remote, int64_t offset,
                                  const TNetSftpProgress& progress) {
  LiveSession();
  const int64_t total = source.Size();
  if (offset < 0 || offset > total) {
    throw ENetSftpError("Cannot resume the upload to " + Quoted(remote) + " at " + std::to_string(offset) +
                        ": the source has " + std::to_string(total) + " bytes.");
  }
  source.SetPosition(offset);
  Send(
      [&](char* buffer, std::size_t count, int64_t at) {
        const int64_t got = source.Read(buffer, static_cast<int64_t>(count));
        if (got <= 0) {
          throw ENetSftpError("The upload source of " + Quoted(remote) + " ended at " + std::to_string(at) + " of " +
                              std::to_string(total) + " bytes.");
        }
        return got;
      },
      total, remote, offset, progress);
}

void TNetSftpClient::Send(const TSourceRead& read, int64_t total, const std::string& remote, int64_t offset,
                          const TNetSftpProgress& progress) {
  Session& s = LiveSession();
  const std::string what = "SFTP upload to " + Quoted(remote);
  const unsigned long flags = LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | (offset == 0 ? LIBSSH2_FXF_TRUNC : 0);
  LIBSSH2_SFTP_HANDLE* file = s.Open(remote, flags, 0644, LIBSSH2_SFTP_OPENFILE);
  if (file == nullptr) s.Raise(libssh2_session_last_errno(s.ssh), what);
  try {
    libssh2_sftp_seek64(file, static_cast<libssh2_uint64_t>(offset));
    std::unique_ptr<char[]> buffer(new char[kWriteBuffer]);
    // buffer[begin, end): read from the source, not yet answered by the
    // server; `done` is the file offset of `begin`, `readAt` that of `end`.
    std::size_t begin = 0;
    std::size_t end = 0;
    int64_t done = offset;
    int64_t readAt = offset;
    int64_t reported = offset;
    while (done < total) {
      if (end - begin < kWriteAhead && readAt < total) {
        if (kWriteBuffer - end < kWriteAhead) {
          std::memmove(buffer.get(), buffer.get() + begin, end - begin);
          end -= begin;
          begin = 0;
        }
        const int64_t got =
            read(buffer.get() + end, static_cast<std::size_t>(std::min<int64_t>(kWriteBuffer - end, total - readAt)),
                 readAt);
        end += static_cast<std::size_t>(got);
        readAt += got;
      }
      const std::size_t count = std::min(end - begin, kWriteAhead);
      const ssize_t n = s.Retry(Step::Transfer, [&] { return libssh2_sftp_write(file, buffer.get() + begin, count); });
      if (n < 0) s.Raise(static_cast<int>(n), what);
      begin += static_cast<std::size_t>(n);
      done += n;
      // Answers come some 30 KB at a time: the caller hears of them per
      // block.
      if (progress && (done - reported >= static_cast<int64_t>(kWriteAhead) || done == total)) {
        reported = done;
        progress(done, total);
      }
    }
  } catch (...) {
    s.DropHandle(file);
    throw;
  }
  // The server's answer to the close is its word that the file is written.
  s.CloseHandle(file, what);
}

void TNetSftpClient::Download(const std::string& remote, const std::string& local, int64_t offset,
                              const TNetSftpProgress& progress) {
  LiveSession();
  if (offset < 0) throw ENetSftpError("Cannot resume the download of " + Quoted(remote) + " at a negative offset.");
  LocalFile out;
  Receive(
      remote, offset,
      [&] {
        out.fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (offset == 0 ? O_TRUNC : 0), 0644);
        if (out.fd < 0) throw ENetSftpError(LocalError("Cannot write", local));
        if (offset > 0 && ::ftruncate(out.fd, offset) != 0) throw ENetSftpError(LocalError("Cannot write", local));
      },
      [&](const char* buffer, int64_t count, int64_t at) {
        for (int64_t done = 0; done < count;) {
          const ssize_t w = ::pwrite(out.fd, buffer + done, static_cast<std::size_t>(count - done), at + done);
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) throw ENetSftpError(LocalError("Cannot write", local));
          done += w;
        }
      },
      [&] {
        if (::close(std::exchange(out.fd, -1)) != 0) throw ENetSftpError(LocalError("Cannot write", local));
      },
      progress);
}

void TNetSftpClient::DownloadStream(const std::string& remote, TNetStream& sink, const TNetSftpProgress& progress) {
  LiveSession();
  Receive(
      remote, 0, [] {}, [&](const char* buffer, int64_t count, int64_t) { sink.Write(buffer, count); }, [] {},
      progress);
}

void TNetSftpClient::Receive(const std::string& remote, int64_t offset, const std::function<void()>& open,
                             const TSinkWrite& write, const std::function<void()>& close,
                             const TNetSftpProgress& progress) {
  Session& s = LiveSession();
  const std::string what = "SFTP download of " + Quoted(remote);
  LIBSSH2_SFTP_HANDLE* file = s.Open(remote, LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE);
  if (file == nullptr) s.Raise(libssh2_session_last_errno(s.ssh), what);
  try {
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    int64_t total = -1;
    if (s.Retry(Step::Transfer, [&] { return libssh2_sftp_fstat_ex(file, &attributes, 0); }) == 0 &&
        (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE))
      total = static_cast<int64_t>(attributes.filesize);
    open();
    libssh2_sftp_seek64(file, static_cast<libssh2_uint64_t>(offset));
    std::unique_ptr<char[]> buffer(new char[kReadBlock]);
    int64_t done = offset;
    for (;;) {
      const ssize_t n = s.Retry(Step::Transfer, [&] { return libssh2_sftp_read(file, buffer.get(), kReadBlock); });
      if (n < 0) s.Raise(static_cast<int>(n), what);
      if (n == 0) break;
      write(buffer.get(), n, done);
      done += n;
      if (progress) progress(done, total);
    }
    close();
  } catch (...) {
    s.DropHandle(file);
    throw;
  }
  s.CloseHandle(file, what);
}

void TNetSftpClient::Remove(const std::string& path) {
  Session& s = LiveSession();
  const int rc = s.Retry(Step::Transfer, [&] {
    return libssh2_sftp_unlink_ex(s.sftp, path.c_str(), static_cast<unsigned int>(path.size()));
  });
  if (rc != 0) s.Raise(rc, "SFTP removal of " + Quoted(path));
}

void TNetSftpClient::Rename(const std::string& from, const std::string& to) {
  Session& s = LiveSession();
  const int rc = s.Retry(Step::Transfer, [&] {
    return libssh2_sftp_rename_ex(
        s.sftp, from.c_str(), static_cast<unsigned int>(from.size()), to.c_str(), static_cast<unsigned int>(to.size()),
        LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE);
  });
  if (rc != 0) s.Raise(rc, "SFTP rename of " + Quoted(from) + " to " + Quoted(to));
}

TNetSftpClient::Session& TNetSftpClient::LiveSession() {
  if (!session_ || session_->broken) throw ENetNotConnected("Not Connected");
  return *session_;
}

}  // namespace ridola
