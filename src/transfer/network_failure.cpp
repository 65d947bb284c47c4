/*
 * Turns libcurl results, OpenSSL verify codes, HTTP answers and message text into a NetworkFailure
 * kind, and turns a kind back into a tag or a sentence id. One table, kTags, pairs each kind with
 * the word written between braces at the front of a message and with the language id of its
 * sentence. taggedFailure writes that word, failureOfMessage finds it again, and failureTextId
 * maps the kind to its sentence. certificateFault runs before classifyCurlFailure on a TLS
 * failure, because its result is read only for the three TLS codes.
 */
#include "transfer/network_failure.h"

#include <openssl/x509_vfy.h>

#include <cctype>
#include <cerrno>
#include <string>

namespace arden {

namespace {

// One row per kind that can be tagged; kNone has no row, so the table lookups fall through to
// their defaults for it.
struct Tag {
  NetworkFailure kind;
  std::string_view word;
  const char* textId;
};

constexpr Tag kTags[] = {
    {NetworkFailure::kNoConnection, "no-connection", "STRING_ERROR_NO_CONNECTION"},
    {NetworkFailure::kServerNotFound, "server-not-found", "STRING_ERROR_SERVER_NOT_FOUND"},
    {NetworkFailure::kConnectionRefused, "connection-refused", "STRING_ERROR_CONNECTION_REFUSED"},
    {NetworkFailure::kTimedOut, "timed-out", "STRING_ERROR_TIMED_OUT"},
    {NetworkFailure::kCertificate, "certificate", "STRING_ERROR_CERTIFICATE"},
    {NetworkFailure::kCertificateExpired, "certificate-expired", "STRING_ERROR_CERT_EXPIRED"},
    {NetworkFailure::kCertificateWrongHost, "certificate-host", "STRING_ERROR_CERT_WRONG_HOST"},
    {NetworkFailure::kCertificateUnknownIssuer, "certificate-issuer",
     "STRING_ERROR_CERT_UNKNOWN_ISSUER"},
    {NetworkFailure::kClockWrong, "clock-wrong", "STRING_ERROR_CLOCK_WRONG"},
    {NetworkFailure::kLoginPage, "login-page", "STRING_ERROR_LOGIN_PAGE"},
    {NetworkFailure::kServerError, "server-error", "STRING_ERROR_SERVER"},
};

// Only the text is lower-cased, so word must be written in lower case or it never matches. Each
// start position is compared until the first mismatch. For example, "Cert Has EXPIRED" with
// "expired" matches at position 9. An empty word matches at position 0.
bool containsNoCase(std::string_view text, std::string_view word) {
  if (word.size() > text.size())
    return false;
  for (size_t at = 0; at + word.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < word.size() && std::tolower(static_cast<unsigned char>(text[at + i])) == word[i])
      ++i;
    if (i == word.size())
      return true;
  }
  return false;
}

// Searching only the first prefix.size() characters means a match can start only at 0.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && containsNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

// The error text is read before the switch, so libcurl's host-name complaint wins over any verify
// result. An unlisted nonzero verify result gives kOther without looking at the text.
CertificateFault certificateFault(long verifyResult, std::string_view errorText) {
  // libcurl checks the host name itself and says so in its own words, whatever the verify
  // result holds then.
  if (containsNoCase(errorText, "subject name") || containsNoCase(errorText, "does not match"))
    return CertificateFault::kWrongHost;
  switch (verifyResult) {
    case X509_V_OK:
      break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return CertificateFault::kExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return CertificateFault::kNotYetValid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
      return CertificateFault::kWrongHost;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return CertificateFault::kUnknownIssuer;
    default:
      return CertificateFault::kOther;
  }
  // Reached only with X509_V_OK, where the text is the only hint left; text that matches none of
  // these words gives kNone.
  if (containsNoCase(errorText, "expired"))
    return CertificateFault::kExpired;
  if (containsNoCase(errorText, "not yet valid"))
    return CertificateFault::kNotYetValid;
  if (containsNoCase(errorText, "issuer") || containsNoCase(errorText, "self-signed") ||
      containsNoCase(errorText, "self signed"))
    return CertificateFault::kUnknownIssuer;
  return CertificateFault::kNone;
}

// osErrno refines only CURLE_COULDNT_CONNECT. Any code not listed yields kNone, just as success
// does.
NetworkFailure classifyCurlFailure(CURLcode code, long osErrno, CertificateFault cert) {
  switch (code) {
    case CURLE_OK:
      return NetworkFailure::kNone;
    case CURLE_COULDNT_RESOLVE_HOST:
      return NetworkFailure::kServerNotFound;
    case CURLE_COULDNT_CONNECT:
      if (osErrno == ECONNREFUSED)
        return NetworkFailure::kConnectionRefused;
      if (osErrno == ETIMEDOUT)
        return NetworkFailure::kTimedOut;
      return NetworkFailure::kNoConnection;
    case CURLE_OPERATION_TIMEDOUT:
      return NetworkFailure::kTimedOut;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return NetworkFailure::kNoConnection;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
      // kNotYetValid and kOther both fall to the plain kCertificate kind here.
      switch (cert) {
        case CertificateFault::kExpired:
          return NetworkFailure::kCertificateExpired;
        case CertificateFault::kWrongHost:
          return NetworkFailure::kCertificateWrongHost;
        case CertificateFault::kUnknownIssuer:
          return NetworkFailure::kCertificateUnknownIssuer;
        default:
          return NetworkFailure::kCertificate;
      }
    default:
      return NetworkFailure::kNone;
  }
}

// A matching content type decides at once. Otherwise the start of the body is checked after
// dropping a fixed three-byte prefix and any leading whitespace, so a body of "  <HTML>" counts as
// a page.
bool looksLikeWebPage(std::string_view contentType, std::string_view body) {
  if (startsWithNoCase(contentType, "text/html") ||
      startsWithNoCase(contentType, "application/xhtml"))
    return true;
  if (body.substr(0, 3) == "\xEF\xBB\xBF")
    body.remove_prefix(3);
  while (!body.empty() && std::isspace(static_cast<unsigned char>(body.front())))
    body.remove_prefix(1);
  return startsWithNoCase(body, "<!doctype html") || startsWithNoCase(body, "<html") ||
         startsWithNoCase(body, "<head") || startsWithNoCase(body, "<meta");
}

// Examples: 200 with text/html gives kLoginPage; 511 gives kLoginPage whatever the body; 404 with
// HTML gives kServerError; 301 gives kNone.
NetworkFailure classifyAnswer(long status, std::string_view contentType, std::string_view body) {
  // 511 is the status a login page is meant to come with; most come with 200. The error pages of
  // servers are HTML too, so a page with an error status is the server's failure.
  if (status == 511 || (status >= 200 && status < 300 && looksLikeWebPage(contentType, body)))
    return NetworkFailure::kLoginPage;
  if (status >= 400)
    return NetworkFailure::kServerError;
  return NetworkFailure::kNone;
}

// For example, kTimedOut with "no answer" gives "{timed-out} no answer".
std::string taggedFailure(NetworkFailure kind, std::string_view text) {
  for (const Tag& tag : kTags) {
    if (tag.kind == kind)
      return "{" + std::string(tag.word) + "} " + std::string(text);
  }
  return std::string(text);
}

// Each '{' is tried in turn, and the text up to the next '}' is compared whole with the table
// words. Unknown words such as "{x}" are skipped, and the first known word wins. A '{' with no '}'
// after it ends the search.
NetworkFailure failureOfMessage(std::string_view message) {
  for (size_t open = message.find('{'); open != std::string_view::npos;
       open = message.find('{', open + 1)) {
    const size_t close = message.find('}', open);
    if (close == std::string_view::npos)
      break;
    const std::string_view word = message.substr(open + 1, close - open - 1);
    for (const Tag& tag : kTags) {
      if (tag.word == word)
        return tag.kind;
    }
  }
  return NetworkFailure::kNone;
}

const char* failureTextId(NetworkFailure kind) {
  for (const Tag& tag : kTags) {
    if (tag.kind == kind)
      return tag.textId;
  }
  return "";
}

// The copy supplies the NUL-terminated string curl_getdate needs; its negative result for an
// unreadable date becomes -1.
int64_t httpDateSeconds(std::string_view value) {
  const std::string text(value);
  const time_t seconds = curl_getdate(text.c_str(), nullptr);
  return seconds < 0 ? -1 : static_cast<int64_t>(seconds);
}

}  // namespace arden
