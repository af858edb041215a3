/*
 * Makes the two ends of a chip initialisation fit together: the chip's description, the applet
 * archives and the settings text the program reads. One Keys value has to serve both the chip and
 * the settings, since every call of MakeKeys draws new keys. The archives are built in memory,
 * component by component, and need no keys.
 */
#include "simulators/demo/DemoChip.h"

#include <openssl/rand.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "simulators/card/CapArchive.h"

namespace DemoChip {

namespace {

std::string RandomKey() {
    SimBytes key(16);
    // Anything but 1 means the buffer holds no usable random bytes, so the start fails rather than
    // go on with a predictable key.
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) throw std::runtime_error("no random bytes");
    return SimToHex(key);
}

// A component file: its tag, its size in two bytes, then its body.
std::vector<uint8_t> Component(uint8_t tag, size_t bodySize) {
    // Three bytes more than the body, because the header below overwrites the first three.
    std::vector<uint8_t> bytes = ComponentBytes(tag, bodySize + 3);
    bytes[0] = tag;
    // High byte first: a body of 1400 bytes (0x0578) gives 05 78. Two bytes hold sizes up to
    // 65535.
    bytes[1] = static_cast<uint8_t>(bodySize >> 8);
    bytes[2] = static_cast<uint8_t>(bodySize);
    return bytes;
}

}  // namespace

// The order matters: WriteApplets pairs each name with a method size by index and gives the applet
// component to index 3.
const char* const kAppletFiles[4] = {"sdosystem.cap", "filesystem.cap", "util.cap", "iasecc.cap"};

Keys MakeKeys() { return {RandomKey(), RandomKey()}; }

SimCardDescription BlankChip(const Keys& keys) {
    return SimCardDescription::Parse("chip transport-key=" + keys.transportKey + " state=delivery atr=written\n");
}

void WriteApplets(const std::string& directory) {
    // A directory that already exists is no error, so the demo can start again in the same folder.
    std::filesystem::create_directories(directory);
    // The components a converter writes, under the package's path; the
    // descriptor is not loaded. Sizes that take one LOAD block and several.
    const size_t methodSizes[4] = {1400, 2300, 180, 3100};
    for (size_t i = 0; i < 4; ++i) {
        const std::string package = std::string(kAppletFiles[i]).substr(0, std::string(kAppletFiles[i]).find('.'));
        const std::string path = "qurc/" + package + "/javacard/";
        // Runs 16, 32, 48, 64, so that the packages differ in size: the constant pool's body is 76
        // bytes in the first and 124 in the fourth.
        const uint8_t seed = static_cast<uint8_t>(0x10 * (i + 1));
        std::vector<ArchiveEntry> entries = {{path + "Header.cap", Component(1, 24)},
                                             {path + "Directory.cap", Component(2, 32)},
                                             {path + "Import.cap", Component(4, 12)},
                                             {path + "ConstantPool.cap", Component(5, 60 + seed)},
                                             {path + "Class.cap", Component(6, 40 + seed)},
                                             {path + "Method.cap", Component(7, methodSizes[i])},
                                             {path + "StaticField.cap", Component(8, 14)},
                                             {path + "RefLocation.cap", Component(9, 30 + seed)},
                                             {path + "Descriptor.cap", Component(11, 90)}};
        // The package whose applet the initialisation installs.
        if (i == 3) entries.insert(entries.begin() + 3, {path + "Applet.cap", Component(3, 20)});
        WriteArchive(directory + "/" + kAppletFiles[i], entries, i % 2 == 1);
    }
}

std::string InitializationSettings(const Keys& keys, const std::string& appletDirectory) {
    return "[ChipInitialization]\nTransportKey = " + keys.transportKey + "\nCardManagerKey = " + keys.cardManagerKey +
           "\nAppletDirectory = " + appletDirectory + "\n";
}

}  // namespace DemoChip
