/*
 * Generates P-256 keys and X.509 certificates with OpenSSL and hands them out as PEM strings. One
 * builder, makeCertificate, makes every certificate; the caller's choice of issuer and signing key
 * makes it a self-signed CA, a leaf signed by a CA, or a self-signed leaf. trusted() builds one CA
 * for the process on first use, writes it to a bundle file and points SSL_CERT_FILE at it.
 * makeServerTlsContext parses a certificate's PEM strings back and installs them in a new server
 * context.
 */
#include "support/TestTls.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace mqtest {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Takes the earliest entry of the thread's OpenSSL error queue and adds its text to the thrown
// message, so callers never continue past a failure.
[[noreturn]] void fail(const std::string& what) {
  char buf[256];
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  throw std::runtime_error("TestTls: " + what + ": " + buf);
}

KeyPtr makeKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) fail("key generation");
  return KeyPtr(key, EVP_PKEY_free);
}

// BIO_get_mem_data points into the BIO's own buffer, so the text is copied into the string before
// BIO_free releases it.
std::string keyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(len));
  BIO_free(bio);
  return pem;
}

std::string certPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(len));
  BIO_free(bio);
  return pem;
}

// The context names both issuer and subject so that "hash" (subject key id) and "keyid" (authority
// key id) can be computed. X509_add_ext stores its own copy, so the local extension is freed.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) fail("extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// The result chooses "IP:" or "DNS:" for a subjectAltName entry; 16 bytes holds an IPv6 address.
bool isIpLiteral(const std::string& name) {
  unsigned char buf[16];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

// Function-local statics are shared by all threads and the lock keeps each value distinct; the
// first call returns 1001.
long nextSerial() {
  static std::mutex mutex;
  static long serial = 1000;
  std::lock_guard<std::mutex> lock(mutex);
  return ++serial;
}

// A certificate for `key` with `subjectName`, signed by `signingKey` as
// `issuer` (itself when issuer is null).
CertPtr makeCertificate(EVP_PKEY* key, const std::string& subjectName, X509* issuer, EVP_PKEY* signingKey,
                        long validFrom, long validFor, bool isCa, const std::vector<std::string>& hostNames) {
  CertPtr cert(X509_new(), X509_free);
  // Version value 2 means X.509 v3, the version that carries extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), nextSerial());
  // Offsets count from now in seconds: with the defaults -3600 and 30 days, notBefore is an hour
  // ago and notAfter is 30 days less an hour from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), validFrom);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), validFrom + validFor);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Marquell Tests"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(subjectName.c_str()),
                             -1, -1, 0);
  // With no issuer the certificate is its own issuer, and its extensions are built against itself.
  X509* issuerCert = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert));
  if (isCa) {
    addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash");
  } else {
    addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), issuerCert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert.get(), issuerCert, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash");
    // Only a separately issued certificate gets an authority key id, taken from the issuer's
    // subject key id.
    if (issuer) addExtension(cert.get(), issuerCert, NID_authority_key_identifier, "keyid");
    std::string san;
    for (const auto& host : hostNames) {
      if (!san.empty()) san += ",";
      san += (isIpLiteral(host) ? "IP:" : "DNS:") + host;
    }
    if (!san.empty()) addExtension(cert.get(), issuerCert, NID_subject_alt_name, san);
  }
  // Signed with the issuer's key, or with its own key when self-signed; X509_sign returns 0 on
  // failure.
  if (X509_sign(cert.get(), signingKey, EVP_sha256()) == 0) fail("signing");
  return cert;
}

}  // namespace

// Defined here, where KeyPtr and CertPtr exist; the header only declares it.
struct TestCertificateAuthority::Keys {
  KeyPtr key{nullptr, EVP_PKEY_free};
  CertPtr cert{nullptr, X509_free};
};

