#include "tests/support/ftp_peer.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ridola::test {
namespace {

constexpr const char* kServer = R"PY(
import hashlib, logging, sys, zlib
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer
logging.disable(logging.CRITICAL)
root, rest, utf8, idle = sys.argv[1], sys.argv[2] == "1", sys.argv[3] == "1", float(sys.argv[4])
classic, drop_after, stall_after = sys.argv[5] == "1", int(sys.argv[6]), int(sys.argv[7])
cert, key, implicit, reuse = sys.argv[8], sys.argv[9], sys.argv[10] == "1", sys.argv[11] == "1"
rest_stor, hashes, hashes_listed = sys.argv[12] == "1", set(filter(None, sys.argv[13].split(","))), sys.argv[14] == "1"
poll = float(sys.argv[15])
def file_hash(path, name):
    with open(path, "rb") as f:
        if name == "CRC32":
            crc = 0
            for block in iter(lambda: f.read(1 << 20), b""):
                crc = zlib.crc32(block, crc)
            return "%08X" % crc
        h = hashlib.new(name.replace("-", "").lower())
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
        return h.hexdigest()
class ClassicFS(AbstractedFS):
    def format_list(self, basedir, listing, ignore_err=True):
        lines = list(AbstractedFS.format_list(self, basedir, sorted(listing, reverse=True), ignore_err))
        dots = [b"drwxr-xr-x   2 owner    group        4096 Jan 01 10:00 %s\r\n" % d for d in (b".", b"..")]
        return iter([b"total %d\r\n" % len(lines)] + dots + lines)
authorizer = DummyAuthorizer()
authorizer.add_user("user", "secret", root, perm="elradfmwMT")
Base, DataBase = FTPHandler, DTPHandler
if cert:
    from OpenSSL._util import lib as ssl_lib
    from pyftpdlib.handlers import TLS_FTPHandler, TLS_DTPHandler
    class DTP(TLS_DTPHandler):
        def handle_ssl_established(self):
            if reuse and not ssl_lib.SSL_session_reused(self.socket._ssl):
                self.cmd_channel.respond("522 SSL connection failed: session reuse required")
                self._error = True
                self.close()
                return
            TLS_DTPHandler.handle_ssl_established(self)
    DataBase = DTP
    class Base(TLS_FTPHandler):
        certfile, keyfile = cert, key
        def handle(self):
            if implicit:
                self.secure_connection(self.ssl_context)
            TLS_FTPHandler.handle(self)
class Data(DataBase):
    def drop_when_due(self):
        if drop_after >= 0 and self.tot_bytes_received >= drop_after and not self._closed:
            self.cmd_channel.close()
            self.close()
    def handle_read(self):
        DataBase.handle_read(self)
        self.drop_when_due()
    if not cert:
        handle_read_event = handle_read
    else:  # under TLS the read event drives the handshake first, then reads past handle_read
        def handle_read_event(self):
            DataBase.handle_read_event(self)
            self.drop_when_due()
    def readable(self):
        if stall_after >= 0 and self.tot_bytes_received >= stall_after:
            return False
        return DataBase.readable(self)
class Handler(Base):
    auth_failed_timeout = 0.01
    def __init__(self, *args, **kwargs):
        Base.__init__(self, *args, **kwargs)
        self.hash_name = "SHA-1"
        if hashes_listed:
            feats = ["HASH SHA-256;SHA-1*;MD5"] if "HASH" in hashes else []
            self._extra_feats = self._extra_feats + feats + [c for c in ("XSHA1", "XMD5", "XCRC") if c in hashes]
    def ftp_STOR(self, file, mode="w"):
        if not rest_stor and self._restart_position and "a" not in mode:
            self._restart_position = 0
            self.respond("554 Restart not permitted for uploads.")
            return
        return Base.ftp_STOR(self, file, mode)
    def hash_reply(self, path, name):
        if not self.fs.isfile(path):
            self.respond("550 Not a file.")
            return None
        return file_hash(path, name)
    def ftp_HASH(self, path):
        value = self.hash_reply(path, self.hash_name)
        if value is not None:
            size = self.fs.getsize(path)
            self.respond("213 %s 0-%d %s %s" % (self.hash_name, max(size - 1, 0), value, self.fs.fs2ftp(path)))
    def ftp_XSHA1(self, path):
        value = self.hash_reply(path, "SHA-1")
        if value is not None:
            self.respond("250 " + value)
    def ftp_XMD5(self, path):
        value = self.hash_reply(path, "MD5")
        if value is not None:
            self.respond("251 " + value.upper())
    def ftp_XCRC(self, path):
        value = self.hash_reply(path, "CRC32")
        if value is not None:
            self.respond("250 " + value)
    # Names pass through as the bytes they are on disk, UTF-8 or not.
    unicode_errors = "surrogateescape"
    def ftp_OPTS(self, line):
        # Like most servers, switch to UTF-8 on request (unless told not to).
        if line.upper() in ("UTF8 ON", "UTF-8 NLST"):
            self.respond("200 Always in UTF8 mode." if utf8 else "501 UTF8 mode not available.")
        elif line.upper().startswith("HASH") and "HASH" in hashes:
            name = line[4:].strip().upper()
            if name in ("SHA-256", "SHA-1", "MD5"):
                self.hash_name = name
                self.respond("200 " + name)
            else:
                self.respond("501 Unknown algorithm.")
        else:
            Base.ftp_OPTS(self, line)
if idle > 0:
    Handler.timeout = idle
Handler.authorizer = authorizer
Handler.banner = "Ridola test peer ready."
Handler.use_sendfile = False
Handler.dtp_handler = Data
dropped = set() if rest else {"REST"}
if classic:
    Handler.abstracted_fs = ClassicFS
    dropped |= {"MLSD", "MLST"}
Handler.proto_cmds = {k: v for k, v in Base.proto_cmds.items() if k not in dropped}
for command in hashes:
    Handler.proto_cmds[command] = dict(perm="r", auth=True, arg=True, help="Syntax: %s <SP> file-name" % command)
server = FTPServer(("127.0.0.1", 0), Handler)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever(timeout=poll)
)PY";

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : ",") + word;
  return text;
}

}  // namespace

