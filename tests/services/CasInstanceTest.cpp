// The two process-wide configuration records, built from the configuration
// file beside this test program. The program's file name holds the product
// word, so the main record's second path is the same name without it. One
// process runs the whole life of both records, in order.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Terminal/foundation/Utilities.h"
#include "common/TempDir.h"
#include "common/TestHelpers.h"
#include "services/CasConfiguration.h"

namespace {

using namespace Zor::Middleware;
using Cas::CasConfiguration;

TEST(CasConfigurationInstance, LoadedOnceFromTheProgramsFileOrItsSecondPath) {
    const std::string primary = Terminal::GetModulePath() + ".cfg";
    ASSERT_NE(primary.find("Pravenna"), std::string::npos) << "the program's name must hold the word: " << primary;
    const std::string secondary = CasConfiguration::FallbackPath(primary).value();
    std::remove(primary.c_str());
    std::remove(secondary.c_str());

    // Neither file: both fail, and neither record is built.
    ExpectTerminalError([] { CasConfiguration::Instance(); }, -11, "Configuration not found");
    ExpectTerminalError([] { CasConfiguration::InstanceFN(); }, -11, "Configuration not found");

    // Only the second path: the main record is built from it on the next
    // call; the Fenn record never looks there.
    WriteFileText(secondary,
              "[CasService]\nHostName = second.example.test\nPort = 443\n"
              "[CasServiceFN]\nHostName = second-fn.example.test\nPort = 443\n");
    std::vector<const CasConfiguration*> seen(8);
    std::vector<std::thread> callers;
    for (auto& record : seen) {
        callers.emplace_back([&record] { record = &CasConfiguration::Instance(); });
    }
    for (auto& caller : callers) caller.join();
    for (const CasConfiguration* record : seen) EXPECT_EQ(record, &CasConfiguration::Instance());
    EXPECT_EQ(CasConfiguration::Instance().HostName, "second.example.test");
    ExpectTerminalError([] { CasConfiguration::InstanceFN(); }, -11, "Configuration not found");

    // The program's own file: the main record stays as it was built; the
    // Fenn record reads its own section there.
    WriteFileText(primary,
              "[CasService]\nHostName = first.example.test\nPort = 443\n"
              "[CasServiceFN]\nPort = 8443\n");
    EXPECT_EQ(CasConfiguration::Instance().HostName, "second.example.test");
    ExpectTerminalError([] { CasConfiguration::InstanceFN(); }, -11, "HostName is required");

    WriteFileText(primary, "[CasServiceFN]\nHostName = first-fn.example.test\nPort = 8443\nUseSsl = no\n");
    EXPECT_EQ(CasConfiguration::InstanceFN().HostName, "first-fn.example.test");
    EXPECT_EQ(CasConfiguration::InstanceFN().Port, 8443);
    EXPECT_FALSE(CasConfiguration::InstanceFN().UseSsl);
    std::remove(primary.c_str());
    EXPECT_EQ(CasConfiguration::InstanceFN().HostName, "first-fn.example.test") << "never loaded again";

    std::remove(secondary.c_str());
}

}  // namespace