TestCertificateAuthority::TestCertificateAuthority(const std::string& commonName) : keys_(new Keys) {
  keys_->key = makeKey();
  // A self-signed CA, valid from an hour ago for 3650 days, with no host names.
  keys_->cert = makeCertificate(keys_->key.get(), commonName, nullptr, keys_->key.get(), -3600, 3650L * 24 * 3600,
                                true, {});
  certificatePem_ = certPem(keys_->cert.get());
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

TestCertificate TestCertificateAuthority::issue(const CertificateOptions& options) const {
  KeyPtr key = makeKey();
  // The common name is the first host name, or "unnamed" when the list is empty; that case has no
  // subjectAltName either.
  std::string cn = options.hostNames.empty() ? "unnamed" : options.hostNames.front();
  CertPtr cert = makeCertificate(key.get(), cn, keys_->cert.get(), keys_->key.get(), options.validFromSeconds,
                                 options.validForSeconds, false, options.hostNames);
  return {certPem(cert.get()), keyPem(key.get())};
}

TestCertificate TestCertificateAuthority::issueNamedInCommonNameOnly(const std::string& commonName) const {
  KeyPtr key = makeKey();
  // Only the default validity window is taken; the host names stay empty so the name lives in the
  // subject alone.
  const CertificateOptions defaults;
  CertPtr cert = makeCertificate(key.get(), commonName, keys_->cert.get(), keys_->key.get(), defaults.validFromSeconds,
                                 defaults.validForSeconds, false, {});
  return {certPem(cert.get()), keyPem(key.get())};
}

TestCertificate makeSelfSignedCertificate(const CertificateOptions& options) {
  KeyPtr key = makeKey();
  std::string cn = options.hostNames.empty() ? "unnamed" : options.hostNames.front();
  // The new key signs its own certificate, which stays a leaf (not a CA), so no trust bundle
  // covers it.
  CertPtr cert = makeCertificate(key.get(), cn, nullptr, key.get(), options.validFromSeconds,
                                 options.validForSeconds, false, options.hostNames);
  return {certPem(cert.get()), keyPem(key.get())};
}

std::string writePemFile(const std::string& path, const std::string& contents) {
  // trunc replaces any earlier contents; the stream check afterwards catches a failure to open as
  // well as to write.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out) throw std::runtime_error("TestTls: cannot write " + path);
  return path;
}

namespace {
struct TrustedCa {
  TestCertificateAuthority ca;
  std::string bundlePath;
  TrustedCa() {
    const char* tmp = std::getenv("TMPDIR");
    // The process id keeps bundles of test processes running side by side apart; an unset or empty
    // TMPDIR falls back to /tmp.
    bundlePath = std::string(tmp && *tmp ? tmp : "/tmp") + "/mq-test-ca-" + std::to_string(getpid()) + ".pem";
    writePemFile(bundlePath, ca.certificatePem());
    // Overwrites any earlier SSL_CERT_FILE. It has to be set before a client loads the default
    // verify paths.
    setenv("SSL_CERT_FILE", bundlePath.c_str(), 1);
  }
  // Runs at process exit, when the static instance is destroyed, and removes the bundle file.
  ~TrustedCa() { unlink(bundlePath.c_str()); }
};
TrustedCa& trusted() {
  // Built on the first call only; C++11 makes this initialisation thread-safe.
  static TrustedCa instance;
  return instance;
}
}  // namespace

const TestCertificateAuthority& trustedTestCa() { return trusted().ca; }
const std::string& trustedTestCaBundlePath() { return trusted().bundlePath; }

std::shared_ptr<SSL_CTX> makeServerTlsContext(const TestCertificate& certificate, const TlsServerOptions& options) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) fail("SSL_CTX_new");
  std::shared_ptr<SSL_CTX> holder(ctx, SSL_CTX_free);
  // Either bound, even a minimum alone, lowers the security level for the whole context.
  if (options.minVersion || options.maxVersion) {
    // Old protocol versions need the lowest security level in OpenSSL 3.
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
  }
  if (options.minVersion) SSL_CTX_set_min_proto_version(ctx, options.minVersion);
  if (options.maxVersion) SSL_CTX_set_max_proto_version(ctx, options.maxVersion);

  BIO* certBio = BIO_new_mem_buf(certificate.certificatePem.data(), static_cast<int>(certificate.certificatePem.size()));
  X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
  BIO_free(certBio);
  BIO* keyBio = BIO_new_mem_buf(certificate.privateKeyPem.data(), static_cast<int>(certificate.privateKeyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
  BIO_free(keyBio);
  if (!cert || !key) fail("reading PEM");
  // SSL_CTX_use_certificate and SSL_CTX_use_PrivateKey take their own references, so the local
  // cert and key are freed on both outcomes; holder frees the context if fail throws.
  bool ok = SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) fail("installing certificate");
  return holder;
}

}  // namespace mqtest
