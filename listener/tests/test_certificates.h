// A throwaway certificate authority and a server certificate it signs, made in memory for tests of
// the TLS connection (PEM texts).
#pragma once

#include <string>

namespace tolvenmarch::test {

struct TestCertificates {
  std::string authority_pem;  // the authority's certificate, to trust
  std::string server_pem;     // the server's certificate, signed by the authority
  std::string server_key_pem;
};

// `server_name` is an IP address or a DNS name; it becomes the certificate's subject alternative name.
TestCertificates make_test_certificates(const std::string& server_name);

}  // namespace tolvenmarch::test
