#!/usr/bin/python3
# An FTP server for the listing benchmark that has its listing ready before
# the LIST comes and sends it in one piece, the way a server that builds and
# sorts the whole listing first does once it is built: what a client's wall
# time then shows is its own pace over the bytes, without the server's
# build, which varies by tenths of a second from one listing to the next.
# Serves FOLDER's listing, in the layout Unix servers write, to any login on
# 127.0.0.1 at a free port, which it prints once the listing is ready.
# Passive mode only; every listing is FOLDER's, whatever the path.
import os, socket, stat, sys, threading, time

folder = sys.argv[1]
now = time.time()


def line(entry):
    info = entry.stat()
    kind = "d" if stat.S_ISDIR(info.st_mode) else "-"
    when = time.localtime(info.st_mtime)
    # A date within half a year shows its time, an older one its year.
    clock = time.strftime("%H:%M", when) if now - info.st_mtime < 182 * 86400 else time.strftime(" %Y", when)
    stamp = time.strftime("%b %d ", when) + clock
    return f"{kind}rw-r--r--    1 0        0        {info.st_size:8d} {stamp} {entry.name}\r\n"


listing = "".join(line(e) for e in sorted(os.scandir(folder), key=lambda e: e.name)).encode()

server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
server.listen(8)
print(server.getsockname()[1], flush=True)


def serve(control):
    replies = control.makefile("rb")

    def say(text):
        control.sendall((text + "\r\n").encode())

    say("220 ready")
    passive = None
    for request in replies:
        verb = request.decode("latin-1").strip().split(" ")[0].upper()
        if verb == "USER":
            say("331 password please")
        elif verb == "PASS":
            say("230 logged in")
        elif verb == "SYST":
            say("215 UNIX Type: L8")
        elif verb == "PWD":
            say('257 "/"')
        elif verb == "CWD":
            say("250 ok")
        elif verb == "TYPE":
            say("200 ok")
        elif verb == "PASV":
            if passive:
                passive.close()
            passive = socket.socket()
            passive.bind(("127.0.0.1", 0))
            passive.listen(1)
            port = passive.getsockname()[1]
            say(f"227 Entering Passive Mode (127,0,0,1,{port >> 8},{port & 255})")
        elif verb == "LIST" and passive:
            say("150 here it comes")
            data, _ = passive.accept()
            data.sendall(listing)
            data.close()
            passive.close()
            passive = None
            say("226 done")
        elif verb == "QUIT":
            say("221 bye")
            break
        else:
            say("502 not here")
    control.close()


while True:
    connection, _ = server.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
