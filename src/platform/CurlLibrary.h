// libcurl, loaded when the first request needs it: a game that makes none never maps it, nor the
// TLS, Kerberos and LDAP libraries it pulls in.
#pragma once
#include <curl/curl.h>

#define KV_CURL_FUNCTIONS(X)                                                                        \
  X(curl_global_init) X(curl_global_cleanup) X(curl_easy_init) X(curl_easy_setopt)                  \
  X(curl_easy_getinfo) X(curl_easy_cleanup) X(curl_easy_perform) X(curl_easy_strerror)              \
  X(curl_slist_append) X(curl_slist_free_all) X(curl_multi_init) X(curl_multi_cleanup)              \
  X(curl_multi_add_handle) X(curl_multi_remove_handle) X(curl_multi_perform) X(curl_multi_info_read)

struct CurlLibrary {
#define KV_CURL_MEMBER(name) decltype(&::name) name = nullptr;
  KV_CURL_FUNCTIONS(KV_CURL_MEMBER)
#undef KV_CURL_MEMBER
};

// The library's entry points, loaded on the first call (from any thread); null when libcurl or
// one of them cannot be found.
const CurlLibrary* Curl_Library();
