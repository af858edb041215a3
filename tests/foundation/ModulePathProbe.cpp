// Prints what the middleware takes as the program's path; the tests start it
// through PATH, the way a user starts the installed program.
#include <cstdio>

#include "Terminal/foundation/Utilities.h"

int main() {
    std::printf("%s\n", Zor::Middleware::Terminal::GetModulePath().c_str());
    return 0;
}
