#pragma once

// Why a request failed, in terms a player can act on. The engine reads the kind from libcurl's
// result, the socket's errno, the certificate check and the answer itself, and puts it at the
// front of its message as "{tag} "; the workflow reads it back to choose the sentence it shows,
// while the whole message stays in the log and behind the dialog's details line.

#include <cstdint>
#include <string>
#include <string_view>

#include <curl/curl.h>

namespace arden {

enum class NetworkFailure {
  kNone,
  kNoConnection,       // the computer has no route to any network
  kServerNotFound,     // the server's name does not resolve
  kConnectionRefused,  // the server's machine answered but nothing listens
  kTimedOut,           // no answer in time
  kCertificate,        // the certificate was refused for another reason
  kCertificateExpired,
  kCertificateWrongHost,
  kCertificateUnknownIssuer,
  kClockWrong,   // the certificate's dates fail only because this computer's clock is off
  kLoginPage,    // a web page answered where a document was expected
  kServerError,  // the server answered with an error status
};

// What the certificate check reported, as far as it matters to the player.
enum class CertificateFault { kNone, kExpired, kNotYetValid, kWrongHost, kUnknownIssuer, kOther };

// The kind of a transfer libcurl ended with code. osErrno is CURLINFO_OS_ERRNO, cert what the
// certificate check reported (see certificateFault). CURLE_OK yields kNone.
NetworkFailure classifyCurlFailure(CURLcode code, long osErrno, CertificateFault cert);

// The certificate fault of a TLS failure: OpenSSL's verify result and libcurl's error text (the
// host name check is libcurl's own and leaves the verify result at 0).
CertificateFault certificateFault(long verifyResult, std::string_view errorText);

// The kind of an HTTP answer that was not the document: a web page is a network login page
// standing in for the server, an error status the server's own failure.
NetworkFailure classifyAnswer(long status, std::string_view contentType, std::string_view body);

// True when a body is an HTML page rather than the JSON or text document asked for.
bool looksLikeWebPage(std::string_view contentType, std::string_view body);

// "{tag} text"; text alone for kNone.
std::string taggedFailure(NetworkFailure kind, std::string_view text);
// The kind tagged anywhere in a message; kNone when it carries no tag.
NetworkFailure failureOfMessage(std::string_view message);

// The language id of the sentence that tells the player about a failure; "" for kNone.
const char* failureTextId(NetworkFailure kind);

// A clock this far from the server's is wrong rather than the certificate.
inline constexpr int64_t kClockToleranceSeconds = 3600;
// The server's "Date" header as seconds since the epoch, or -1 when it cannot be read.
int64_t httpDateSeconds(std::string_view value);

}  // namespace arden
