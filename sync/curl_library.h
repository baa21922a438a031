// libcurl, loaded when a sync first needs it. Linked in, it and the thirty libraries it
// needs (TLS, Kerberos, LDAP, SSH, ...) were loaded at every start of evconvert: 8 ms, which
// made an export of a few hundred events ten times slower than its own work.
#pragma once

#include <curl/curl.h>

#include <string>

namespace ev {

// libcurl cannot be loaded: the package libcurl4 is missing or broken.
struct CurlMissing {
  std::string message;
};

struct CurlLibrary {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_header) easy_header;
  decltype(&curl_easy_unescape) easy_unescape;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_url) url;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_free) free;

  // The library, loaded and initialised on the first call and kept for the program's life;
  // throws CurlMissing when it cannot be loaded.
  static const CurlLibrary& get();
};

}  // namespace ev
