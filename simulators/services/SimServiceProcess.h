#pragma once
// What the simulated services' demo processes share: the stop signals that
// only the main thread takes, and the port file the launcher waits for.

#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace SimServiceProcess {

// Blocks SIGTERM, SIGINT and SIGHUP before the server's threads start, so they
// inherit the mask and only the main thread waits for the returned set;
// SIGPIPE is ignored.
inline sigset_t BlockStopSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop, signal);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return stop;
}

// Written whole under another name first: a reader never sees half a number.
inline void WritePort(const std::filesystem::path& file, uint16_t port) {
    const std::filesystem::path written = file.string() + ".new";
    {
        std::ofstream out(written, std::ios::trunc);
        out << port << "\n";
        if (!out) throw std::runtime_error("cannot write " + written.string());
    }
    std::filesystem::rename(written, file);
}

}  // namespace SimServiceProcess
