// How request failures are named for the player: libcurl's results with the socket's errno and
// the certificate check, answers that were not the document, and the tags that carry the kind
// through a message.

#include "transfer/network_failure.h"

#include <openssl/x509_vfy.h>

#include <cerrno>
#include <set>

#include <gtest/gtest.h>

#include "transfer/clock_check.h"

namespace arden {
namespace {

// Each row gives classifyCurlFailure a libcurl result, the socket's errno and a certificate fault.
// One CURLcode can split by errno: CURLE_COULDNT_CONNECT becomes refused, no connection or timed
// out for ECONNREFUSED, ENETUNREACH and ETIMEDOUT. A local write error with ENOSPC expects kNone.
TEST(NetworkFailureTest, CurlResultsNameTheirCause) {
  struct Case {
    const char* what;
    CURLcode code;
    long osErrno;
    // The fault refines CURLE_PEER_FAILED_VERIFICATION: expired, wrong host and unknown issuer get
    // their own kinds. Not yet valid falls back to the general kCertificate, as a failed handshake
    // does.
    CertificateFault cert;
    NetworkFailure expected;
  } cases[] = {
      {"done", CURLE_OK, 0, CertificateFault::kNone, NetworkFailure::kNone},
      {"name unknown", CURLE_COULDNT_RESOLVE_HOST, 0, CertificateFault::kNone,
       NetworkFailure::kServerNotFound},
      {"refused", CURLE_COULDNT_CONNECT, ECONNREFUSED, CertificateFault::kNone,
       NetworkFailure::kConnectionRefused},
      {"no route", CURLE_COULDNT_CONNECT, ENETUNREACH, CertificateFault::kNone,
       NetworkFailure::kNoConnection},
      {"connect timed out", CURLE_COULDNT_CONNECT, ETIMEDOUT, CertificateFault::kNone,
       NetworkFailure::kTimedOut},
      {"no answer", CURLE_OPERATION_TIMEDOUT, 0, CertificateFault::kNone,
       NetworkFailure::kTimedOut},
      {"cut", CURLE_RECV_ERROR, ECONNRESET, CertificateFault::kNone, NetworkFailure::kNoConnection},
      {"expired", CURLE_PEER_FAILED_VERIFICATION, 0, CertificateFault::kExpired,
       NetworkFailure::kCertificateExpired},
      {"wrong host", CURLE_PEER_FAILED_VERIFICATION, 0, CertificateFault::kWrongHost,
       NetworkFailure::kCertificateWrongHost},
      {"unknown issuer", CURLE_PEER_FAILED_VERIFICATION, 0, CertificateFault::kUnknownIssuer,
       NetworkFailure::kCertificateUnknownIssuer},
      {"not yet valid", CURLE_PEER_FAILED_VERIFICATION, 0, CertificateFault::kNotYetValid,
       NetworkFailure::kCertificate},
      {"handshake", CURLE_SSL_CONNECT_ERROR, 0, CertificateFault::kNone,
       NetworkFailure::kCertificate},
      {"disk", CURLE_WRITE_ERROR, ENOSPC, CertificateFault::kNone, NetworkFailure::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(classifyCurlFailure(c.code, c.osErrno, c.cert), c.expected);
  }
}

// certificateFault combines OpenSSL's verify code with libcurl's error text. Even under X509_V_OK
// or X509_V_ERR_CERT_REJECTED, a host name mismatch in the text still gives kWrongHost.
// Self-signed and locally unknown issuers both give kUnknownIssuer, revoked gives kOther, and no
// error with empty text gives kNone.
TEST(NetworkFailureTest, CertificateFaultsComeFromTheVerifyResultOrLibcurlsText) {
  struct Case {
    long verify;
    const char* text;
    CertificateFault expected;
  } cases[] = {
      {X509_V_ERR_CERT_HAS_EXPIRED, "", CertificateFault::kExpired},
      {X509_V_ERR_CERT_NOT_YET_VALID, "", CertificateFault::kNotYetValid},
      {X509_V_ERR_HOSTNAME_MISMATCH, "", CertificateFault::kWrongHost},
      {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, "", CertificateFault::kUnknownIssuer},
      {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, "", CertificateFault::kUnknownIssuer},
      {X509_V_ERR_CERT_REVOKED, "", CertificateFault::kOther},
      {X509_V_OK,
       "SSL: no alternative certificate subject name matches target host name '127.0.0.1'",
       CertificateFault::kWrongHost},
      {X509_V_ERR_CERT_REJECTED,
       "SSL: certificate subject name 'elsewhere.example' does not match target host name "
       "'127.0.0.1'",
       CertificateFault::kWrongHost},
      {X509_V_OK, "", CertificateFault::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verify);
    // Both inputs are traced because several rows share X509_V_OK and only the text tells them
    // apart.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(certificateFault(c.verify, c.text), c.expected);
  }
}

// classifyAnswer gives kLoginPage for an HTML content type, for a body that opens with a doctype
// after a byte-order mark and whitespace, or for status 511. In these rows, 404 and 503 give
// kServerError even with an HTML type, so an error status outranks the HTML check.
TEST(NetworkFailureTest, WebPagesWhereADocumentBelongsAreLoginPages) {
  struct Case {
    const char* what;
    long status;
    const char* type;
    const char* body;
    NetworkFailure expected;
  } cases[] = {
      {"html type", 200, "text/html; charset=utf-8", "anything", NetworkFailure::kLoginPage},
      {"html body", 200, "", "\xEF\xBB\xBF \n<!DOCTYPE HTML><html>", NetworkFailure::kLoginPage},
      {"network authentication", 511, "text/plain", "sign in", NetworkFailure::kLoginPage},
      {"json", 200, "application/json", R"({"DlcAddr": []})", NetworkFailure::kNone},
      {"manifest text", 200, "text/plain", "version 1_0\nTORV.exe abc 3\n", NetworkFailure::kNone},
      {"server's error page", 503, "text/html", "<html>503</html>", NetworkFailure::kServerError},
      {"not found", 404, "text/html", "<html>404</html>", NetworkFailure::kServerError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(classifyAnswer(c.status, c.type, c.body), c.expected);
  }
}

TEST(NetworkFailureTest, TagsCarryTheKindThroughPrefixedMessagesAndNameASentence) {
  const NetworkFailure kinds[] = {
      NetworkFailure::kNoConnection,         NetworkFailure::kServerNotFound,
      NetworkFailure::kConnectionRefused,    NetworkFailure::kTimedOut,
      NetworkFailure::kCertificate,          NetworkFailure::kCertificateExpired,
      NetworkFailure::kCertificateWrongHost, NetworkFailure::kCertificateUnknownIssuer,
      NetworkFailure::kClockWrong,           NetworkFailure::kLoginPage,
      NetworkFailure::kServerError,
  };
  std::set<std::string> ids;
  for (NetworkFailure kind : kinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    // The wrapped libcurl text itself holds braces and sits behind a prefix, yet failureOfMessage
    // must still recover the tagged kind.
    const std::string message = "Request Failed:" + taggedFailure(kind, "libcurl {said} this");
    EXPECT_EQ(failureOfMessage(message), kind) << message;
    // rfind from position 0 matches only at the start, so this checks each text id begins with
    // STRING_ERROR_.
    EXPECT_EQ(std::string(failureTextId(kind)).rfind("STRING_ERROR_", 0), 0u);
    ids.insert(failureTextId(kind));
  }
  // The set collapses duplicates, so equal sizes means the eleven kinds have eleven distinct
  // sentence ids.
  EXPECT_EQ(ids.size(), std::size(kinds));  // one sentence per cause
  // kNone leaves the text untagged, and an unknown tag or a lone brace reads back as kNone.
  EXPECT_EQ(taggedFailure(NetworkFailure::kNone, "plain"), "plain");
  EXPECT_EQ(failureOfMessage("Request Failed:{unknown} 404"), NetworkFailure::kNone);
  EXPECT_EQ(failureOfMessage("Parse Failed:{"), NetworkFailure::kNone);
  // kNone has no sentence, shown by an empty id.
  EXPECT_STREQ(failureTextId(NetworkFailure::kNone), "");
}

TEST(NetworkFailureTest, AClockIsWrongOnlyFarFromTheServers) {
  // httpDateSeconds turns an HTTP date into Unix seconds and gives -1 for text it cannot parse.
  EXPECT_EQ(httpDateSeconds("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(httpDateSeconds("not a date"), -1);
  struct Case {
    int64_t offset;
    bool wrong;
  } cases[] = {{0, false}, {600, false}, {-3600, false}, {3601, true}, {-86400 * 400, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    // The two times are a fixed instant and the same instant shifted by the offset, so only their
    // difference decides.
    ClockReading r{true, 1700000000, 1700000000 + c.offset};
    EXPECT_EQ(r.wrong(), c.wrong);
  }
  // With the first field false, a 400-day gap still does not count as wrong.
  EXPECT_FALSE((ClockReading{false, 0, 86400 * 400}).wrong());
}

}  // namespace
}  // namespace arden
