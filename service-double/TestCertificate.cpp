/*
 * Builds a self-signed P-256 certificate in memory with libcrypto and returns it and its key as
 * PEM text, which writeTo() puts into two files. make() fills in an X509 object step by step and
 * signs it last. Each libcrypto result goes through require(), which turns a failure into an
 * exception, while the owning pointers free whatever was made up to then.
 */
#include "service-double/TestCertificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

#include "base/files/AtomicFile.h"

namespace norvale::servicedouble {

namespace {

// The free function is a template argument, so the deleter holds no state and one template serves
// every libcrypto type used here.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* value) const { Free(value); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertificatePtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using BIOPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// The step completes the message, as in "test certificate: making the key failed".
void require(bool ok, const char* step) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + step + " failed");
}

// The certificate is passed as both issuer and subject because it signs itself. The "hash" key
// identifier is computed from the subject's public key, so that key must be set before this is
// called. X509_add_ext() stores a copy, which is why the extension is still freed here.
void addExtension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  require(extension != nullptr, "making an extension");
  require(X509_add_ext(certificate, extension.get(), -1) == 1, "adding an extension");
}

// The data pointer refers to the BIO's own buffer, so the text is copied out while the BIO is
// alive.
std::string drained(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TestCertificate TestCertificate::make() {
  KeyPtr key(EVP_EC_gen("P-256"));
  require(key != nullptr, "making the key");
  CertificatePtr certificate(X509_new());
  require(certificate != nullptr, "making the certificate");
  X509* x = certificate.get();
  require(X509_set_version(x, X509_VERSION_3) == 1, "setting the version");
  // A random serial: a client may remember one it saw before.
  unsigned char serial[16];
  require(RAND_bytes(serial, sizeof serial) == 1, "drawing the serial");
  // Clears the top bit, for example 0xff becomes 0x7f, so the DER integer needs no extra zero byte
  // to stay positive and fits in 16 bytes.
  serial[0] &= 0x7f;
  std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> number(
      BN_bin2bn(serial, sizeof serial, nullptr));
  require(number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(x)) != nullptr,
          "setting the serial");
  // Offsets are in seconds from now. Starting in the past means a client whose clock is slightly
  // behind does not find the certificate not yet valid.
  require(X509_gmtime_adj(X509_getm_notBefore(x), -3600) != nullptr, "setting the start");
  require(X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600) != nullptr, "setting the end");
  // This points into the certificate, so the entry added next changes the subject directly. The
  // issuer is then set from the finished name, as the two must match in a self-signed certificate.
  X509_NAME* name = X509_get_subject_name(x);
  require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                                     0) == 1,
          "naming the subject");
  require(X509_set_issuer_name(x, name) == 1, "naming the issuer");
  require(X509_set_pubkey(x, key.get()) == 1, "setting the public key");
  addExtension(x, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(x, NID_key_usage, "critical,digitalSignature,keyCertSign");
  addExtension(x, NID_ext_key_usage, "serverAuth");
  addExtension(x, NID_subject_key_identifier, "hash");
  // Clients match the host they connect to against these names, so both the address and
  // "localhost" work.
  addExtension(x, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  // Signing covers all fields set above, so nothing may change afterwards. Success is the
  // signature's size, not 1.
  require(X509_sign(x, key.get(), EVP_sha256()) > 0, "signing");

  TestCertificate result;
  BIOPtr certificateText(BIO_new(BIO_s_mem()));
  require(certificateText && PEM_write_bio_X509(certificateText.get(), x) == 1,
          "writing the certificate");
  result.certificatePEM = drained(certificateText.get());
  BIOPtr keyText(BIO_new(BIO_s_mem()));
  // Without a cipher the key is written unencrypted, so it can be loaded without a passphrase.
  require(keyText && PEM_write_bio_PrivateKey(keyText.get(), key.get(), nullptr, nullptr, 0,
                                              nullptr, nullptr) == 1,
          "writing the key");
  result.keyPEM = drained(keyText.get());
  return result;
}

TLSFiles TestCertificate::writeTo(const std::filesystem::path& folder) const {
  TLSFiles files{folder / "certificate.pem", folder / "key.pem"};
  files::writeFileAtomically(files.certificate, certificatePEM);
  files::writeFileAtomically(files.key, keyPEM);
  return files;
}

}  // namespace norvale::servicedouble
