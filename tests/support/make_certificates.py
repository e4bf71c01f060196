#!/usr/bin/python3
# Makes the tests' certificates in FOLDER: an authority, a good server
# certificate, an expired one, one for another name, and a self-signed one.
import datetime, ipaddress, sys
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
folder = sys.argv[1]
now = datetime.datetime.now(datetime.timezone.utc)
day = datetime.timedelta(days=1)
def name(text):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, text)])
def save(base, cert, key):
    open(folder + "/" + base + ".crt", "wb").write(cert.public_bytes(serialization.Encoding.PEM))
    open(folder + "/" + base + ".key", "wb").write(key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
def make(subject, issuer, issuer_key, key, start, end, sans, ca=False):
    b = (x509.CertificateBuilder().subject_name(name(subject)).issuer_name(name(issuer))
         .public_key(key.public_key()).serial_number(x509.random_serial_number())
         .not_valid_before(start).not_valid_after(end)
         .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if sans:
        b = b.add_extension(x509.SubjectAlternativeName(sans), critical=False)
    return b.sign(issuer_key, hashes.SHA256())
ca_key = ec.generate_private_key(ec.SECP256R1())
ca = make("Ridola Test Authority", "Ridola Test Authority", ca_key, ca_key, now - day, now + 30 * day, None, ca=True)
save("authority", ca, ca_key)
local = [x509.IPAddress(ipaddress.ip_address("127.0.0.1")), x509.DNSName("localhost")]
for base, start, end, sans in (("good", now - day, now + 30 * day, local),
                               ("expired", now - 30 * day, now - day, local),
                               ("othername", now - day, now + 30 * day, [x509.DNSName("other.example")])):
    key = ec.generate_private_key(ec.SECP256R1())
    save(base, make("server", "Ridola Test Authority", ca_key, key, start, end, sans), key)
key = ec.generate_private_key(ec.SECP256R1())
save("selfsigned", make("selfsigned", "selfsigned", key, key, now - day, now + 30 * day, local), key)
print("ok", flush=True)
