#!/usr/bin/python3
# The real FTP server of the tests and benchmarks (pyftpdlib), with the
# misbehaviour a test asks for.
import argparse, hashlib, logging, sys, zlib
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer
logging.disable(logging.CRITICAL)
options = argparse.ArgumentParser(description="pyftpdlib for the tests and benchmarks: serves ROOT to "
                                    "user/secret on 127.0.0.1 at a free port, which it prints first.")
options.add_argument("root")
options.add_argument("--no-rest", action="store_true", help="the server does not know REST")
options.add_argument("--no-utf8", action="store_true", help="refuse OPTS UTF8 ON")
options.add_argument("--idle", type=float, default=0, help="seconds before an idle connection is dropped")
options.add_argument("--classic", action="store_true", help="a classic listing only: total, . and .., reversed")
options.add_argument("--drop-upload-after", type=int, default=-1, help="bytes of an upload before both connections drop")
options.add_argument("--stall-upload-after", type=int, default=-1, help="bytes of an upload before reading stops")
options.add_argument("--cert", default="")
options.add_argument("--key", default="")
options.add_argument("--implicit", action="store_true", help="TLS from the first byte")
options.add_argument("--require-reuse", action="store_true", help="refuse data connections without session reuse")
options.add_argument("--refuse-prot", action="store_true", help="refuse PROT P: no protected data connections")
options.add_argument("--no-rest-stor", action="store_true", help="refuse STOR after REST (APPE still appends)")
options.add_argument("--hashes", default="", help="hash commands answered: HASH,XSHA1,XMD5,XCRC")
options.add_argument("--hashes-unlisted", action="store_true", help="leave the hash commands out of FEAT")
options.add_argument("--poll", type=float, default=0.5, help="seconds the loop sleeps without events")
options.add_argument("--sendfile", action="store_true", help="downloads through sendfile, as pyftpdlib does by default")
options.add_argument("--transcript", default="", help="file that gets each command received and each reply sent")
o = options.parse_args()
root, rest, utf8, idle = o.root, not o.no_rest, not o.no_utf8, o.idle
classic, drop_after, stall_after = o.classic, o.drop_upload_after, o.stall_upload_after
cert, key, implicit, reuse, refuse_prot = o.cert, o.key, o.implicit, o.require_reuse, o.refuse_prot
rest_stor, hashes, hashes_listed = not o.no_rest_stor, set(filter(None, o.hashes.split(","))), not o.hashes_unlisted
poll = o.poll
transcript = open(o.transcript, "a", buffering=1, errors="backslashreplace") if o.transcript else None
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
    def pre_process_command(self, line, cmd, arg):
        if transcript:
            transcript.write("< " + line + "\n")
        return Base.pre_process_command(self, line, cmd, arg)
    def respond(self, resp, *args, **kwargs):
        if transcript:
            transcript.write("> " + resp + "\n")
        return Base.respond(self, resp, *args, **kwargs)
    def ftp_STOR(self, file, mode="w"):
        if not rest_stor and self._restart_position and "a" not in mode:
            self._restart_position = 0
            self.respond("554 Restart not permitted for uploads.")
            return
        return Base.ftp_STOR(self, file, mode)
    def ftp_PROT(self, line):
        if refuse_prot and line.upper() == "P":
            self.respond("534 Protected data connections are not allowed.")
            return
        Base.ftp_PROT(self, line)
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
Handler.use_sendfile = o.sendfile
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
