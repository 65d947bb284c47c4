/*
 * Builds a CA and a server certificate by running three openssl commands in order: a self-signed
 * CA, a server key with a signing request, then the CA signing that request with an extension
 * file. The first failing step leaves ok_ false with error_ naming it; ok_ is set only when all
 * three succeed.
 */
#include "support/test_ca.h"

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace arden::test {

TestCa::TestCa(const std::string& folder)
    : caPath_(folder + "/ca.pem"),
      certPath_(folder + "/server.pem"),
      keyPath_(folder + "/server.key") {
  const std::string caKey = folder + "/ca.key";
  const std::string csr = folder + "/server.csr";
  const std::string ext = folder + "/server.ext";
  const std::string log = folder + "/openssl.log";
  if (!writeFile(ext,
                 "basicConstraints=CA:FALSE\n"
                 "keyUsage=digitalSignature,keyEncipherment\n"
                 "extendedKeyUsage=serverAuth\n"
                 "subjectAltName=IP:127.0.0.1,DNS:localhost\n")) {
    error_ = "cannot write " + ext;
    return;
  }
  // -nodes leaves the keys unencrypted so servers read them without a passphrase; the third step
  // needs the CA key and the request from the first two.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-days", "3", "-subj", "/CN=Arden Test CA", "-keyout", caKey, "-out", caPath_},
      {"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", keyPath_, "-out", csr},
      {"openssl", "x509", "-req", "-in", csr, "-CA", caPath_, "-CAkey", caKey, "-CAcreateserial",
       "-days", "3", "-extfile", ext, "-out", certPath_},
  };
  for (const auto& argv : steps) {
    // Each run truncates the log, so error_ holds only the failing step's output.
    int rc = runCommand(argv, 20000, log);
    if (rc != 0) {
      error_ = "openssl " + argv[1] + " failed (" + std::to_string(rc) + "): " + readFile(log);
      return;
    }
  }
  ok_ = true;
}

}  // namespace arden::test
