/*
 * Runs a parsed script of send, expect and connection steps on its own thread against loopback
 * sockets, recording what arrives and collecting mismatches as error text. The constructor splits
 * the script into steps, opens the main listener and starts Run, which walks the steps through
 * Perform and moves between "next" and "again" boundaries. Listeners and connections are kept in
 * maps by index and opened on first use by Listener and Connection, while bytes read but not yet
 * matched wait per connection in pending_. Errors, received bytes and requests are guarded by
 * mutex_ so the test thread can read them while the script runs; the atomic flags carry progress
 * and the stop request between the threads.
 */
#include "tests/support/script_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "tests/support/loopback.h"

namespace ridola::test {
namespace {

// The escapes of sent text, read here and written by ScriptText.
struct Escape {
  // A raw byte and the letter that follows the backslash for it; the one table keeps Unescape and
  // ScriptText inverse for these four.
  char byte, letter;
};
constexpr Escape kEscapes[] = {{'\r', 'r'}, {'\n', 'n'}, {'\t', 't'}, {'\\', '\\'}};

// A backslash as the last character stays literal, "\xHH" takes exactly two hex digits, and an
// unknown letter yields itself: "\q" gives "q", and "\x4" at the end gives "x4" because two digits
// do not follow.
std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == 'x' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
      continue;
    }
    const auto* e =
        std::find_if(std::begin(kEscapes), std::end(kEscapes), [c](const Escape& e) { return e.letter == c; });
    out += e != std::end(kEscapes) ? e->byte : c;
  }
  return out;
}

}  // namespace

// Braces are hex-escaped as well, so that Expand, which runs before Unescape, finds no "{...}"
// placeholder in the text: '{' becomes "\x7B" and byte 0x01 becomes "\x01".
std::string ScriptText(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto* e =
        std::find_if(std::begin(kEscapes), std::end(kEscapes), [c](const Escape& e) { return e.byte == c; });
    const auto u = static_cast<unsigned char>(c);
    if (e != std::end(kEscapes)) {
      out += '\\';
      out += e->letter;
    } else if (u < 0x20 || u >= 0x7F || c == '{' || c == '}') {
      // Room for the backslash, the 'x', two hex digits and the terminator.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// The remaining time is recomputed on each pass, so a poll cut short by EINTR does not stretch the
// deadline; POLLRDHUP reports the FIN even while unread bytes are still queued ahead of it.
bool WaitForPeerClose(int fd, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLRDHUP, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0 && (p.revents & (POLLRDHUP | POLLHUP))) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Parses before listening, so a malformed "@N" (std::stoi throws) leaves no socket or thread
// behind; the thread starts last, once steps_ and listeners_ are complete. Example: "@2 < 220
// ready" is connection 2, verb "<", argument "220 ready"; "<*" alone gets an empty argument.
ScriptServer::ScriptServer(std::string script, std::chrono::milliseconds expectTimeout)
    : expectTimeout_(expectTimeout) {
  std::istringstream in(script);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos || line[b] == '#') continue;
    line = line.substr(b);
    Step step;
    if (line[0] == '@') {
      const std::size_t sp = line.find(' ');
      step.connection = std::stoi(line.substr(1, sp - 1));
      line = sp == std::string::npos ? std::string() : line.substr(sp + 1);
    }
    const std::size_t sp = line.find(' ');
    step.verb = line.substr(0, sp);
    step.argument = sp == std::string::npos ? std::string() : line.substr(sp + 1);
    steps_.push_back(step);
  }
  const int fd = ListenOnLoopback(port_);
  if (fd < 0) throw std::runtime_error("script server: cannot listen on 127.0.0.1");
  listeners_[0] = fd;
  thread_ = std::thread([this] { Run(); });
}

// stop_ comes first so the thread's waiting loops end; the join comes before the closes because
// that thread still uses these descriptors.
ScriptServer::~ScriptServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (auto& [i, fd] : connections_)
    if (fd >= 0) ::close(fd);
  for (auto& [i, fd] : listeners_)
    if (fd >= 0) ::close(fd);
}