FtpPeer::FtpPeer(FtpPeerOptions options)
    : root_(options.root.empty() ? MakeTempFolder("ridola_ftp_") + "/" : options.root + "/"),
      ownsRoot_(options.root.empty()) {
  try {
    process_ = PeerProcess({"/usr/bin/python3", "-c", kServer, root_, options.restartSupport ? "1" : "0",
                            options.utf8Mode ? "1" : "0", std::to_string(options.idleTimeout),
                            options.classicListing ? "1" : "0", std::to_string(options.dropUploadAfter),
                            std::to_string(options.stallUploadAfter),
                            options.certificate, options.key, options.implicitTLS ? "1" : "0",
                            options.requireSessionReuse ? "1" : "0", options.restartUploads ? "1" : "0",
                            Joined(options.hashCommands), options.hashesUnlisted ? "0" : "1",
                            std::to_string(options.pollSeconds)});
    port_ = static_cast<uint16_t>(std::stoi(process_.FirstLine()));
  } catch (...) {
    if (ownsRoot_) std::filesystem::remove_all(root_);
    throw;
  }
}

FtpPeer::~FtpPeer() {
  Resume();
  process_.Stop();
  std::error_code ignored;
  if (ownsRoot_) std::filesystem::remove_all(root_, ignored);
}

void FtpPeer::Pause() {
  if (!paused_.exchange(true)) ::kill(process_.Pid(), SIGSTOP);
}

void FtpPeer::Resume() {
  if (paused_.exchange(false)) ::kill(process_.Pid(), SIGCONT);
}

void FtpPeer::WriteFile(const std::string& name, const std::string& bytes) const {
  std::ofstream(root_ + name, std::ios::binary) << bytes;
}

std::string FtpPeer::ReadFile(const std::string& name) const {
  std::ifstream in(root_ + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace ridola::test
