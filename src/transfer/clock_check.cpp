/*
 * Decides whether a certificate refused for its dates means this computer's clock is off.
 * transferFailureKind classifies a failed transfer and, for date faults only, calls
 * readServerClock, which repeats the request without a body and with certificate dates unchecked,
 * then parses the Date header. Both clock readings are appended to the caller's note, and
 * ClockReading::wrong decides whether the kind becomes kClockWrong.
 */
#include "transfer/clock_check.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <ctime>
#include <memory>

#include "transfer/transfer_util.h"

namespace arden {

namespace {

// Used as both the connect and the total time-out, so one clock read delays the failure report by
// at most about ten seconds.
constexpr long kClockRequestSeconds = 10;

// Keeps every check of the chain and the host but the validity dates.
CURLcode ignoreCertificateDates(CURL*, void* sslContext, void*) {
  // This runs on the TLS context libcurl prepared, before the handshake. If the flag cannot be
  // set, the request fails instead of repeating the same date refusal.
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(static_cast<SSL_CTX*>(sslContext));
  if (!param || X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_NO_CHECK_TIME) != 1)
    return CURLE_SSL_CERTPROBLEM;
  return CURLE_OK;
}

// Called once per header line. The name is matched case-insensitively, and the line must be longer
// than "date:"; the rest is kept without its line end but with the blank after the colon. A later
// matching line replaces an earlier one.
size_t readDateHeader(char* data, size_t size, size_t count, void* user) {
  const size_t n = size * count;
  std::string_view line(data, n);
  constexpr std::string_view kName = "date:";
  if (line.size() > kName.size()) {
    bool match = true;
    for (size_t i = 0; i < kName.size() && match; ++i)
      match = std::tolower(static_cast<unsigned char>(line[i])) == kName[i];
    if (match) {
      line.remove_prefix(kName.size());
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
      *static_cast<std::string*>(user) = std::string(line);
    }
  }
  // Returning anything other than n would make libcurl abort the transfer.
  return n;
}

// No body is expected; this keeps any body that arrives from going to libcurl's default output,
// stdout.
size_t discardBody(char*, size_t size, size_t count, void*) {
  return size * count;
}

}  // namespace

ClockReading readServerClock(const std::string& url, const std::string& extraCaBundle) {
  ClockReading reading;
  // The handle is cleaned up on every return path.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), &curl_easy_cleanup);
  if (!h)
    return reading;
  CURL* e = h.get();
  std::string date;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  // The chain and host checks use the same TLS options as the failed transfer; only the date check
  // is relaxed, by the callback below.
  applyTlsOptions(e, extraCaBundle);
  applyProtocolOptions(e, url);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &ignoreCertificateDates);
  // A CA store kept from an earlier handshake must not carry the relaxed check elsewhere.
  curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kClockRequestSeconds);
  curl_easy_setopt(e, CURLOPT_TIMEOUT, kClockRequestSeconds);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &readDateHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &date);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discardBody);
  // A failed request or a missing Date header leaves known false.
  if (curl_easy_perform(e) != CURLE_OK || date.empty())
    return reading;
  const int64_t server = httpDateSeconds(date);
  // A negative result means the header could not be parsed.
  if (server < 0)
    return reading;
  reading.known = true;
  reading.serverSeconds = server;
  // The local time is read after the answer arrives, so the difference also includes the request's
  // duration, which is bounded by the time-out.
  reading.localSeconds = static_cast<int64_t>(std::time(nullptr));
  return reading;
}

NetworkFailure transferFailureKind(CURL* handle,
                                   CURLcode code,
                                   const char* errorText,
                                   const std::string& url,
                                   const std::string& extraCaBundle,
                                   std::string& note) {
  long osErrno = 0, verifyResult = 0;
  curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osErrno);
  curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
  // A null error buffer is passed on as empty text.
  const CertificateFault cert = certificateFault(verifyResult, errorText ? errorText : "");
  NetworkFailure kind = classifyCurlFailure(code, osErrno, cert);
  // Only date faults trigger the second request; every other failure keeps classifyCurlFailure's
  // kind.
  if (cert == CertificateFault::kExpired || cert == CertificateFault::kNotYetValid) {
    const ClockReading clock = readServerClock(url, extraCaBundle);
    if (clock.known) {
      // Both readings go into the note whether or not they differ, so a genuinely expired
      // certificate also leaves its evidence there.
      note += "; server time " + std::to_string(clock.serverSeconds) + ", this computer " +
              std::to_string(clock.localSeconds);
      // wrong checks the difference in both directions against kClockToleranceSeconds.
      if (clock.wrong())
        kind = NetworkFailure::kClockWrong;
    }
  }
  return kind;
}

}  // namespace arden
