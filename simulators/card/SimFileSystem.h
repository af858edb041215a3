#pragma once

// The ISO/IEC 7816-4 file system of the simulated card: a master file with
// folders (DF) and transparent elementary files (EF) below it, answering
// SELECT (master file, by path from the master file, by application name),
// READ BINARY, UPDATE BINARY, CREATE FILE and DELETE FILE. The current file is
// session state: a reset makes the master file current again.

#include <memory>
#include <optional>
#include <string>

#include "simulators/card/SimCard.h"
#include "simulators/card/SimCardDescription.h"

class SimFileSystem {
public:
    // Registers A4, B0, D6, E0 and E4 on the card with the files, the master
    // file's rules and the application of the description.
    SimFileSystem(SimCard& card, const SimCardDescription& description);

    // What the card holds now (paths as in the description; "" is the master file).
    bool Exists(const std::string& path) const;
    std::optional<SimBytes> Content(const std::string& path) const;  // an EF's bytes, all of its size
    std::optional<SimBytes> Fcp(const std::string& path) const;      // as SELECT with P2 04 answers it
    std::string CurrentPath() const;
    SimBytes SelectedApplication() const;                             // empty until selected by name

    // Puts the files as they are now into a description (files, master file).
    void Describe(SimCardDescription& into) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};
