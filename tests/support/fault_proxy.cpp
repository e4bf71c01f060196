#include "tests/support/fault_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tests/support/loopback.h"

namespace ridola::test {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// A direction reads no more while this much waits for its destination, so a
// peer that stops reading stops the other peer's writes too.
constexpr std::size_t kBufferLimit = 256 * 1024;

// Starts a connection to 127.0.0.1:port; it completes in the poll loop.
int ConnectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void Abort(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               const std::function<void()>& meanwhile) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    if (meanwhile) meanwhile();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

struct FaultProxy::State {
  // One direction of a connection.
  struct Half {
    Fault fault;
    std::uint64_t forwarded = 0;  // bytes handed on (offsets of the fault)
    std::string out;              // waiting for the destination
    std::string held;             // read past a Stall, forwarded on PassAll
    std::string line;             // FTP control: a line not yet complete
    bool ended = false;           // the source has closed its side
    bool shut = false;            // and the destination has been told
    bool stalled = false;
    bool struck = false;
    bool anchored = false;  // the fault's `at` text has gone by
    std::string tail;       // the last bytes, to find `at` across reads
    std::uint32_t noise = 2463534242u;
  };
  struct Connection {
    int fd[2] = {-1, -1};  // [0] the client's socket, [1] the server's
    bool connecting = false;
    int connectingSide = 1;
    bool ftpControl = false;
    bool main = false;  // accepted on the main port
    Half half[2];       // [0] client -> server, [1] server -> client
    enum class End { None, Close, Reset } end = End::None;
    int endHalf = 0;  // the half whose flush the end waits for
  };
  struct Listener {
    int fd = -1;
    std::uint16_t target = 0;
    bool main = false;
    bool acceptedIsServer = false;  // active FTP data: the server connects
    FaultPlan plan;                 // data listeners: the plan taken at announcement
    int index = 0;                  // data listeners: the data connection's number
  };

  // The link's rate per direction: bytes that may go now, refilled with the
  // time that passed, at most what the link passes in 10 ms.
  struct Link {
    std::uint64_t rate = 0;
    double budget = 0;
    std::chrono::steady_clock::time_point filled = std::chrono::steady_clock::now();
    void Refill() {
      const auto now = std::chrono::steady_clock::now();
      const double burst = static_cast<double>(rate) / 100;
      budget = std::min(burst, budget + std::chrono::duration<double>(now - filled).count() * rate);
      filled = now;
    }
    bool Limited() const { return rate != 0; }
  } link[2];  // [0] client -> server, [1] server -> client

  std::mutex mutex;
  FaultPlan plan, dataPlan;
  bool passAll = false;
  bool passAllPending = false;
  bool ftp = false;
  std::list<Listener> listeners;
  std::list<Connection> connections;
  int wake[2] = {-1, -1};
  std::atomic<bool> stop{false};
  std::atomic<int> open{0};
  int announced = 0;

  FaultProxy* owner = nullptr;

  void Strike(Half& h) {
    if (h.struck) return;
    h.struck = true;
    ++owner->faults_;
  }

  // A Stall, Close or Reset at offset 0 strikes before any byte.
  void CheckThreshold(Connection& c, int d) {
    Half& h = c.half[d];
    const auto k = h.fault.kind;
    if (h.struck || h.forwarded < h.fault.after || (!h.fault.at.empty() && !h.anchored)) return;
    if (k == Fault::Kind::Stall) {
      h.stalled = true;
      Strike(h);
    } else if (k == Fault::Kind::Close || k == Fault::Kind::Reset) {
      if (c.end == Connection::End::None) {
        c.end = k == Fault::Kind::Close ? Connection::End::Close : Connection::End::Reset;
        c.endHalf = d;
      }
      Strike(h);
    }
  }

