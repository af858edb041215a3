#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Certificates, keys and PKCS#12 files made once per test run by
// make-fixtures.sh in a temporary directory that is removed at the end.
std::string FixturePath(const std::string& name);
std::vector<uint8_t> ReadFixture(const std::string& name);
// Line `line` (counted from 0) of a text fixture, without its line end.
std::string ReadFixtureLine(const std::string& name, int line = 0);
