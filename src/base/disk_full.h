#pragma once

// The system errors that mean the file system (or the user's quota on it) has no room left, as
// opposed to a file that cannot be written for another reason.

#include <cerrno>

namespace arden {

inline bool isDiskFullError(int error) {
  return error == ENOSPC || error == EDQUOT;
}

}  // namespace arden
