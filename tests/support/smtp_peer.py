#!/usr/bin/python3
# The real mail server of the tests (aiosmtpd): FOLDER USER PASSWORD CERT KEY IMPLICIT;
# each mail is saved in FOLDER, and the port it listens on is printed first.
import email, os, re, socket, sys, time, logging, warnings
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword
logging.disable(logging.CRITICAL)
warnings.simplefilter("ignore")  # AUTH without TLS is wanted here
folder, user, password = sys.argv[1], sys.argv[2], sys.argv[3]
cert, key, implicit = sys.argv[4], sys.argv[5], sys.argv[6] == "1"
# Long lines are read whole and then refused by the handler, with a reply
# that says why, as a strict server does (RFC 5321: 998 octets at most).
SMTP.line_length_limit = 65536
LONGEST_LINE = 998

class Handler:
    def __init__(self):
        self.count = 0
    async def handle_DATA(self, server, session, envelope):
        content = envelope.original_content
        if any(len(line) > LONGEST_LINE for line in content.split(b"\r\n")):
            return "554 5.6.0 Message has a line longer than %d octets" % LONGEST_LINE
        self.count += 1
        base = os.path.join(folder, "mail%d" % self.count)
        # The body as a mail reader shows it: transfer encoding undone, line
        # ends as on the wire (the decoder gives hard breaks as LF alone).
        message = email.message_from_bytes(content)
        body = b"" if message.is_multipart() else message.get_payload(decode=True)
        with open(base + ".body", "wb") as f:
            f.write(re.sub(rb"(?<!\r)\n", b"\r\n", body))
        with open(base + ".tmp", "wb") as f:
            f.write(("F " + envelope.mail_from + "\n").encode())
            for r in envelope.rcpt_tos:
                f.write(("R " + r + "\n").encode())
            f.write(b"\n")
            f.write(content)
        os.rename(base + ".tmp", base + ".eml")
        return "250 2.0.0 Ok: queued"

def authenticator(server, session, envelope, mechanism, data):
    ok = (mechanism == "LOGIN" and isinstance(data, LoginPassword)
          and data.login == user.encode() and data.password == password.encode())
    # handled=False: the server itself answers a refusal with 535.
    return AuthResult(success=ok, handled=False)

probe = socket.socket()
probe.bind(("127.0.0.1", 0))
port = probe.getsockname()[1]
probe.close()
options = dict(auth_require_tls=False)
if user:
    options.update(authenticator=authenticator, auth_required=True)
if cert:
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS)
    context.load_cert_chain(cert, key)
    options.update(ssl_context=context) if implicit else options.update(tls_context=context)
controller = Controller(Handler(), hostname="127.0.0.1", port=port, **options)
controller.start()
print(port, flush=True)
while True:  # until the launcher ends the process
    time.sleep(3600)
