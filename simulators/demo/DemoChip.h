#pragma once

// What `make run DEMO=blank` offers for chip initialisation: a blank chip as
// it comes from its maker for "Virtual PCD 00 01", the directory of the four
// applet packages the initialisation loads, and the chip's transport key and
// the card-manager key for the settings beside the program, all made when the
// demo starts (test values, never a deployment's). After its initialisation
// the chip answers with the answer-to-reset written into it, that of the eID
// card, whose freshly installed applet is then personalised from a job file.

#include <string>

#include "simulators/card/SimCardDescription.h"

namespace DemoChip {

// Two 16-byte keys as 32 hex digits, random for this run.
struct Keys {
    std::string transportKey;
    std::string cardManagerKey;
};
Keys MakeKeys();

// The blank chip, opened by that transport key.
SimCardDescription BlankChip(const Keys& keys);

// The CAP files of the four packages ("sdosystem.cap", "filesystem.cap",
// "util.cap", "iasecc.cap") written into the directory, which is made when
// missing. Their components are demo bytes: the simulated chip keeps what it
// is loaded with and runs nothing of it.
void WriteApplets(const std::string& directory);
extern const char* const kAppletFiles[4];

// The settings of the initialisation: both keys and the directory the
// dialog starts with.
std::string InitializationSettings(const Keys& keys, const std::string& appletDirectory);

}  // namespace DemoChip
