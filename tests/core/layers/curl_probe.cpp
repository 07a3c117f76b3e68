// Must not compile: the core does not link libcurl.
#include <curl/curl.h>
