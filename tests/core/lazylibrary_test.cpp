#include "client/core/error.h"
#include "client/core/lazylibrary.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

using client::LazyLibrary;

TEST(LazyLibrary, OpensOnFirstUseAndAnswersTheLibrarysOwnFunction) {
    LazyLibrary zlib("libz.so.1", "compression library");
    auto* version = zlib.function<const char*()>("zlibVersion");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(std::string(version()).substr(0, 2), "1.");
    EXPECT_EQ(zlib.symbol("zlibVersion"), reinterpret_cast<void*>(version));
}

// A library or a function that is not there is one clear error at the call that needs it, never a crash.
TEST(LazyLibrary, AMissingLibraryOrFunctionIsAnErrorNamingIt) {
    LazyLibrary missing("libkvmr-absent.so.7", "card reader library");
    for (int attempt = 0; attempt < 2; ++attempt) { // a failed open is tried again, and fails the same way
        try {
            missing.symbol("anything");
            FAIL() << "no error";
        } catch (const client::Error& e) {
            EXPECT_NE(std::string(e.what()).find("The card reader library cannot be loaded"),
                      std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find("libkvmr-absent.so.7"), std::string::npos) << e.what();
        }
    }
    LazyLibrary zlib("libz.so.1", "compression library");
    try {
        zlib.symbol("kvmr_no_such_function");
        FAIL() << "no error";
    } catch (const client::Error& e) {
        EXPECT_NE(std::string(e.what()).find("kvmr_no_such_function"), std::string::npos) << e.what();
    }
}

// The libraries only some paths need are not loaded with the client library: every start-up would map and
// relocate them and all they depend on.
TEST(LazyLibrary, LibrariesOnlySomePathsNeedAreNotLoadedWithTheClientLibrary) {
    for (const char* soname : {KVMR_CURL_SONAME, KVMR_SECRET_SONAME})
        EXPECT_EQ(::dlopen(soname, RTLD_NOW | RTLD_NOLOAD), nullptr) << soname << " is loaded at start";
}
