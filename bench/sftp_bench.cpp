// SFTP transfer figures: one upload or download with the program's own client
// or straight on one of the two SSH libraries (for choosing between them), each
// in non-blocking mode with every wait a poll on the socket. Key
// authentication; the host key is taken as it comes (a loopback server).
//   sftp_bench CLIENT up|down HOST PORT USER KEY LOCAL REMOTE
//   CLIENT: ours, libssh2, libssh (the last when built with it)
// Prints the transfer's seconds and the cipher the session uses.
#include <fcntl.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/sftp_client.h"

#ifdef RIDOLA_BENCH_LIBSSH
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct Args {
  bool up;
  std::string host;
  int port;
  std::string user, key, local, remote;
};

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

int Connected(const Args& a) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(a.port));
  inet_pton(AF_INET, a.host.c_str(), &address.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("connect");
  // As curl does: a request that waits for its answer (libssh's writes) must
  // not sit out the peer's delayed acknowledgement.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

void WaitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  if (::poll(&p, 1, 30000) <= 0) Fail("the server stalled");
}

// The file's bytes in blocks of this size: what one call hands the library
// (libssh2 reads ahead as far as the block reaches; smaller ones left its
// downloads waiting on the server).
constexpr std::size_t kBlock = 1024 * 1024;

double Libssh2(const Args& a) {
  libssh2_init(0);
  const int fd = Connected(a);
  LIBSSH2_SESSION* s = libssh2_session_init();
  libssh2_session_set_blocking(s, 0);
  auto wait = [&] {
    const int d = libssh2_session_block_directions(s);
    WaitFor(fd, static_cast<short>(((d & LIBSSH2_SESSION_BLOCK_INBOUND) ? POLLIN : 0) |
                                   ((d & LIBSSH2_SESSION_BLOCK_OUTBOUND) ? POLLOUT : 0)));
  };
  int rc;
  while ((rc = libssh2_session_handshake(s, fd)) == LIBSSH2_ERROR_EAGAIN) wait();
  if (rc) Fail("handshake");
  while ((rc = libssh2_userauth_publickey_fromfile(s, a.user.c_str(), (a.key + ".pub").c_str(), a.key.c_str(), "")) ==
         LIBSSH2_ERROR_EAGAIN)
    wait();
  if (rc) Fail("authentication " + std::to_string(rc));
  std::fprintf(stderr, "cipher %s\n", libssh2_session_methods(s, LIBSSH2_METHOD_CRYPT_CS));
  LIBSSH2_SFTP* sftp;
  while (!(sftp = libssh2_sftp_init(s)) && libssh2_session_last_errno(s) == LIBSSH2_ERROR_EAGAIN) wait();
  if (!sftp) Fail("sftp");
  const auto start = Clock::now();
  LIBSSH2_SFTP_HANDLE* h;
  const long flags = a.up ? LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC : LIBSSH2_FXF_READ;
  while (!(h = libssh2_sftp_open(sftp, a.remote.c_str(), flags, 0644)) &&
         libssh2_session_last_errno(s) == LIBSSH2_ERROR_EAGAIN)
    wait();
  if (!h) Fail("open");
  std::vector<char> buffer(kBlock);
  if (a.up) {
    const int in = ::open(a.local.c_str(), O_RDONLY | O_CLOEXEC);
    for (ssize_t got; (got = ::read(in, buffer.data(), buffer.size())) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const ssize_t n = libssh2_sftp_write(h, buffer.data() + at, static_cast<std::size_t>(got - at));
        if (n == LIBSSH2_ERROR_EAGAIN) {
          wait();
          continue;
        }
        if (n < 0) Fail("write");
        at += n;
      }
    }
    ::close(in);
  } else {
    const int out = ::open(a.local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (;;) {
      const ssize_t n = libssh2_sftp_read(h, buffer.data(), buffer.size());
      if (n == LIBSSH2_ERROR_EAGAIN) {
        wait();
        continue;
      }
      if (n < 0) Fail("read");
      if (n == 0) break;
      if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) Fail("local write");
    }
    ::close(out);
  }
  while ((rc = libssh2_sftp_close(h)) == LIBSSH2_ERROR_EAGAIN) wait();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  while (libssh2_sftp_shutdown(sftp) == LIBSSH2_ERROR_EAGAIN) wait();
  while (libssh2_session_disconnect(s, "done") == LIBSSH2_ERROR_EAGAIN) wait();
  libssh2_session_free(s);
  ::close(fd);
  libssh2_exit();
  return seconds;
}

