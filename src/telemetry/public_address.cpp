/*
 * Extracts an IPv4 address from an IP-echo reply, and resolves the local host name to its first
 * IPv4 address through the POSIX resolver.
 */
#include "telemetry/public_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace arden {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

std::string parseEchoAnswer(std::string_view body) {
  constexpr size_t kLongestAddress = 15;  // "255.255.255.255"
  std::string text;
  for (const char c : body) {
    if (isBlank(c)) {
      continue;
    }
    // Rejects the body as soon as a 16th significant character or any character other than a digit
    // or dot appears, so long bodies are never copied whole.
    if (text.size() == kLongestAddress || !((c >= '0' && c <= '9') || c == '.')) {
      return {};
    }
    text.push_back(c);
  }
  in_addr parsed{};
  if (text.empty() || inet_pton(AF_INET, text.c_str(), &parsed) != 1) {
    return {};
  }
  return text;
}

std::string localIpv4Address() {
  char host[256] = {};
  // Passing one byte less than the buffer keeps a terminator in place even if the name is cut
  // short.
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') {
    return {};
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) {
    return {};
  }
  std::string address;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addr == nullptr) {
      continue;
    }
    sockaddr_in in{};
    // Copying into a local sockaddr_in avoids reading the address through the generic sockaddr
    // pointer.
    std::memcpy(&in, a->ai_addr, sizeof in);
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &in.sin_addr, text, sizeof text) != nullptr) {
      address = text;
      break;
    }
  }
  // The list is freed on every path after getaddrinfo succeeds.
  freeaddrinfo(list);
  return address;
}

}  // namespace arden
