#pragma once

// A throw-away certificate authority and a server certificate for 127.0.0.1 and localhost, made
// with the openssl command-line tool in a given folder. Clients trust caPath(); servers use
// certPath() and keyPath().

#include <string>

namespace arden::test {

class TestCa {
 public:
  // Creates ca.pem, server.pem and server.key in folder. ok() tells whether that worked; error()
  // then holds what failed.
  explicit TestCa(const std::string& folder);

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  const std::string& caPath() const { return caPath_; }
  const std::string& certPath() const { return certPath_; }
  const std::string& keyPath() const { return keyPath_; }

 private:
  bool ok_ = false;
  std::string error_;
  std::string caPath_, certPath_, keyPath_;
};

}  // namespace arden::test
