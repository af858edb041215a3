#pragma once

// An input of a fuzz target as a job file for the job-file loader: one
// in-memory file, rewritten for every input and opened by its /proc path.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Terminal/foundation/TerminalException.h"
#include "services/JobFileLoader.h"

// False when the loader refuses the bytes (with a TerminalException).
inline bool LoadJobInput(Zor::Middleware::Terminal::JobFileLoader& loader, const uint8_t* data, size_t size) {
    static const int fd = memfd_create("job.xml", MFD_CLOEXEC);
    if (fd < 0) abort();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) abort();
    try {
        loader.Load("/proc/self/fd/" + std::to_string(fd));
    } catch (const Zor::Middleware::Terminal::TerminalException&) {
        return false;
    }
    return true;
}
