#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace Zor::Middleware::Terminal {

// Path of the program file; empty when it cannot be found.
std::string GetModulePath();
// Directory of the program file, with its trailing '/'.
std::string GetModuleDirectory();

std::string Base64Encode(const uint8_t* data, uint32_t length);

// Alphanumeric text from the system's secure random source.
std::string GenerateRandomString(int length);

// Fixed-point text; an all-zero fraction is cut to a single '0'.
std::string FormatNumber(double value, int decimals);

// 1 when the second version is the higher one, 0 when both texts are identical, else -1.
int CompareVersions(const std::string& first, const std::string& second);

// Readable, fully qualified type name of a run-time type name.
std::string Demangle(const std::string& mangled);

template <typename T>
std::string TypeName() {
    return Demangle(typeid(T).name());
}

// Optional card-object fields are owned pointers: null means absent.
void AssignOptional(uint8_t value, std::unique_ptr<uint8_t>& field);
void AssignOptional(const std::vector<uint8_t>& value, std::unique_ptr<std::vector<uint8_t>>& field);

}  // namespace Zor::Middleware::Terminal