// done_ is also set when the script ends early after a failure, so true means only "finished";
// Errors() tells whether it was clean.
bool ScriptServer::Wait(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done_) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Gives up at once when the script has ended, as no further send can block; sendBlocked_ is set by
// SendAll and never cleared.
bool ScriptServer::WaitForFullBuffers(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!sendBlocked_) {
    if (done_ || std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string ScriptServer::Errors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

std::string ScriptServer::Received(int connection) const {
  std::lock_guard lock(mutex_);
  auto it = received_.find(connection);
  return it == received_.end() ? std::string() : it->second;
}

// A last piece without an LF still becomes a line; only one CR before the line end is dropped.
std::vector<std::string> ScriptServer::ReceivedLines(int connection) const {
  std::vector<std::string> lines;
  std::istringstream in(Received(connection));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

void ScriptServer::Fail(const std::string& message) {
  std::lock_guard lock(mutex_);
  errors_ += message + "\n";
}

void ScriptServer::Record(int connection, const char* data, std::size_t length) {
  std::lock_guard lock(mutex_);
  received_[connection].append(data, length);
}

// Example: "> a", "next", "< b", "again" sends on the first client, then "next" sets part to 2 and
// accepts a second client; "again" then closes and waits for each further client, restarting at "<
// b". A failed step skips to the next "next" or "again" and runs that step; with no such step
// left, the script ends.
void ScriptServer::Run() {
  std::size_t part = 0;  // the first step after the last "next"
  for (std::size_t i = 0; i < steps_.size() && !stop_;) {
    const Step& step = steps_[i];
    if (step.verb == "again") {
      CloseConnection(step.connection);
      if (Connection(step.connection) < 0) break;
      i = part;
      continue;
    }
    if (step.verb == "next") part = i + 1;
    if (Perform(step)) {
      ++i;
      continue;
    }
    // A client that went away ends its connection's part, not the script.
    std::size_t boundary = i + 1;
    while (boundary < steps_.size() && steps_[boundary].verb != "next" && steps_[boundary].verb != "again") {
      ++boundary;
    }
    if (boundary == steps_.size()) break;
    i = boundary;
  }
  done_ = true;
}

// The entry is kept at -1 rather than erased, so Connection sees it closed and accepts anew, and
// the destructor skips it.
void ScriptServer::CloseConnection(int index) {
  auto it = connections_.find(index);
  if (it != connections_.end() && it->second >= 0) {
    ::close(it->second);
    it->second = -1;
  }
}

std::vector<std::string> ScriptServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// sends_ is raised only after a whole ">", ">raw" or counted ">fill" send.
bool ScriptServer::WaitForSends(int count, std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (sends_ < count) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The port filled in here is dropped; ListenerPort reads it back with LocalPort. Whatever
// descriptor results is stored, so a -1 entry (a failed listen or "unlisten") is returned as is
// and never reopened.
int ScriptServer::Listener(int index) {
  auto it = listeners_.find(index);
  if (it != listeners_.end()) return it->second;
  uint16_t port = 0;
  const int fd = ListenOnLoopback(port);
  listeners_[index] = fd;
  return fd;
}

// After "unlisten" the remembered port is returned, so {pasvN} and {portN} still expand to a port
// where nothing listens.
uint16_t ScriptServer::ListenerPort(int index) {
  const auto closed = closedPorts_.find(index);
  return closed != closedPorts_.end() ? closed->second : LocalPort(Listener(index));
}

// Connection 0 accepts on listeners_[0], the main port. pending_ is cleared so leftovers from an
// earlier client are not matched against the new one, and only index 0 counts toward
// Connections(). A time-out while stopping is not an error.
int ScriptServer::Connection(int index) {
  auto it = connections_.find(index);
  if (it != connections_.end() && it->second >= 0) return it->second;
  const int listener = Listener(index);
  const auto end = std::chrono::steady_clock::now() + expectTimeout_;
  while (!stop_ && std::chrono::steady_clock::now() < end) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        connections_[index] = fd;
        pending_[index].clear();
        if (index == 0) ++accepted_;
        return fd;
      }
    }
  }
  if (!stop_) Fail("connection " + std::to_string(index) + ": no client connected");
  return -1;
}

// Each pass waits at most 20 ms for buffer room, so a stop request is noticed even when the peer
// never reads; MSG_NOSIGNAL turns a closed peer into EPIPE instead of a signal.
bool ScriptServer::SendAll(int fd, const std::string& bytes, bool peerMayClose) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A client that stopped reading (it gave up on an endless reply) must not
    // keep the server thread, and so the destructor, waiting for buffer room.
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 20) <= 0) {
      sendBlocked_ = true;
      if (stop_) return false;
      continue;
    }
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) {
      const bool closed = errno == EPIPE || errno == ECONNRESET;
      if (!(peerMayClose && closed)) Fail(std::string("send failed: ") + std::strerror(errno));
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Example: "3 L{n}" sends "L0000001\r\nL0000002\r\nL0000003\r\n" as one batch, flushed at the last
// line; larger counts flush at every 64 KiB. Only the first "{n}" is numbered; Expand leaves it
// alone because it has no value. With "forever", the peer closing counts as success unless the
// server is stopping.
bool ScriptServer::Repeat(int connection, const std::string& argument) {
  const std::size_t blank = argument.find(' ');
  const std::string count = argument.substr(0, blank);
  const bool forever = count == "forever";
  const std::uint64_t lines = forever ? 0 : std::stoull(count);
  const std::string text = blank == std::string::npos ? std::string() : Expand(argument.substr(blank + 1));
  const std::size_t mark = text.find("{n}");
  const int fd = Connection(connection);
  if (fd < 0) return false;
  std::string batch;
  char number[16];
  for (std::uint64_t n = 1; forever || n <= lines; ++n) {
    if (mark == std::string::npos) {
      batch += text;
    } else {
      std::snprintf(number, sizeof number, "%07llu", static_cast<unsigned long long>(n));
      batch.append(text, 0, mark).append(number).append(text, mark + 3);
    }
    batch += "\r\n";
    if (batch.size() >= 65536 || (!forever && n == lines)) {
      // A peer that gave up closes: the end of "forever".
      if (!SendAll(fd, batch, forever)) return forever && !stop_;
      batch.clear();
    }
  }
  return true;
}

// Takes one chunk that arrives within expectTimeout_: it goes to received_ for Received() and to
// pending_ for matching. Close, error, time-out and stop all return false without calling Fail;
// callers report.
bool ScriptServer::FillFrom(int connection) {
  const int fd = Connection(connection);
  if (fd < 0) return false;
  const auto end = std::chrono::steady_clock::now() + expectTimeout_;
  while (!stop_ && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    Record(connection, buffer, static_cast<std::size_t>(n));
    pending_[connection].append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  return false;
}

bool ScriptServer::ReadLine(int connection, std::string& line) {
  for (;;) {
    std::string& p = pending_[connection];
    const std::size_t lf = p.find('\n');
    if (lf != std::string::npos) {
      line = p.substr(0, lf);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      p.erase(0, lf + 1);
      return true;
    }
    if (!FillFrom(connection)) return false;
  }
}

// Short reads are accumulated in pending_ until count bytes are there; extra bytes stay for the
// next step.
bool ScriptServer::ReadBytes(int connection, std::size_t count, std::string& out) {
  while (pending_[connection].size() < count) {
    if (!FillFrom(connection)) return false;
  }
  out = pending_[connection].substr(0, count);
  pending_[connection].erase(0, count);
  return true;
}

// Example: with listener 1 on port 50000, "{pasv1}" becomes "127,0,0,1,195,80" (50000 = 195 * 256
// + 80). Keys without a value, such as "{n}", stay as text. ListenerPort may open listener N as a
// side effect, so a reply naming its port has it listening before the client connects.
std::string ScriptServer::Expand(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      const std::size_t close = text.find('}', i);
      if (close != std::string::npos) {
        const std::string key = text.substr(i + 1, close - i - 1);
        std::string value;
        if (key == "port")
          value = std::to_string(port_);
        else if (key.rfind("pasv", 0) == 0 && key.size() > 4) {
          const uint16_t port = ListenerPort(std::stoi(key.substr(4)));
          value = "127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256);
        } else if (key.rfind("port", 0) == 0 && key.size() > 4) {
          value = std::to_string(ListenerPort(std::stoi(key.substr(4))));
        }
        if (!value.empty()) {
          out += value;
          i = close;
          continue;
        }
      }
    }
    out += text[i];
  }
  return out;
}

