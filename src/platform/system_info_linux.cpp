#include "platform/system_info.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace arden {

namespace {

// Whitespace is judged through unsigned char, so bytes above 127 do not reach isspace as negative
// values.
std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
    s.pop_back();
  size_t start = 0;
  while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start])))
    ++start;
  return s.substr(start);
}

// "key<sep>value" lines; the value of the first line whose key matches.
std::string lineValue(const std::string& path, const std::string& key, char separator) {
  // A missing or unreadable file reads as having no lines, giving an empty value.
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t sep = line.find(separator);
    if (sep == std::string::npos)
      continue;
    // Both sides of the separator are trimmed. This makes "model name\t: X" match the key "model
    // name" and return "X".
    if (trim(line.substr(0, sep)) == key)
      return trim(line.substr(sep + 1));
  }
  return {};
}

}  // namespace

void utcDateTime(std::string& date, std::string& time) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // gmtime_r fills the caller's struct, unlike gmtime's shared buffer, so concurrent calls do not
  // interfere.
  gmtime_r(&now, &tm);
  char d[32], t[32];
  std::snprintf(d, sizeof d, "%4d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  std::snprintf(t, sizeof t, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  date = d;
  time = t;
}

std::string kernelVersion() {
  utsname u;
  if (uname(&u) != 0)
    return {};
  int parts[3] = {0, 0, 0};
  const char* p = u.release;
  // Reads up to three numbers joined by dots and stops at the first other character.
  // "6.1.0-13-amd64" gives 6.1.0, and "5.15-rc1" gives 5.15.0 with missing parts left at zero.
  for (int i = 0; i < 3; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(*p)))
      break;
    // strtol moves p past the digits it consumed, so the next check sees the separator.
    parts[i] = static_cast<int>(std::strtol(p, const_cast<char**>(&p), 10));
    if (*p != '.')
      break;
    ++p;
  }
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

std::string osPrettyName(const std::string& osReleasePath) {
  std::string value = lineValue(osReleasePath, "PRETTY_NAME", '=');
  // The quotes are removed only when both ends carry the same quote character; PRETTY_NAME="Foo"
  // becomes Foo.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return value;
}

std::string cpuModelName(const std::string& cpuinfoPath) {
  return lineValue(cpuinfoPath, "model name", ':');
}

std::string machineGuidText(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  // A missing file leaves line empty, and callers read that as no machine id.
  std::getline(in, line);
  return trim(line);
}

std::string machineAppId(std::string_view appKey, const std::string& path) {
  const std::string id = machineGuidText(path);
  if (id.empty())
    return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A failed HMAC or a digest shorter than 16 bytes gives an empty id rather than a partial one.
  if (!HMAC(EVP_sha256(), appKey.data(), static_cast<int>(appKey.size()),
            reinterpret_cast<const unsigned char*>(id.data()), id.size(), digest, &length) ||
      length < 16)
    return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Each of the first 16 digest bytes becomes two hex digits, high nibble first; a byte 0x3c
  // becomes "3c".
  for (unsigned int i = 0; i < 16; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string hostName() {
  char buffer[1024] = {};
  // One byte is held back so the zero-filled buffer stays terminated even if a long name fills the
  // rest.
  if (gethostname(buffer, sizeof buffer - 1) != 0)
    return {};
  return buffer;
}

std::vector<std::vector<uint8_t>> adapterAddresses() {
  std::vector<std::vector<uint8_t>> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0)
    return out;
  // getifaddrs lists AF_PACKET entries in interface index order.
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // Only link-layer entries carry hardware addresses; IP entries of the same interfaces are
    // skipped.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK))
      continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    // sll_addr holds 8 bytes, so a longer reported length is skipped rather than read past the
    // field. Zero-length addresses are skipped as well.
    if (ll->sll_halen == 0 || ll->sll_halen > 8)
      continue;
    out.emplace_back(ll->sll_addr, ll->sll_addr + ll->sll_halen);
  }
  freeifaddrs(list);
  return out;
}

bool cpuidLeaf0(std::array<uint32_t, 4>& regs) {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(0, &a, &b, &c, &d))
    return false;
  regs = {a, b, c, d};
  return true;
#else
  regs = {0, 0, 0, 0};
  return false;
