/*
 * A global googletest environment makes a fresh temporary directory before the first test, runs a
 * bash script to fill it, and deletes it after the last. Set-up, tear-down and the readers share
 * the path through one function-local static, so the readers give usable paths only once set-up
 * has run, not during static initialisation.
 */
#include "Fixtures.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace {

std::string& FixtureDirectory() {
    static std::string directory;
    return directory;
}

class FixtureEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zor-certs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // Stored before the script runs, so that TearDown still finds and removes the directory
        // when the script fails.
        FixtureDirectory() = pattern;

        std::string script = ZOR_CERT_FIXTURE_SCRIPT;
        char* argv[] = {const_cast<char*>("bash"), script.data(), pattern.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawnp(&pid, "bash", nullptr, nullptr, argv, environ), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "make-fixtures.sh failed";
    }
    void TearDown() override {
        std::error_code ignored;
        // The path is empty only when mkdtemp failed, and then there is nothing to remove.
        if (!FixtureDirectory().empty()) std::filesystem::remove_all(FixtureDirectory(), ignored);
    }
};

// googletest takes ownership of the environment, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new FixtureEnvironment);

}  // namespace

std::string FixturePath(const std::string& name) { return FixtureDirectory() + "/" + name; }

std::vector<uint8_t> ReadFixture(const std::string& name) {
    std::ifstream file(FixturePath(name), std::ios::binary);
    EXPECT_TRUE(file.is_open()) << name;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string ReadFixtureLine(const std::string& name, int line) {
    std::ifstream file(FixturePath(name));
    EXPECT_TRUE(file.is_open()) << name;
    std::string text;
    for (int i = 0; i <= line; ++i) std::getline(file, text);
    return text;
}
