// Linked into every test program: OpenSSL's frees wipe, as in the program,
// from before anything in the test program uses the library.
#include <cstdio>
#include <cstdlib>

#include "Terminal/foundation/SecretBuffer.h"

namespace {

__attribute__((constructor(101))) void InstallWipingFreeFirst() {
    if (!Zor::Middleware::Terminal::InstallWipingFree()) {
        std::fputs("OpenSSL allocated before its wiping free could be installed\n", stderr);
        std::abort();
    }
}

}  // namespace