// False means the step failed or its peer went away; Run then skips to the next boundary. Only
// mismatches and unexpected I/O failures call Fail.
bool ScriptServer::Perform(const Step& s) {
  const int c = s.connection;
  const std::string where = "connection " + std::to_string(c) + ": ";
  if (s.verb == ">repeat") return Repeat(c, s.argument);
  // "forever" sends 64 KiB chunks of the character after the blank ('x' when none) until SendAll
  // fails.
  if (s.verb == ">fill" && s.argument.rfind("forever", 0) == 0) {
    const std::size_t blank = s.argument.find(' ');
    const std::string chunk(65536, blank == std::string::npos ? 'x' : s.argument[blank + 1]);
    const int fd = Connection(c);
    if (fd < 0) return false;
    // A peer that gave up closes: the end of "forever".
    while (SendAll(fd, chunk, true)) {
    }
    return !stop_;
  }
  if (s.verb == ">" || s.verb == ">raw" || s.verb == ">fill") {
    std::string bytes;
    if (s.verb == ">")
      bytes = Expand(s.argument) + "\r\n";
    else if (s.verb == ">raw")
      bytes = Unescape(Expand(s.argument));
    else {
      // "10 -" gives ten '-' characters; a missing character leaves 'x'.
      std::istringstream in(s.argument);
      std::size_t count = 0;
      char ch = 'x';
      in >> count >> ch;
      bytes.assign(count, ch);
    }
    const int fd = Connection(c);
    if (fd < 0 || !SendAll(fd, bytes)) return false;
    ++sends_;
    return true;
  }
  // Empty text fails at once, since repeating it would never end; endlessBytes_ counts only whole
  // copies sent.
  if (s.verb == ">endless") {
    const std::string bytes = Unescape(Expand(s.argument));
    const int fd = Connection(c);
    if (fd < 0 || bytes.empty()) return false;
    while (SendAll(fd, bytes, true)) endlessBytes_ += bytes.size();
    return !stop_;
  }
  // Only the header block through CR LF CR LF is taken; any body bytes after it stay pending for
  // later steps.
  if (s.verb == "<request") {
    for (;;) {
      std::string& p = pending_[c];
      const std::size_t end = p.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::lock_guard lock(mutex_);
        requests_.push_back(p.substr(0, end + 4));
        p.erase(0, end + 4);
        return true;
      }
      if (!FillFrom(c)) return false;
    }
  }
  // Incoming bytes are discarded; it returns true even without a client, because Connection has
  // already reported that.
  if (s.verb == "hold") {
    const int fd = Connection(c);
    char buffer[4096];
    while (fd >= 0 && !stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
    }
    return true;
  }
  if (s.verb == "<" || s.verb == "<~" || s.verb == "<*") {
    std::string line;
    if (!ReadLine(c, line)) {
      Fail(where + "expected \"" + s.argument + "\", got nothing");
      return false;
    }
    // "<~" is a prefix test (rfind at position 0); "<*" accepts any line.
    const bool ok = s.verb == "<*" || (s.verb == "<" ? line == s.argument : line.rfind(s.argument, 0) == 0);
    if (!ok) Fail(where + "expected \"" + s.argument + "\", got \"" + line + "\"");
    return ok;
  }
  // Lines before the match are dropped; an empty TEXT stops at the first blank line.
  if (s.verb == "<until") {
    std::string line;
    do {
      if (!ReadLine(c, line)) {
        Fail(where + "no line \"" + s.argument + "\" before the end");
        return false;
      }
    } while (line != s.argument);
    return true;
  }
  if (s.verb == "<bytes") {
    std::string out;
    if (!ReadBytes(c, std::stoul(s.argument), out)) {
      Fail(where + "fewer than " + s.argument + " bytes arrived");
      return false;
    }
    return true;
  }
  // The body length is bytes 3 and 4 of the header, high byte first: 0x01 0x2C gives 300 bytes.
  if (s.verb == "<tlsrecord") {
    std::string header, body;
    if (!ReadBytes(c, 5, header) ||
        !ReadBytes(c, static_cast<unsigned char>(header[3]) * 256u + static_cast<unsigned char>(header[4]), body)) {
      Fail(where + "no whole TLS record arrived");
      return false;
    }
    return true;
  }
  // FillFrom also stops after expectTimeout_ with no data, so this step ends on a quiet peer as
  // well; unread bytes are dropped.
  if (s.verb == "<eof") {
    while (FillFrom(c)) {
    }
    pending_[c].clear();
    return true;
  }
  if (s.verb == "stall") {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stol(s.argument));
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  if (s.verb == "close") {
    CloseConnection(c);
    return true;
  }
  if (s.verb == "accept" || s.verb == "next") {
    CloseConnection(c);
    return Connection(c) >= 0;
  }
  if (s.verb == "listen") {
    return Listener(std::stoi(s.argument)) >= 0;
  }
  // A listener that was never opened is opened first, so its port is real. The -1 entry keeps
  // Listener from opening it again, and a second "unlisten" finds -1 and succeeds.
  if (s.verb == "unlisten") {
    const int index = std::stoi(s.argument);
    const int fd = Listener(index);
    if (fd < 0) return true;
    closedPorts_[index] = LocalPort(fd);
    ::close(fd);
    listeners_[index] = -1;
    return true;
  }
  // An unknown verb fails its step, so Run skips to the next boundary.
  Fail("unknown script step \"" + s.verb + "\"");
  return false;
}

}  // namespace ridola::test