#ifdef RIDOLA_BENCH_LIBSSH
// libssh 0.10's SFTP layer has no non-blocking mode but for reads begun
// ahead (sftp_async_read on a handle set non-blocking): the session is
// non-blocking for the connect and the log-in, and every other SFTP call
// (open, write, close) waits inside the library.
double Libssh(const Args& a) {
  ssh_session s = ssh_new();
  const int fd = Connected(a);
  ssh_options_set(s, SSH_OPTIONS_FD, &fd);
  ssh_options_set(s, SSH_OPTIONS_HOST, a.host.c_str());
  ssh_options_set(s, SSH_OPTIONS_USER, a.user.c_str());
  ssh_set_blocking(s, 0);
  int rc;
  while ((rc = ssh_connect(s)) == SSH_AGAIN) WaitFor(fd, POLLIN);
  if (rc != SSH_OK) Fail(std::string("connect: ") + ssh_get_error(s));
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_file(a.key.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) Fail("key");
  while ((rc = ssh_userauth_publickey(s, nullptr, key)) == SSH_AUTH_AGAIN) WaitFor(fd, POLLIN);
  if (rc != SSH_AUTH_SUCCESS) Fail(std::string("authentication: ") + ssh_get_error(s));
  ssh_key_free(key);
  std::fprintf(stderr, "cipher %s\n", ssh_get_cipher_out(s));
  ssh_set_blocking(s, 1);
  sftp_session sftp = sftp_new(s);
  if (!sftp || sftp_init(sftp) != SSH_OK) Fail("sftp");
  const auto start = Clock::now();
  std::vector<char> buffer(kBlock);
  if (a.up) {
    sftp_file f = sftp_open(sftp, a.remote.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!f) Fail("open");
    const int in = ::open(a.local.c_str(), O_RDONLY | O_CLOEXEC);
    for (ssize_t got; (got = ::read(in, buffer.data(), buffer.size())) > 0;) {
      // One write request per call, answered before the next: the largest
      // the server takes keeps the round trips few.
      for (ssize_t at = 0; at < got;) {
        const ssize_t n = sftp_write(f, buffer.data() + at, std::min<std::size_t>(got - at, 32768));
        if (n < 0) Fail(std::string("write: ") + ssh_get_error(s));
        at += n;
      }
    }
    ::close(in);
    sftp_close(f);
  } else {
    sftp_file f = sftp_open(sftp, a.remote.c_str(), O_RDONLY, 0);
    if (!f) Fail("open");
    sftp_file_set_nonblocking(f);
    const int out = ::open(a.local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Reads of 32 KiB, up to 16 of them under way at once.
    constexpr uint32_t kChunk = 32768;
    constexpr int kAhead = 16;
    std::vector<int> pending;
    bool atEnd = false;
    auto progress = Clock::now();
    while (!atEnd || !pending.empty()) {
      while (!atEnd && pending.size() < kAhead) {
        const int id = sftp_async_read_begin(f, kChunk);
        if (id < 0) Fail("read begin");
        pending.push_back(id);
      }
      const int n = sftp_async_read(f, buffer.data(), kChunk, pending.front());
      if (n == SSH_AGAIN) {
        // The answer may already wait inside libssh with nothing more on the
        // socket: a wait on the socket alone can stall, so it is short.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 10);
        if (Clock::now() - progress > std::chrono::seconds(30)) Fail("the server stalled");
        continue;
      }
      progress = Clock::now();
      if (n < 0) Fail(std::string("read: ") + ssh_get_error(s));
      pending.erase(pending.begin());
      if (n == 0) {
        atEnd = true;
        continue;
      }
      if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) Fail("local write");
    }
    ::close(out);
    sftp_close(f);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sftp_free(sftp);
  ssh_disconnect(s);
  ssh_free(s);
  ::close(fd);
  return seconds;
}
#endif

double Ours(const Args& a) {
  ridola::TNetSftpOptions options;
  options.Host = a.host;
  options.Port = static_cast<uint16_t>(a.port);
  options.Username = a.user;
  options.PrivateKeyFile = a.key;
  ridola::TNetSftpClient client;
  client.Connect(options);
  std::fprintf(stderr, "cipher %s\n", client.Cipher().c_str());
  const auto start = Clock::now();
  if (a.up)
    client.Upload(a.local, a.remote, 0);
  else
    client.Download(a.remote, a.local);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  client.Disconnect();
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) {
#ifdef RIDOLA_BENCH_LIBSSH
    const char* clients = "ours libssh2 libssh";
#else
    const char* clients = "ours libssh2";
#endif
    std::fprintf(stderr, "usage: %s CLIENT up|down HOST PORT USER KEY LOCAL REMOTE\nclients: %s\n", argv[0], clients);
    return 2;
  }
  const std::string client = argv[1];
  const Args a{std::strcmp(argv[2], "up") == 0, argv[3], std::stoi(argv[4]), argv[5], argv[6], argv[7], argv[8]};
  try {
    double seconds;
    if (client == "libssh2") seconds = Libssh2(a);
#ifdef RIDOLA_BENCH_LIBSSH
    else if (client == "libssh")
      seconds = Libssh(a);
#endif
    else if (client == "ours")
      seconds = Ours(a);
    else
      Fail("unknown client " + client);
    std::printf("%s %s %.3f s\n", argv[1], argv[2], seconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
