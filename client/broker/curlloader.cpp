// libcurl is opened when the first blocking transfer starts, not with the program: connection mode never
// needs it, and its dependencies are a third of the libraries a start-up would otherwise map and relocate.
// The functions this component calls are defined here, hidden, each forwarding to the library's own.

#include "client/core/lazylibrary.h"

#include <cstdarg>

#define CURL_DISABLE_TYPECHECK // the option-type checking macros would shadow the definitions below
#include <curl/curl.h>

namespace {

client::LazyLibrary& libcurl() {
    static client::LazyLibrary library(KVMR_CURL_SONAME, "HTTP library");
    return library;
}

} // namespace

// The address of the library's own `name`, looked up once; `name` also gives the type.
#define REAL(name) static auto* const real = libcurl().function<decltype(::name)>(#name)

// Hidden: the definitions serve this library only, never another library's use of libcurl.
#define HIDDEN __attribute__((visibility("hidden")))

extern "C" {

HIDDEN CURLcode curl_global_init(long flags) {
    REAL(curl_global_init);
    return real(flags);
}

HIDDEN CURL* curl_easy_init(void) {
    REAL(curl_easy_init);
    return real();
}

HIDDEN void curl_easy_cleanup(CURL* curl) {
    REAL(curl_easy_cleanup);
    real(curl);
}

HIDDEN void curl_easy_reset(CURL* curl) {
    REAL(curl_easy_reset);
    real(curl);
}

HIDDEN CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    REAL(curl_easy_setopt);
    // Every option takes one argument, of the type its number range says (as libcurl reads it).
    va_list args;
    va_start(args, option);
    CURLcode rc;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        rc = real(curl, option, va_arg(args, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        rc = real(curl, option, va_arg(args, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        rc = real(curl, option, va_arg(args, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        rc = real(curl, option, va_arg(args, curl_off_t));
    else
        rc = real(curl, option, va_arg(args, void*));
    va_end(args);
    return rc;
}

HIDDEN CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    REAL(curl_easy_getinfo);
    va_list args; // every query takes a pointer to where the answer goes
    va_start(args, info);
    const CURLcode rc = real(curl, info, va_arg(args, void*));
    va_end(args);
    return rc;
}

HIDDEN const char* curl_easy_strerror(CURLcode code) {
    REAL(curl_easy_strerror);
    return real(code);
}

HIDDEN void curl_free(void* p) {
    REAL(curl_free);
    real(p);
}

HIDDEN CURLM* curl_multi_init(void) {
    REAL(curl_multi_init);
    return real();
}

HIDDEN CURLMcode curl_multi_add_handle(CURLM* multi, CURL* curl) {
    REAL(curl_multi_add_handle);
    return real(multi, curl);
}

HIDDEN CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* curl) {
    REAL(curl_multi_remove_handle);
    return real(multi, curl);
}

HIDDEN CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    REAL(curl_multi_perform);
    return real(multi, running);
}

HIDDEN CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra[], unsigned int count, int timeoutMs,
                                 int* numfds) {
    REAL(curl_multi_poll);
    return real(multi, extra, count, timeoutMs, numfds);
}

HIDDEN CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
    REAL(curl_multi_info_read);
    return real(multi, queued);
}

HIDDEN CURLMcode curl_multi_cleanup(CURLM* multi) {
    REAL(curl_multi_cleanup);
    return real(multi);
}

HIDDEN const char* curl_multi_strerror(CURLMcode code) {
    REAL(curl_multi_strerror);
    return real(code);
}

HIDDEN struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
    REAL(curl_slist_append);
    return real(list, text);
}

HIDDEN void curl_slist_free_all(struct curl_slist* list) {
    REAL(curl_slist_free_all);
    real(list);
}

HIDDEN CURLU* curl_url(void) {
    REAL(curl_url);
    return real();
}

HIDDEN void curl_url_cleanup(CURLU* url) {
    REAL(curl_url_cleanup);
    real(url);
}

HIDDEN CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags) {
    REAL(curl_url_set);
    return real(url, part, content, flags);
}

HIDDEN CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** content, unsigned int flags) {
    REAL(curl_url_get);
    return real(url, part, content, flags);
}

HIDDEN const char* curl_url_strerror(CURLUcode code) {
    REAL(curl_url_strerror);
    return real(code);
}

} // extern "C"
