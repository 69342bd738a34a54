// The studio classes' synchronous fetch on libcurl's easy interface: one blocking GET on the
// calling thread (a serial queue or a download worker), trusting what the HTTP client trusts:
// the system store, or the file SSL_CERT_FILE names.
#include "platform/StudioFetch.h"

#include "platform/CurlLibrary.h"

#include <cstdlib>
#include <string>

#include "extension/studio/StudioHost.h"

namespace {

size_t Append(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

bool Fetch(const char* url, double timeoutSeconds, std::string* body) {
  static const CurlLibrary* const g_Curl = Curl_Library();
  static const bool ready = g_Curl && g_Curl->curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) return false;
  CURL* easy = g_Curl->curl_easy_init();
  if (!easy) return false;
  g_Curl->curl_easy_setopt(easy, CURLOPT_URL, url);
  g_Curl->curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Append);
  g_Curl->curl_easy_setopt(easy, CURLOPT_WRITEDATA, body);
  g_Curl->curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  g_Curl->curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
  g_Curl->curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);  // worker threads: no alarm signals
  g_Curl->curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  g_Curl->curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(timeoutSeconds * 1000));
  // Reload ignoring any cached copy.
  struct curl_slist* headers = g_Curl->curl_slist_append(nullptr, "Cache-Control: no-cache");
  g_Curl->curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  if (const char* ca = getenv("SSL_CERT_FILE"); ca && *ca) g_Curl->curl_easy_setopt(easy, CURLOPT_CAINFO, ca);
  const CURLcode result = g_Curl->curl_easy_perform(easy);
  long status = 0;
  g_Curl->curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  g_Curl->curl_slist_free_all(headers);
  g_Curl->curl_easy_cleanup(easy);
  if (result != CURLE_OK || status < 200 || status >= 300) {
    body->clear();
    return false;
  }
  return true;
}

}  // namespace

void StudioFetch_InstallCurl() { StudioFetch_Install(Fetch); }
