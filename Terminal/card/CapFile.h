#pragma once

// CAP files: ZIP archives of an applet package's component files. The card
// takes the components it runs in one fixed order, joined into the data of a
// load file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Zor::Middleware::Terminal {

// The components a card loads, in load order; entries of other names (such as
// the descriptor and debug components) stay in the archive.
inline constexpr std::array<const char*, 10> kCapComponentNames = {
    "Header.cap", "Directory.cap",   "Import.cap", "Applet.cap",       "Class.cap",
    "Method.cap", "StaticField.cap", "Export.cap", "ConstantPool.cap", "RefLocation.cap"};

// The most component data one load file can carry: its length field has two bytes.
inline constexpr size_t kMaxCapComponentData = 0xFFFF;

// The largest CAP file read: far above any package a card takes, and small
// enough that a wrong file (a disk image, a film) is never read into memory.
inline constexpr size_t kMaxCapFileSize = size_t{1} << 20;

// Reads the CAP file at the path and returns its components joined in load
// order. -1 "Unable to load CAP file to memory." when the file cannot be
// opened or read, is not a regular file or is empty; -4 "Load file too
// large." for a file over kMaxCapFileSize, before any of it is read;
// otherwise as ReadCapComponents.
std::vector<uint8_t> LoadCapFile(const std::string& path);

// The same for archive bytes in memory. An entry is a component when its name
// after the last "/" is the component's name; every such entry counts, in
// archive order. Entries may be stored or deflated. -1 "Loaded file is not a
// CAP file." for bytes that are not a readable ZIP archive or hold no
// "Header.cap"; -4 "Load file too large." for more than kMaxCapFileSize
// bytes, and once the components reach 65,536 bytes (nothing beyond that is
// inflated).
std::vector<uint8_t> ReadCapComponents(const std::vector<uint8_t>& archive);

}  // namespace Zor::Middleware::Terminal
