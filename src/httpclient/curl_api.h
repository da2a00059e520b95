// libcurl, loaded when the first call needs it. Linking it would cost every start of the program
// about 15 ms of library constructors (libcurl and the TLS, SSH, LDAP and Kerberos libraries it
// pulls in), and most runs never talk to the service. Internal to httpclient.
#pragma once

#include <curl/curl.h>

#include "base/error.h"

namespace httpclient::internal {

struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_free) free;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_setopt) multi_setopt;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_strerror) url_strerror;
};

// Loads libcurl and runs its global set-up, once per process (thread-safe). Fails, every time,
// with "cannot load libcurl: <reason>" when the library or one of its functions is missing.
base::Error LoadCurl();

// The loaded functions; only after LoadCurl succeeded.
const CurlApi& Curl();

}  // namespace httpclient::internal
