#pragma once
// The libcurl functions the HTTP client calls, reached through one table.
//
// Where libcurl is a shared library (Linux), it is opened when the program first needs it rather
// than when the program starts: libcurl and the libraries it brings with it (TLS, Kerberos, LDAP,
// SSH) took some 13 ms to load and initialise before main() ran, on every start-up, for a program
// that may make no request for a long while. Where it is linked in (the Windows build), the table
// holds the linked functions.

#include "common/result.hpp"

#include <curl/curl.h>

namespace hub::net {

struct CurlLibrary {
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_reset) easy_reset;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_free) free;
};

// libcurl, loaded and globally initialised on the first call (from any thread), or why it cannot be
// used. The answer is the same for the rest of the process.
const Result<CurlLibrary>& curl_library();

} // namespace hub::net
