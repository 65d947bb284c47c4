#pragma once

// The launcher's public IPv4 address: the answer of an IP-echo service, or the local host's own
// address when the service cannot tell. Any thread; localIpv4Address blocks on name resolution.

#include <string>
#include <string_view>

namespace arden {

// The echo service's body with all white space removed, when that is a dotted-quad IPv4 address;
// otherwise empty. The body is outside input: anything else (an error page, a proxy's banner,
// binary junk) is refused rather than sent on as an address.
std::string parseEchoAnswer(std::string_view body);

// The first IPv4 address the local host name resolves to, as text; empty when there is none.
std::string localIpv4Address();

}  // namespace arden
