#!/usr/bin/python3
# Python's http.server for the tests and benchmarks: serves ROOT on 127.0.0.1
# at a free port, which it prints first.
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
handler.func.log_message = lambda *args: None
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
print(server.server_address[1], flush=True)
server.serve_forever()
