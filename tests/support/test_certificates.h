#pragma once
// Certificates the TLS tests make at run time, in a temporary folder removed
// by the destructor: a test authority and, for 127.0.0.1, a good server
// certificate, an expired one, one made out to another name, and a
// self-signed one. Each as PEM certificate + key files.
#include <string>

namespace ridola::test {

struct CertificateFiles {
  std::string certificate;  // PEM
  std::string key;          // PEM
  std::string fingerprint;  // SHA-256, "AB:CD:..." (as the openssl tool prints it)
};

class TestCertificates {
 public:
  TestCertificates();
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  // The authority's certificate, to be trusted by the client under test.
  const std::string& Authority() const { return authority_; }
  CertificateFiles Good() const { return Files("good"); }
  CertificateFiles Expired() const { return Files("expired"); }
  CertificateFiles OtherName() const { return Files("othername"); }
  CertificateFiles SelfSigned() const { return Files("selfsigned"); }

 private:
  CertificateFiles Files(const std::string& name) const;
  std::string folder_;
  std::string authority_;
};

}  // namespace ridola::test
