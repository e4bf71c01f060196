#pragma once
// What the TLS tests of every client share: the test certificates, made
// once for a whole suite (making them takes a while), and the faults in
// them that a client must refuse, each with the reason its refusal names.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/test_certificates.h"

namespace ridola::test {

class TlsTestSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certificates = new TestCertificates(); }
  static void TearDownTestSuite() {
    delete certificates;
    certificates = nullptr;
  }
  inline static TestCertificates* certificates = nullptr;
};

struct CertificateCheck {
  const char* name;
  CertificateFiles served;
  bool pin;             // the client pins the served certificate's fingerprint
  const char* refusal;  // empty: accepted
};

// The faulty certificates, and the self-signed one that a pin makes good.
inline std::vector<CertificateCheck> CertificateChecks(const TestCertificates& c) {
  return {
      {"self-signed", c.SelfSigned(), false, "it is self-signed and not trusted"},
      {"self-signed, pinned", c.SelfSigned(), true, ""},
      {"wrong name", c.OtherName(), false, "it is made out to another name than 127.0.0.1"},
      {"expired", c.Expired(), false, "it has expired"},
  };
}

}  // namespace ridola::test
