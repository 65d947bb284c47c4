/*
 * Opens http and https links in the user's browser by starting an opener program directly with the
 * link as its single argument. isOpenableLink checks the scheme, host and characters; openLink
 * then starts the opener and leaves a detached thread to reap it.
 */
#include "platform/open_link.h"

#include <cctype>
#include <thread>

#include "platform/process.h"

namespace arden {

bool isOpenableLink(const std::string& url) {
  std::string lower;
  for (char c : url.substr(0, 8))
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t hostStart;
  if (lower.rfind("https://", 0) == 0)
    hostStart = 8;
  else if (lower.rfind("http://", 0) == 0)
    hostStart = 7;
  else
    return false;
  if (url.size() <= hostStart || url[hostStart] == '/')
    return false;
  // Bytes up to 0x20 cover control characters and the space; 0x7f is DEL. Either would let one
  // address read as something else to the opener.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f)
      return false;
  return true;
}

bool openLink(const std::string& url, const std::string& opener) {
  if (!isOpenableLink(url))
    return false;
  ProcessOptions options;
  // A path containing "/" is run as given; a bare name is searched in PATH.
  options.searchPath = opener.find('/') == std::string::npos;
  pid_t pid = 0;
  if (!startProcess(opener, {url}, options, &pid, nullptr))
    return false;
  // Nobody waits for the opener's answer, but its exit must be collected.
  std::thread([pid] { waitProcess(pid); }).detach();
  return true;
}

}  // namespace arden
