#pragma once
// Test-time TLS material made with OpenSSL: a certificate authority, server
// certificates for chosen host names and validity windows, self-signed ones,
// PEM files, and server-side TLS contexts.
//
// Production code trusts OpenSSL's default verify paths. Tests make the host
// trust their CA by pointing SSL_CERT_FILE at a bundle that holds it
// (trustedTestCa() does this once per process, before any handshake), so no
// check is ever weakened.
#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <vector>

namespace mqtest {

struct CertificateOptions {
  // DNS names or IP literals; each becomes a subjectAltName entry, the first
  // one also the common name.
  std::vector<std::string> hostNames{"localhost", "127.0.0.1"};
  // Validity window relative to now, in seconds.
  long validFromSeconds = -3600;
  long validForSeconds = 30L * 24 * 3600;
};

// A certificate with its private key, both PEM.
struct TestCertificate {
  std::string certificatePem;
  std::string privateKeyPem;
};

class TestCertificateAuthority {
 public:
  explicit TestCertificateAuthority(const std::string& commonName = "Marquell Test CA");
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  // A server certificate signed by this authority.
  TestCertificate issue(const CertificateOptions& options = {}) const;
  // A server certificate naming `commonName` in its subject only, with no
  // subjectAltName, as old certificates did.
  TestCertificate issueNamedInCommonNameOnly(const std::string& commonName) const;
  const std::string& certificatePem() const { return certificatePem_; }

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string certificatePem_;
};

// A self-signed server certificate that no bundle trusts.
TestCertificate makeSelfSignedCertificate(const CertificateOptions& options = {});

// Writes `contents` to `path` (replacing it); answers `path`.
std::string writePemFile(const std::string& path, const std::string& contents);

// The process-wide test CA. The first call makes it, writes a bundle file
// holding it and points SSL_CERT_FILE at that file, so every TLS client of the
// process (OpenSSL's default verify paths, libcurl) trusts it.
const TestCertificateAuthority& trustedTestCa();
// The bundle file trustedTestCa() wrote.
const std::string& trustedTestCaBundlePath();

struct TlsServerOptions {
  // 0: OpenSSL's defaults. TLS1_1_VERSION as maximum makes a server that an
  // up-to-date client must refuse.
  int minVersion = 0;
  int maxVersion = 0;
};

// A server-side TLS context presenting `certificate`.
std::shared_ptr<SSL_CTX> makeServerTlsContext(const TestCertificate& certificate,
                                              const TlsServerOptions& options = {});

}  // namespace mqtest
