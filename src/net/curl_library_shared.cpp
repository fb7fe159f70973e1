#include "net/curl_library.hpp"

#include <dlfcn.h>

namespace hub::net {
namespace {

// The library the headers belong to: libcurl has kept this name (its ABI) since 2006.
constexpr const char* k_curl_soname = "libcurl.so.4";

std::string loader_error() {
    const char* why = ::dlerror();
    return std::string("libcurl cannot be loaded: ") + (why != nullptr ? why : k_curl_soname);
}

template <class Function> bool bind(void* library, const char* name, Function& slot) {
    slot = reinterpret_cast<Function>(::dlsym(library, name));
    return slot != nullptr;
}

Result<CurlLibrary> load() {
    // Never closed: the handles and callbacks it hands out live as long as the process.
    void* library = ::dlopen(k_curl_soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return fail(loader_error());
    }
    decltype(&::curl_global_init) global_init = nullptr;
    CurlLibrary curl{};
    const bool bound =
        bind(library, "curl_global_init", global_init) && bind(library, "curl_easy_init", curl.easy_init) &&
        bind(library, "curl_easy_cleanup", curl.easy_cleanup) &&
        bind(library, "curl_easy_reset", curl.easy_reset) &&
        bind(library, "curl_easy_setopt", curl.easy_setopt) &&
        bind(library, "curl_easy_perform", curl.easy_perform) &&
        bind(library, "curl_easy_getinfo", curl.easy_getinfo) &&
        bind(library, "curl_slist_append", curl.slist_append) &&
        bind(library, "curl_slist_free_all", curl.slist_free_all) && bind(library, "curl_url", curl.url) &&
        bind(library, "curl_url_cleanup", curl.url_cleanup) && bind(library, "curl_url_set", curl.url_set) &&
        bind(library, "curl_url_get", curl.url_get) && bind(library, "curl_free", curl.free);
    if (!bound) {
        return fail(loader_error());
    }
    if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        return fail("libcurl cannot be initialised");
    }
    return curl;
}

} // namespace

const Result<CurlLibrary>& curl_library() {
    static const Result<CurlLibrary> library = load();
    return library;
}

} // namespace hub::net
