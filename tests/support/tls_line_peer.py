#!/usr/bin/python3
# A TLS server of lines for the socket layer's tests: CERT KEY STALL. It greets,
# echoes each line, and answers "bye" with "bye" and a TLS close; with STALL it
# accepts and never handshakes. The port it listens on is printed first.
import socket, ssl, sys, threading
cert, key, stall = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
print(listener.getsockname()[1], flush=True)
held = []
def serve(raw):
    try:
        conn = context.wrap_socket(raw, server_side=True)
        conn.sendall(b"hello\r\n")
        f = conn.makefile("rb")
        for line in f:
            line = line.rstrip(b"\r\n")
            if line == b"bye":
                conn.sendall(b"bye\r\n")
                conn.unwrap()
                break
            conn.sendall(b"echo " + line + b"\r\n")
    except Exception:
        pass
while True:
    raw, _ = listener.accept()
    if stall:
        held.append(raw)
    else:
        threading.Thread(target=serve, args=(raw,), daemon=True).start()
