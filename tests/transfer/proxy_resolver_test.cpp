// How proxy addresses from GLib and request addresses are read.

#include <gtest/gtest.h>

#include "transfer/proxy_resolver.h"

namespace arden {
namespace {

TEST(ProxyResolverTest, GlibProxyUrisBecomeLibcurlProxies) {
  struct Case {
    const char* glib;
    const char* curl;
  };
  const Case cases[] = {
      {"direct://", ""},
      {"", ""},
      {"no scheme", ""},
      {"http://proxy.example:3128", "http://proxy.example:3128"},
      {"HTTP://user:secret@proxy.example:3128", "http://user:secret@proxy.example:3128"},
      // GLib hands host names to a SOCKS5 proxy to resolve, as socks5h does.
      {"socks5://127.0.0.1:1080", "socks5h://127.0.0.1:1080"},
      {"socks://127.0.0.1:1080", "socks5h://127.0.0.1:1080"},
      {"socks4a://127.0.0.1:1080", "socks4a://127.0.0.1:1080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.glib);
    EXPECT_EQ(c.curl, curlProxyUri(c.glib));
  }
}

TEST(ProxyResolverTest, OriginsNameSchemeHostAndPort) {
  struct Case {
    const char* url;
    const char* origin;
  };
  const Case cases[] = {
      {"https://Mirror.example/a/b.bin?t=1", "https://mirror.example:443"},
      {"http://mirror.example", "http://mirror.example:80"},
      {"https://user:pw@mirror.example:8443/x", "https://mirror.example:8443"},
      {"https://[::1]/x", "https://[::1]:443"},
      {"https://[::1]:9000/x", "https://[::1]:9000"},
      {"not a url", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(c.origin, originOf(c.url));
  }
}

TEST(ProxyResolverTest, TheConfiguredProxyWinsAndDirectMeansNone) {
  ProxyResolver resolver;
  resolver.configure("socks5h://127.0.0.1:1080");
  EXPECT_EQ(std::optional<std::string>("socks5h://127.0.0.1:1080"),
            resolver.proxyFor("https://mirror.example/f"));
  resolver.configure(kDirectProxy);
  EXPECT_EQ(std::optional<std::string>(""), resolver.proxyFor("https://mirror.example/f"));
}

}  // namespace
}  // namespace arden
