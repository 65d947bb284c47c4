/*
 * Gives a test its own mkdtemp folder under /tmp, deleted with its whole tree when the object is
 * destroyed; copies are disabled so that only one owner deletes it.
 */
#pragma once

// A fresh folder per test, removed afterwards.

#include <cstdlib>
#include <string>

#include "manifest/file_util.h"

namespace arden::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = "/tmp/arden-test-XXXXXX";
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { deleteTree(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace arden::testing
