/*
 * Runs HTTP requests side by side without blocking and reports each outcome through the HTTP_
 * functions. A request call builds a curl easy handle and a Transfer and adds them to one shared
 * multi handle; bytes move when Poll runs, so a request makes no headway unless Poll is called
 * regularly. During Poll, curl calls OnBody and OnHeader, which collect the answer in the
 * Transfer; Poll then reports download progress, delivers finished requests and frees them.
 * Nothing here takes a lock, so requests, Poll and uninstalling must not overlap.
 */
#include "platform/HttpCurl.h"

#include "platform/CurlLibrary.h"

#include <cstdlib>
#include <string>
#include <unordered_map>

#include "net/HTTP.h"

namespace {

const CurlLibrary* g_Curl = nullptr;  // set when the client's first request loads the library

// A response body is held whole until the request completes: one larger than this ends the
// request as failed (its declared length is checked before any byte is read, a body without
// one as it arrives), so no server can make the runner hold what it sends without end.
constexpr size_t kMaxBody = size_t(256) << 20;
constexpr char kBodyTooLarge[] = "The response body is larger than 268435456 bytes";

// What one request needs for as long as curl works on it. curl keeps plain pointers to postData,
// requestHeaders and error instead of copying them, so a Transfer stays at one heap address and is
// deleted only after its easy handle is cleaned up.
struct Transfer {
  int32_t id = 0;
  bool progress = false;
  bool tooLarge = false;
  std::string body;
  std::string headers;
  std::string postData;
  curl_slist* requestHeaders = nullptr;
  char error[CURL_ERROR_SIZE] = {};
};

// A return value other than n tells curl that the write failed. The body never grows past
// kMaxBody, so the subtraction cannot wrap: with 268435000 bytes held, 456 more still fit and a
// chunk of 457 is refused.
size_t OnBody(char* bytes, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (n > kMaxBody - t->body.size()) {
    t->tooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  t->body.append(bytes, n);
  return n;
}

size_t OnHeader(char* bytes, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Status lines (a redirect's too) start the header block again; only header lines are kept.
  if (n >= 5 && std::string(bytes, 5) == "HTTP/") t->headers.clear();
  else t->headers.append(bytes, n);
  return n;
}

class CurlClient : public HTTPRequestHandler {
 public:
  CurlClient() = default;
  // Requests still under way are dropped without a completion or failure report. Each easy handle
  // leaves the multi handle before its cleanup, and the header list and Transfer go last because
  // the handle points into them.
  ~CurlClient() override {
    if (!m_multi) return;
    for (auto& [easy, t] : m_transfers) {
      g_Curl->curl_multi_remove_handle(m_multi, easy);
      g_Curl->curl_easy_cleanup(easy);
      g_Curl->curl_slist_free_all(t->requestHeaders);
      delete t;
    }
    g_Curl->curl_multi_cleanup(m_multi);
    g_Curl->curl_global_cleanup();
  }

  void httpGet(const char* url, int32_t id, int32_t timeout) override {
    Transfer* t = nullptr;
    CURL* easy = Start(url, id, timeout, &t);
    if (!easy) return;
    t->progress = true;
    Add(easy, t);
  }
  void httpPost(const char* url, const char* body, int32_t id, int32_t timeout) override {
    Transfer* t = nullptr;
    CURL* easy = Start(url, id, timeout, &t);
    if (!easy) return;
    // Read as a C string, so the body ends at its first zero byte. The copy is made before its
    // address goes to curl, which reads the bytes later, during Poll.
    t->postData = body ? body : "";
    t->requestHeaders = g_Curl->curl_slist_append(t->requestHeaders, "Content-Type: application/x-www-form-urlencoded");
    g_Curl->curl_easy_setopt(easy, CURLOPT_POST, 1L);
    g_Curl->curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t->postData.data());
    g_Curl->curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t->postData.size()));
    Add(easy, t);
  }
  void httpRequest(const char* url, const char* method, const char* headers, const uint8_t* body, int64_t length,
                   int32_t id, int32_t timeout) override {
    Transfer* t = nullptr;
    CURL* easy = Start(url, id, timeout, &t);
    if (!easy) return;
    // Lines "Key: value"; a line that does not split in exactly two is left out.
    const std::string text = headers ? headers : "";
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      const size_t colon = line.find(": ");
      // In "Accept: text/plain" the separator is at 6, the second search starts at 8 and finds
      // nothing, so the line is kept. "X: a: b" has a second separator and "X:a" has none, so both
      // are dropped.
      if (colon != std::string::npos && line.find(": ", colon + 2) == std::string::npos)
        t->requestHeaders = g_Curl->curl_slist_append(t->requestHeaders, line.c_str());
      at = end + 2;
    }
    if (body && length > 0) {
      t->postData.assign(reinterpret_cast<const char*>(body), size_t(length));
      g_Curl->curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t->postData.data());
      g_Curl->curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t->postData.size()));
    }
    // Replaces only the method word; whether a body goes along was settled by CURLOPT_POSTFIELDS
    // above.
    g_Curl->curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method && *method ? method : "GET");
    Add(easy, t);
  }

  void Poll() override {
    if (m_transfers.empty()) return;
    int running = 0;
    g_Curl->curl_multi_perform(m_multi, &running);
    // Progress of downloads, as bytes arrive.
    for (auto& [easy, t] : m_transfers) {
      // Only the growth since the last report is passed on: with 1000 bytes reported and 1500
      // held, 500. This runs before the finished transfers are read, so a download's last bytes
      // are reported ahead of its end.
      if (!t->progress || t->body.size() == m_reported[easy]) continue;
      curl_off_t length = -1;
      g_Curl->curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      HTTP_ReceivedBytes(t->id, int64_t(t->body.size() - m_reported[easy]), int64_t(length));
      m_reported[easy] = t->body.size();
    }
    int left = 0;
    while (CURLMsg* message = g_Curl->curl_multi_info_read(m_multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      auto it = m_transfers.find(easy);
      if (it == m_transfers.end()) continue;
      Transfer* t = it->second;
      long status = 0;
      g_Curl->curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      char* effective = nullptr;
      g_Curl->curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
      // CURLE_OK means that an answer arrived, whatever its status: a 404 is delivered as a
      // completed request too.
      if (message->data.result == CURLE_OK) {
        HTTP_CompleteRequest(reinterpret_cast<const uint8_t*>(t->body.data()), int64_t(t->body.size()), true,
                             int32_t(status), t->headers.c_str(), t->id, effective);
      } else {
        // A body that outgrows the limit as it arrives ends as a write error with the flag set, a
        // declared length above it as CURLE_FILESIZE_EXCEEDED; both get the same text.
        const bool tooLarge = t->tooLarge || message->data.result == CURLE_FILESIZE_EXCEEDED;
        const char* description = tooLarge     ? kBodyTooLarge
                                  : t->error[0] ? t->error
                                                : g_Curl->curl_easy_strerror(message->data.result);
        HTTP_RequestFailed(t->id, int32_t(status), description, t->headers.c_str(), effective);
      }
      // Released only after the report, because effective belongs to the easy handle and the body
      // and headers to t.
      g_Curl->curl_multi_remove_handle(m_multi, easy);
      g_Curl->curl_easy_cleanup(easy);
      g_Curl->curl_slist_free_all(t->requestHeaders);
      delete t;
      m_transfers.erase(it);
      m_reported.erase(easy);
    }
  }

 private:
  // libcurl is loaded and set up with the first request.
  bool Ready() {
    if (m_multi) return true;
    if (!g_Curl) g_Curl = Curl_Library();
    if (!g_Curl || g_Curl->curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return false;
    m_multi = g_Curl->curl_multi_init();
    if (m_multi) return true;
    // Balances the global init that succeeded above, so a later request can try again from the
    // start.
    g_Curl->curl_global_cleanup();
    return false;
  }
  CURL* Start(const char* url, int32_t id, int32_t timeout, Transfer** out) {
    CURL* easy = Ready() ? g_Curl->curl_easy_init() : nullptr;
    // This failure is reported before the request call returns, not from a later Poll.
    if (!easy) {
      HTTP_RequestFailed(id, 0, "Unable to start the request", nullptr, url);
      return nullptr;
    }
    auto* t = new Transfer;
    t->id = id;
    g_Curl->curl_easy_setopt(easy, CURLOPT_URL, url);
    // Only http and https, redirects included: no other scheme can be reached through a URL.
    g_Curl->curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    g_Curl->curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    g_Curl->curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    g_Curl->curl_easy_setopt(easy, CURLOPT_TIMEOUT, long(timeout));
    g_Curl->curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    g_Curl->curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kMaxBody));
    g_Curl->curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
    g_Curl->curl_easy_setopt(easy, CURLOPT_WRITEDATA, t);
    g_Curl->curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    g_Curl->curl_easy_setopt(easy, CURLOPT_HEADERDATA, t);
    g_Curl->curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->error);
    g_Curl->curl_easy_setopt(easy, CURLOPT_PRIVATE, t);
    // The CA file named by OpenSSL's convention, when set, is the one the secure sockets trust.
    if (const char* ca = getenv("SSL_CERT_FILE"); ca && *ca) g_Curl->curl_easy_setopt(easy, CURLOPT_CAINFO, ca);
    *out = t;
    return easy;
  }
  // The header list is handed over here, once all its lines are appended. Both maps gain the
  // handle together, and Poll removes it from both.
  void Add(CURL* easy, Transfer* t) {
    if (t->requestHeaders) g_Curl->curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->requestHeaders);
    m_transfers[easy] = t;
    m_reported[easy] = 0;
    g_Curl->curl_multi_add_handle(m_multi, easy);
  }

  CURLM* m_multi = nullptr;
  std::unordered_map<CURL*, Transfer*> m_transfers;
  std::unordered_map<CURL*, size_t> m_reported;
};

CurlClient* g_Client = nullptr;

}  // namespace

void HttpCurl_Install() {
  if (g_Client) return;
  g_Client = new CurlClient;
  HTTPRequestHandler::Install(g_Client);
}

void HttpCurl_Uninstall() {
  // Withdrawn before the delete, so the installed pointer does not outlive the client; a different
  // handler installed meanwhile stays.
  if (HTTPRequestHandler::getInstance() == g_Client) HTTPRequestHandler::Install(nullptr);
  delete g_Client;
  g_Client = nullptr;
}