#endif
}

std::string userLocaleName() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    // A variable that is set but empty counts as unset, and the next one is tried.
    if (v && *v)
      return v;
  }
  return {};
}

int localeIdFromName(std::string_view name) {
  // "ll_TT.codeset@modifier" -> "ll_TT"
  const size_t end = name.find_first_of(".@");
  // With no "." or "@", end is npos and the whole name is kept. "-" becomes "_" so "en-US" looks
  // up like "en_US".
  std::string base(name.substr(0, end));
  for (char& c : base)
    if (c == '-')
      c = '_';
  static const std::map<std::string, int> kIds = {
      {"zh_CN", 2052},  {"zh_SG", 4100},  {"zh_TW", 1028},  {"zh_HK", 3076},  {"zh_MO", 5124},
      {"ja_JP", 1041},  {"ko_KR", 1042},  {"vi_VN", 1066},  {"fr_FR", 1036},  {"fr_BE", 2060},
      {"fr_CA", 3084},  {"fr_CH", 4108},  {"id_ID", 1057},  {"it_IT", 1040},  {"it_CH", 2064},
      {"es_ES", 3082},  {"es_MX", 2058},  {"es_GT", 4106},  {"es_CR", 5130},  {"es_PA", 6154},
      {"es_DO", 7178},  {"es_VE", 8202},  {"es_CO", 9226},  {"es_PE", 10250}, {"es_AR", 11274},
      {"es_EC", 12298}, {"es_CL", 13322}, {"es_UY", 14346}, {"es_PY", 15370}, {"es_BO", 16394},
      {"es_SV", 17418}, {"es_HN", 18442}, {"es_NI", 19466}, {"es_PR", 20490}, {"tr_TR", 1055},
      {"th_TH", 1054},  {"pt_BR", 1046},  {"pt_PT", 2070},  {"ar_SA", 1025},  {"ar_IQ", 2049},
      {"ar_EG", 3073},  {"ar_LY", 4097},  {"ar_DZ", 5121},  {"ar_MA", 6145},  {"ar_SY", 10241},
      {"ar_JO", 11265}, {"ar_LB", 12289}, {"ar_KW", 13313}, {"ar_AE", 14337}, {"ar_BH", 15361},
      {"ru_RU", 1049},  {"de_DE", 1031},  {"de_CH", 2055},  {"de_AT", 3079},  {"de_LU", 4103},
      {"de_LI", 5127},  {"pl_PL", 1045},  {"ms_MY", 1086},  {"ms_BN", 2110},  {"en_US", 1033},
      {"en_GB", 2057},  {"en_AU", 3081},  {"en_CA", 4105},
  };
  // A language without a territory takes its primary locale.
  static const std::map<std::string, int> kLanguageOnly = {
      {"zh", 2052}, {"ja", 1041}, {"ko", 1042}, {"vi", 1066}, {"fr", 1036}, {"id", 1057},
      {"it", 1040}, {"es", 3082}, {"tr", 1055}, {"th", 1054}, {"pt", 2070}, {"ar", 1025},
      {"ru", 1049}, {"de", 1031}, {"pl", 1045}, {"ms", 1086}, {"en", 1033},
  };
  if (auto it = kIds.find(base); it != kIds.end())
    return it->second;
  // Without a territory match the language alone decides: "fr_LU.UTF-8" is not in kIds, so its
  // "fr" gives 1036. A language in neither table gives 0.
  const std::string language = base.substr(0, base.find('_'));
  if (auto it = kLanguageOnly.find(language); it != kLanguageOnly.end())
    return it->second;
  return 0;
}

std::string localeCountry(std::string_view name) {
  const size_t underscore = name.find('_');
  if (underscore == std::string_view::npos)
    return {};
  std::string_view rest = name.substr(underscore + 1);
  // Codeset and modifier are cut off, so "de_DE@euro" gives "DE". The territory must then be
  // exactly two letters, returned in the case given.
  rest = rest.substr(0, rest.find_first_of(".@"));
  if (rest.size() != 2 || !std::isalpha(static_cast<unsigned char>(rest[0])) ||
      !std::isalpha(static_cast<unsigned char>(rest[1])))
    return {};
  return std::string(rest);
}

}  // namespace arden