  void Feed(Connection& c, int d, std::string data) {
    Half& h = c.half[d];
    if (h.stalled || (c.end != Connection::End::None)) {
      if (h.stalled) h.held += data;
      return;
    }
    if (!h.fault.at.empty() && !h.anchored) {
      const std::string seen = h.tail + data;
      const std::size_t found = seen.find(h.fault.at);
      if (found == std::string::npos) {
        h.tail = seen.substr(seen.size() - std::min(seen.size(), h.fault.at.size() - 1));
        h.forwarded += data.size();
        h.out += data;
        return;
      }
      h.anchored = true;
      h.fault.after += h.forwarded - h.tail.size() + found + h.fault.at.size();
    }
    const auto k = h.fault.kind;
    const std::uint64_t at = h.fault.after;
    if (k == Fault::Kind::Stall || k == Fault::Kind::Close || k == Fault::Kind::Reset) {
      const std::uint64_t room = at > h.forwarded ? at - h.forwarded : 0;
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room, data.size()));
      h.out.append(data, 0, take);
      h.forwarded += take;
      CheckThreshold(c, d);
      if (h.stalled) h.held += data.substr(take);
      return;
    }
    if (k == Fault::Kind::Flip && !h.struck && at >= h.forwarded && at < h.forwarded + data.size()) {
      data[static_cast<std::size_t>(at - h.forwarded)] ^= static_cast<char>(0xFF);
      Strike(h);
    } else if (k == Fault::Kind::Garbage) {
      for (std::size_t i = 0; i < data.size(); ++i) {
        if (h.forwarded + i < at) continue;
        h.noise ^= h.noise << 13;
        h.noise ^= h.noise >> 17;
        h.noise ^= h.noise << 5;
        data[i] = static_cast<char>(h.noise & 0xFF);
        Strike(h);
      }
    }
    h.forwarded += data.size();
    h.out += data;
  }

  // FTP control lines: data ports announced either way are replaced by a
  // listener of the proxy's own.
  std::string Rewrite(const std::string& line, int d) {
    const std::string upper = Upper(line);
    if (d == 1 && upper.rfind("227", 0) == 0) {
      const auto open = line.find('('), close = line.find(')', open == std::string::npos ? 0 : open);
      int h1, h2, h3, h4, p1, p2;
      if (open != std::string::npos && close != std::string::npos &&
          std::sscanf(line.c_str() + open + 1, "%d,%d,%d,%d,%d,%d", &h1, &h2, &h3, &h4, &p1, &p2) == 6) {
        const std::uint16_t port = Announce(static_cast<std::uint16_t>(p1 * 256 + p2), false);
        return line.substr(0, open + 1) + "127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256) +
               line.substr(close);
      }
    } else if (d == 1 && upper.rfind("229", 0) == 0) {
      const auto open = line.find("(|||");
      const auto close = open == std::string::npos ? open : line.find("|)", open + 4);
      if (close != std::string::npos) {
        const int p = std::atoi(line.c_str() + open + 4);
        const std::uint16_t port = Announce(static_cast<std::uint16_t>(p), false);
        return line.substr(0, open + 4) + std::to_string(port) + line.substr(close);
      }
    } else if (d == 0 && upper.rfind("PORT ", 0) == 0) {
      int h1, h2, h3, h4, p1, p2;
      if (std::sscanf(line.c_str() + 5, "%d,%d,%d,%d,%d,%d", &h1, &h2, &h3, &h4, &p1, &p2) == 6) {
        const std::uint16_t port = Announce(static_cast<std::uint16_t>(p1 * 256 + p2), true);
        const bool crlf = !line.empty() && line.back() == '\r';
        return line.substr(0, 5) + "127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256) +
               (crlf ? "\r" : "");
      }
    } else if (d == 0 && upper.rfind("EPRT ", 0) == 0 && line.size() > 6) {
      // EPRT |1|127.0.0.1|port|
      const char sep = line[5];
      const auto a = line.find(sep, 6), b = a == std::string::npos ? a : line.find(sep, a + 1);
      const auto e = b == std::string::npos ? b : line.find(sep, b + 1);
      if (e != std::string::npos) {
        const int p = std::atoi(line.c_str() + b + 1);
        const std::uint16_t port = Announce(static_cast<std::uint16_t>(p), true);
        return line.substr(0, b + 1) + std::to_string(port) + line.substr(e);
      }
    }
    return line;
  }

  std::uint16_t Announce(std::uint16_t target, bool active) {
    Listener l;
    std::uint16_t port = 0;
    l.fd = ListenOnLoopback(port, SOCK_NONBLOCK);
    if (l.fd < 0) return target;  // cannot proxy: the data connection goes direct
    l.target = target;
    l.acceptedIsServer = active;
    l.plan = dataPlan;
    l.index = announced++;
    listeners.push_back(l);
    return port;
  }

  void Start(Connection& c, const FaultPlan& p, int index) {
    if (p.connection < 0 || p.connection == index) {
      c.half[0].fault = p.toServer;
      c.half[1].fault = p.toClient;
    }
    if (passAll) c.half[0].fault = c.half[1].fault = Fault{};
    CheckThreshold(c, 0);
    CheckThreshold(c, 1);
  }

  void Accept(Listener& l) {
    const int fd = ::accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    const int other = ConnectTo(l.target);
    if (other < 0) {
      Abort(fd);
      return;
    }
    Connection c;
    const int acceptedSide = l.acceptedIsServer ? 1 : 0;
    c.fd[acceptedSide] = fd;
    c.fd[1 - acceptedSide] = other;
    c.connecting = true;
    c.connectingSide = 1 - acceptedSide;
    c.ftpControl = l.main && ftp;
    c.main = l.main;
    int index;
    if (l.main) {
      index = owner->connections_++;
      Start(c, plan, index);
    } else {
      ++owner->dataConnections_;
      Start(c, l.plan, l.index);
    }
    connections.push_back(std::move(c));
    ++open;
  }

  void Finish(Connection& c, bool reset) {
    for (int& fd : c.fd) {
      if (fd < 0) continue;
      if (reset)
        Abort(fd);
      else
        ::close(fd);
      fd = -1;
    }
    --open;
  }

  // Reads what the source of direction d has; false when the connection is gone.
  bool ReadFrom(Connection& c, int d) {
    Half& h = c.half[d];
    char buffer[kReadChunk];
    const ssize_t n = ::recv(c.fd[d], buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
      Finish(c, true);  // a reset from one peer reaches the other as one
      return false;
    }
    if (n == 0) {
      h.ended = true;
      if (c.ftpControl && !h.line.empty()) Feed(c, d, std::exchange(h.line, std::string()));
      return true;
    }
    std::string data(buffer, static_cast<std::size_t>(n));
    if (!c.ftpControl) {
      Feed(c, d, std::move(data));
      return true;
    }
    h.line += data;
    std::size_t start = 0, lf;
    while ((lf = h.line.find('\n', start)) != std::string::npos) {
      std::string one = h.line.substr(start, lf - start);
      Feed(c, d, Rewrite(one, d) + "\n");
      start = lf + 1;
    }
    h.line.erase(0, start);
    return true;
  }

  // Writes what waits for the destination of direction d.
  bool WriteTo(Connection& c, int d) {
    Half& h = c.half[d];
    Link& l = link[d];
    while (!h.out.empty()) {
      std::size_t size = h.out.size();
      if (l.Limited()) {
        l.Refill();
        size = std::min(size, static_cast<std::size_t>(l.budget));
        if (size == 0) return true;
      }
      const ssize_t n = ::send(c.fd[1 - d], h.out.data(), size, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
        Finish(c, true);
        return false;
      }
      if (l.Limited()) l.budget -= static_cast<double>(n);
      h.out.erase(0, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Whether direction d may send now; a limited link that has spent its
  // budget waits for the refill instead of asking poll for room to write.
  bool MaySend(int d) {
    Link& l = link[d];
    if (!l.Limited()) return true;
    l.Refill();
    return l.budget >= 1;
  }

  void ApplyPassAll() {
    for (auto& c : connections) {
      for (int d = 0; d < 2; ++d) {
        Half& h = c.half[d];
        h.fault = Fault{};
        if (h.stalled) {
          h.stalled = false;
          h.out += std::exchange(h.held, std::string());
        }
      }
    }
    for (auto& l : listeners) l.plan = FaultPlan{};
  }
};

FaultProxy::FaultProxy(std::uint16_t targetPort, FaultPlan plan, FaultProxyOptions options)
    : state_(std::make_unique<State>()) {
  state_->owner = this;
  state_->plan = plan;
  state_->ftp = options.ftp;
  for (auto& l : state_->link) l.rate = options.bytesPerSecond;
  if (::pipe2(state_->wake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("fault proxy: no pipe");
  State::Listener main;
  main.fd = ListenOnLoopback(port_, SOCK_NONBLOCK);
  if (main.fd < 0) throw std::runtime_error("fault proxy: cannot listen on 127.0.0.1");
  main.target = targetPort;
  main.main = true;
  state_->listeners.push_back(main);
  thread_ = std::thread([this] { Run(); });
}

FaultProxy::~FaultProxy() {
  Stop();
  for (int fd : state_->wake)
    if (fd >= 0) ::close(fd);
}

void FaultProxy::SetPlan(FaultPlan plan) {
  std::lock_guard lock(state_->mutex);
  state_->plan = plan;
  state_->passAll = false;
}

void FaultProxy::SetDataPlan(FaultPlan plan) {
  std::lock_guard lock(state_->mutex);
  state_->dataPlan = plan;
  state_->passAll = false;
}

void FaultProxy::SetTarget(std::uint16_t targetPort) {
  std::lock_guard lock(state_->mutex);
  for (auto& l : state_->listeners)
    if (l.main) l.target = targetPort;
}

void FaultProxy::FaultOpen(FaultPlan plan) {
  {
    std::lock_guard lock(state_->mutex);
    for (auto& c : state_->connections) {
      if (!c.main || c.fd[0] < 0) continue;
      const Fault faults[2] = {plan.toServer, plan.toClient};
      for (int d = 0; d < 2; ++d) {
        c.half[d].fault = faults[d];
        if (faults[d].at.empty()) c.half[d].fault.after += c.half[d].forwarded;
        c.half[d].anchored = false;
        c.half[d].tail.clear();
        c.half[d].struck = false;
        state_->CheckThreshold(c, d);
      }
    }
  }
  const char c = 1;
  (void)!::write(state_->wake[1], &c, 1);
}

void FaultProxy::PassAll() {
  {
    std::lock_guard lock(state_->mutex);
    state_->plan = state_->dataPlan = FaultPlan{};
    state_->passAll = true;
    state_->passAllPending = true;
  }
  const char c = 1;
  (void)!::write(state_->wake[1], &c, 1);
}

bool FaultProxy::WaitForFaults(int count, std::chrono::milliseconds limit) const {
  return WaitUntil([&] { return faults_.load() >= count; }, limit, {});
}

int FaultProxy::OpenConnections() const { return state_->open.load(); }

bool FaultProxy::WaitForAllClosed(std::chrono::milliseconds limit, const std::function<void()>& meanwhile) const {
  return WaitUntil([&] { return OpenConnections() == 0; }, limit, meanwhile);
}

void FaultProxy::Stop() {
  if (!thread_.joinable()) return;
  state_->stop = true;
  const char c = 1;
  (void)!::write(state_->wake[1], &c, 1);
  thread_.join();
  std::lock_guard lock(state_->mutex);
  for (auto& conn : state_->connections) {
    for (int fd : conn.fd)
      if (fd >= 0) ::close(fd);
  }
  state_->connections.clear();
  state_->open = 0;
  for (auto& l : state_->listeners) ::close(l.fd);
  state_->listeners.clear();
}

void FaultProxy::Run() {
  State& s = *state_;
  using Connection = State::Connection;
  std::vector<pollfd> fds;
  // What each pollfd stands for: a listener, or side k of a connection.
  struct Slot {
    State::Listener* listener = nullptr;
    Connection* connection = nullptr;
    int side = 0;
  };
  std::vector<Slot> slots;
  while (!s.stop) {
    int timeout = 200;
    fds.clear();
    slots.clear();
    fds.push_back({s.wake[0], POLLIN, 0});
    slots.push_back({});
    {
      std::lock_guard lock(s.mutex);
      if (s.passAllPending) {
        s.passAllPending = false;
        s.ApplyPassAll();
      }
      // Connections that have ended, or whose fault has ended them, go first.
      for (auto it = s.connections.begin(); it != s.connections.end();) {
        Connection& c = *it;
        bool gone = c.fd[0] < 0;
        if (!gone && c.end != Connection::End::None && c.half[c.endHalf].out.empty()) {
          s.Finish(c, c.end == Connection::End::Reset);
          gone = true;
        }
        if (!gone && !c.connecting) {
          for (int d = 0; d < 2; ++d) {
            State::Half& h = c.half[d];
            if (h.ended && h.out.empty() && h.line.empty() && !h.shut) {
              ::shutdown(c.fd[1 - d], SHUT_WR);
              h.shut = true;
            }
          }
          if (c.half[0].shut && c.half[1].shut) {
            s.Finish(c, false);
            gone = true;
          }
        }
        if (gone)
          it = s.connections.erase(it);
        else
          ++it;
      }
      for (auto& l : s.listeners) {
        if (l.fd < 0) continue;
        fds.push_back({l.fd, POLLIN, 0});
        slots.push_back({&l, nullptr, 0});
      }
      for (auto& c : s.connections) {
        for (int side = 0; side < 2; ++side) {
          short events = 0;
          if (c.connecting) {
            if (side == c.connectingSide) events = POLLOUT;
          } else {
            const State::Half& in = c.half[side];       // read: side is this half's source
            const State::Half& out = c.half[1 - side];  // write: side is the other half's destination
            if (!in.ended && !in.stalled && in.out.size() < kBufferLimit && c.end == Connection::End::None)
              events |= POLLIN;
            if (!out.out.empty()) {
              if (s.MaySend(1 - side))
                events |= POLLOUT;
              else
                timeout = 1;  // the link's budget refills in a millisecond or two
            }
          }
          fds.push_back({c.fd[side], events, 0});
          slots.push_back({nullptr, &c, side});
        }
      }
    }
    const int n = ::poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) break;
    if (n == 0 && timeout < 200) {
      // The link's budget has refilled: hand on what waits.
      std::lock_guard lock(s.mutex);
      for (auto& c : s.connections)
        for (int d = 0; d < 2 && c.fd[0] >= 0 && c.fd[1] >= 0 && !c.connecting; ++d)
          if (!c.half[d].out.empty()) s.WriteTo(c, d);
      continue;
    }
    if (n <= 0) continue;
    if (fds[0].revents) {
      char drain[64];
      while (::read(s.wake[0], drain, sizeof drain) > 0) {
      }
    }
    std::lock_guard lock(s.mutex);
    for (std::size_t i = 1; i < fds.size() && !s.stop; ++i) {
      const short r = fds[i].revents;
      if (!r) continue;
      Slot& slot = slots[i];
      if (slot.listener) {
        State::Listener& l = *slot.listener;
        s.Accept(l);
        if (!l.main) {  // a data port serves one connection
          ::close(l.fd);
          l.fd = -1;
        }
        continue;
      }
      Connection& c = *slot.connection;
      if (c.fd[0] < 0 || c.fd[1] < 0) continue;
      if (c.connecting) {
        if (slot.side != c.connectingSide) continue;
        int error = 0;
        socklen_t len = sizeof error;
        ::getsockopt(c.fd[slot.side], SOL_SOCKET, SO_ERROR, &error, &len);
        if (error != 0) {
          s.Finish(c, true);  // the target refused: the client sees a reset
          continue;
        }
        c.connecting = false;
        continue;
      }
      if ((r & (POLLOUT | POLLERR | POLLHUP)) && !c.half[1 - slot.side].out.empty()) {
        if (!s.WriteTo(c, 1 - slot.side)) continue;
      }
      if (r & (POLLIN | POLLERR | POLLHUP)) {
        const State::Half& in = c.half[slot.side];
        if (!in.ended && !in.stalled && c.end == Connection::End::None)
          s.ReadFrom(c, slot.side);
        else if (r & (POLLERR | POLLHUP))
          s.Finish(c, (r & POLLERR) != 0);  // nothing left to do with it
      }
    }
    // Listeners that served their connection are dropped.
    s.listeners.remove_if([](const State::Listener& l) { return l.fd < 0; });
  }
}

}  // namespace ridola::test
