/*
 * Sends one blocking HTTP request with a body through libcurl and turns the outcome into an
 * HttpReply. HttpPost checks the scheme, starts libcurl once per process, sets up a fresh handle,
 * runs it and maps the curl code to an HttpResult. While the transfer runs, libcurl hands each
 * piece of the reply to HttpWriteBody, which gathers it in a local buffer under a size limit. That
 * buffer reaches the caller only when the result is Ok; otherwise the reply carries a message.
 */
#include "platform/http/HttpClient.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>

namespace PLATFORM {

namespace {

// The flag and the bool belong together: the bool keeps the outcome of the single start-up
// attempt, so a failed start is not tried again and later calls fail too.
std::once_flag g_httpGlobalOnce;
bool g_httpGlobalReady = false;

// Passed to HttpWriteBody as its user pointer. The body is borrowed from HttpPost's stack, so this
// must not outlive the transfer.
struct HttpReceive {
  std::vector<uint8_t>* body;
  size_t maximum;
  // Tells our own refusal apart from other write errors, since libcurl reports both as
  // CURLE_WRITE_ERROR.
  bool overflowed = false;
};

// May run many times per reply. A piece is taken whole or not at all: with a maximum of 1000 and
// 900 bytes held, a piece of 100 fits exactly, while one of 101 is refused and sets overflowed.
size_t HttpWriteBody(char* data, size_t size, size_t count, void* user) {
  auto* receive = static_cast<HttpReceive*>(user);
  const size_t bytes = size * count;
  if (receive->body->size() + bytes > receive->maximum) {
    receive->overflowed = true;
    return 0;  // ends the transfer with a write error
  }
  receive->body->insert(receive->body->end(), data, data + bytes);
  return bytes;
}

bool HttpIsWebAddress(const std::string& address, bool allowPlain) {
  return (allowPlain && address.compare(0, 7, "http://") == 0) || address.compare(0, 8, "https://") == 0;
}

}  // namespace

const char* HttpResultName(HttpResult result) {
  switch (result) {
    case HttpResult::Ok: return "ok";
    case HttpResult::BadAddress: return "bad address";
    case HttpResult::ConnectFailed: return "no connection";
    case HttpResult::Insecure: return "no secure channel";
    case HttpResult::TimedOut: return "timed out";
    case HttpResult::TooLarge: return "reply too large";
    case HttpResult::CutShort: return "reply cut short";
    case HttpResult::HttpStatus: return "server status";
    case HttpResult::StatusOutOfRange: return "server status out of range";
    case HttpResult::Failed: return "transfer failed";
  }
  // Reached only by a value outside the cases above.
  return "unknown";
}

HttpReply HttpPost(const std::string& address, const void* body, size_t size, const HttpPostOptions& options) {
  HttpReply reply;
  if (!HttpIsWebAddress(address, options.allowPlainHttp)) {
    reply.result = HttpResult::BadAddress;
    reply.message = "\"" + address + (options.allowPlainHttp ? "\" is not an http address" : "\" is not an https address");
    return reply;
  }
  // Threads that arrive together wait here until the first has finished the start-up, so the bool
  // is set before it is read.
  std::call_once(g_httpGlobalOnce, [] { g_httpGlobalReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  CURL* curl = g_httpGlobalReady ? curl_easy_init() : nullptr;
  if (curl == nullptr) {
    reply.message = "the HTTP library cannot start";
    return reply;
  }
  // Starts empty so that an empty text later means libcurl gave no detail. It must stay alive as
  // long as the handle.
  char errorText[CURL_ERROR_SIZE] = {};
  std::vector<uint8_t> received;
  HttpReceive receive{&received, options.maximumReply};
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, (std::string("Content-Type: ") + options.contentType).c_str());
  // A header name with no value removes the header. Otherwise libcurl may send "Expect:
  // 100-continue" for larger bodies and wait for the server's consent.
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, options.allowPlainHttp ? "http,https" : "https");
  // A redirect is not followed: a 302 comes back as HttpStatus with status 302.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for timeouts, which is needed when several threads make
  // requests.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // This replaces only the verb; the body is still sent the way a POST sends it.
  if (std::strcmp(options.method, "POST") != 0) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, options.method);
  // The peer and its name are always checked; a test names its own trust.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.trustedCertificates.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.trustedCertificates.c_str());
  // libcurl doesn't copy the body, so the caller's memory must stay valid until the transfer ends.
  // An empty body gets "" because a null pointer would make libcurl ask a read callback for data.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, size != 0 ? body : "");
  // With the size given, the body may hold zero bytes; without it libcurl would measure it as a C
  // string.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpWriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &receive);
  // Refuses early when the server announces too large a length. HttpWriteBody covers replies that
  // announce none.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maximumReply));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeoutMs));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeoutMs));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);

  const CURLcode code = curl_easy_perform(curl);
  // Must come before the cleanup, which destroys the handle. The header list is freed only after
  // the transfer because libcurl doesn't copy it.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  switch (code) {
    case CURLE_OK:
      // Only 200 counts as Ok; even 201 or 204 ends as HttpStatus.
      reply.result = reply.status == 200 ? HttpResult::Ok : HttpResult::HttpStatus;
      break;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      reply.result = HttpResult::ConnectFailed;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      reply.result = HttpResult::TimedOut;
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      reply.result = HttpResult::Insecure;
      break;
    case CURLE_FILESIZE_EXCEEDED:
      reply.result = HttpResult::TooLarge;
      break;
    case CURLE_WRITE_ERROR:
      reply.result = receive.overflowed ? HttpResult::TooLarge : HttpResult::Failed;
      break;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      reply.result = HttpResult::CutShort;
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // The scheme was checked above: what the library refuses here is the
      // reply's status, one of more than three digits.
      reply.result = HttpResult::StatusOutOfRange;
      break;
    case CURLE_URL_MALFORMAT:
      reply.result = HttpResult::BadAddress;
      break;
    default:
      reply.result = HttpResult::Failed;
      break;
  }
  // On any failure the received bytes are dropped, the page sent with a 404 included.
  if (reply.result == HttpResult::Ok) {
    reply.body = std::move(received);
  } else {
    reply.message = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
    // The transfer itself succeeded here, so curl's text would say there was no error; a 404 gives
    // "status 404" instead.
    if (reply.result == HttpResult::HttpStatus) reply.message = "status " + std::to_string(reply.status);
  }
  return reply;
}

}  // namespace PLATFORM
