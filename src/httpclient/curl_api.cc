/*
 * Loads libcurl at run time instead of linking to it, and keeps its functions as pointers in one
 * table. LoadCurl opens the library, looks up each function and initializes curl, once per
 * process; Curl then gives access to the table. Callers need a LoadCurl without error first, since
 * the table is filled only there.
 */
#include "httpclient/curl_api.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace httpclient::internal {

namespace {

CurlApi api;
base::Error load_error;

template <typename F>
bool Resolve(void* lib, const char* name, F* out, std::string* missing) {
  *out = reinterpret_cast<F>(dlsym(lib, name));
  // Keeps the first missing name only, so Load can look up the whole list and test once at the
  // end. A library without curl_url_strerror gives "cannot load libcurl: curl_url_strerror is
  // missing".
  if (*out == nullptr && missing->empty()) *missing = name;
  return *out != nullptr;
}

base::Error Load() {
  // The run-time name of the library the build was made against.
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    return base::Error::New(std::string("cannot load libcurl: ") + (why ? why : "unknown error"));
  }
  std::string missing;
  Resolve(lib, "curl_global_init", &api.global_init, &missing);
  Resolve(lib, "curl_free", &api.free, &missing);
  Resolve(lib, "curl_slist_append", &api.slist_append, &missing);
  Resolve(lib, "curl_slist_free_all", &api.slist_free_all, &missing);
  Resolve(lib, "curl_easy_init", &api.easy_init, &missing);
  Resolve(lib, "curl_easy_cleanup", &api.easy_cleanup, &missing);
  Resolve(lib, "curl_easy_reset", &api.easy_reset, &missing);
  Resolve(lib, "curl_easy_setopt", &api.easy_setopt, &missing);
  Resolve(lib, "curl_easy_getinfo", &api.easy_getinfo, &missing);
  Resolve(lib, "curl_easy_strerror", &api.easy_strerror, &missing);
  Resolve(lib, "curl_multi_init", &api.multi_init, &missing);
  Resolve(lib, "curl_multi_cleanup", &api.multi_cleanup, &missing);
  Resolve(lib, "curl_multi_setopt", &api.multi_setopt, &missing);
  Resolve(lib, "curl_multi_add_handle", &api.multi_add_handle, &missing);
  Resolve(lib, "curl_multi_remove_handle", &api.multi_remove_handle, &missing);
  Resolve(lib, "curl_multi_perform", &api.multi_perform, &missing);
  Resolve(lib, "curl_multi_poll", &api.multi_poll, &missing);
  Resolve(lib, "curl_multi_info_read", &api.multi_info_read, &missing);
  Resolve(lib, "curl_multi_strerror", &api.multi_strerror, &missing);
  Resolve(lib, "curl_url", &api.url, &missing);
  Resolve(lib, "curl_url_cleanup", &api.url_cleanup, &missing);
  Resolve(lib, "curl_url_get", &api.url_get, &missing);
  Resolve(lib, "curl_url_set", &api.url_set, &missing);
  Resolve(lib, "curl_url_strerror", &api.url_strerror, &missing);
  if (!missing.empty()) {
    return base::Error::New("cannot load libcurl: " + missing + " is missing");
  }
  // Comes after the check for missing names, because both this call and the error text go through
  // pointers just looked up.
  if (const CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return base::Error::New(std::string("cannot load libcurl: ") + api.easy_strerror(rc));
  }
  // The library stays loaded for the life of the process.
  return nullptr;
}

}  // namespace

// Callers on other threads wait in call_once until the first has finished, then read load_error
// without a lock, as nothing writes it again. A failure is kept too: later calls return the same
// error and do not try again.
base::Error LoadCurl() {
  static std::once_flag once;
  std::call_once(once, [] { load_error = Load(); });
  return load_error;
}

const CurlApi& Curl() { return api; }

}  // namespace httpclient::internal
