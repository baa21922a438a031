#include "sync/curl_library.h"

#include <dlfcn.h>

#include <new>

#include "store/address_space.h"

namespace ev {

namespace {

// The library's soname: libcurl4 (the OpenSSL build), as the package depends on it.
constexpr const char* kSoname = "libcurl.so.4";

template <typename F>
void bind(void* library, F& function, const char* name) {
  void* symbol = ::dlsym(library, name);
  if (!symbol) throw CurlMissing{std::string(kSoname) + " has no " + name};
  function = reinterpret_cast<F>(symbol);
}

// The loader says only that it could not map a library. When the address space (ulimit -v)
// has no room left for what libcurl and the libraries it needs take (some 20 MiB), the lack
// is of memory, not of the library.
constexpr std::size_t kCurlRoom = 32 << 20;

CurlLibrary load() {
  void* library = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = ::dlerror();
    if (address_space_short_of(kCurlRoom)) throw std::bad_alloc();
    throw CurlMissing{why ? why : kSoname};
  }
  CurlLibrary c{};
  bind(library, c.global_init, "curl_global_init");
  bind(library, c.easy_init, "curl_easy_init");
  bind(library, c.easy_setopt, "curl_easy_setopt");
  bind(library, c.easy_perform, "curl_easy_perform");
  bind(library, c.easy_getinfo, "curl_easy_getinfo");
  bind(library, c.easy_header, "curl_easy_header");
  bind(library, c.easy_unescape, "curl_easy_unescape");
  bind(library, c.easy_cleanup, "curl_easy_cleanup");
  bind(library, c.easy_strerror, "curl_easy_strerror");
  bind(library, c.slist_append, "curl_slist_append");
  bind(library, c.slist_free_all, "curl_slist_free_all");
  bind(library, c.url, "curl_url");
  bind(library, c.url_set, "curl_url_set");
  bind(library, c.url_get, "curl_url_get");
  bind(library, c.url_cleanup, "curl_url_cleanup");
  bind(library, c.free, "curl_free");
  if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    throw CurlMissing{std::string(kSoname) + " cannot be initialised"};
  return c;
}

}  // namespace

const CurlLibrary& CurlLibrary::get() {
  // Loaded once; a failure is thrown again at the next call.
  static const CurlLibrary library = load();
  return library;
}

}  // namespace ev
