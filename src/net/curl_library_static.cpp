#include "net/curl_library.hpp"

namespace hub::net {

const Result<CurlLibrary>& curl_library() {
    static const Result<CurlLibrary> library = []() -> Result<CurlLibrary> {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            return fail("libcurl cannot be initialised");
        }
        return CurlLibrary{&::curl_easy_init,    &::curl_easy_cleanup,   &::curl_easy_reset,
                           &::curl_easy_setopt,  &::curl_easy_perform,   &::curl_easy_getinfo,
                           &::curl_slist_append, &::curl_slist_free_all, &::curl_url,
                           &::curl_url_cleanup,  &::curl_url_set,        &::curl_url_get,
                           &::curl_free};
    }();
    return library;
}

} // namespace hub::net
