// Reading the service endpoint sections of the configuration file.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Terminal/foundation/Utilities.h"
#include "common/TempDir.h"
#include "common/TestHelpers.h"
#include "services/CasConfiguration.h"
#include "services/Namespaces.h"

namespace {

using namespace Zor::Middleware;
using Cas::CasConfiguration;

// Configuration files in a directory of their own, removed at the end.
class CasConfigurationTest : public testing::Test {
protected:
    // The counter gives every call a new name, program0.cfg, then program1.cfg and so on, so a
    // test can write several files without one replacing another.
    std::string Write(const std::string& content) {
        const std::string path = directory_.File("program" + std::to_string(files_++) + ".cfg");
        WriteFileText(path, content);
        return path;
    }

    // A [CasService] section with these lines.
    CasConfiguration LoadMain(const std::string& lines) {
        // The text is simply placed after the [CasService] header, so a caller can end that
        // section and open another one, as the tests that add [Cms] do.
        CasConfiguration configuration;
        configuration.Load(Write("[CasService]\n" + lines));
        return configuration;
    }

    // The expected CA paths are this string with the configured name appended directly; no
    // separator is put between them.
    static std::string ProgramDirectory() { return Terminal::GetModuleDirectory(); }

    TempDir directory_;
    int files_ = 0;
};

// Every configuration failure tested here carries code -11, so the message alone tells one cause
// from another.
void ExpectConfigurationError(const std::function<void()>& f, const std::string& message) {
    ExpectTerminalError(f, -11, message);
}

TEST_F(CasConfigurationTest, SmallestSectionTakesTheDefaults) {
    const CasConfiguration c = LoadMain("HostName = cms.example.test\nPort = 0x1BB\n");
    EXPECT_EQ(c.HostName, "cms.example.test");
    // The hexadecimal form is read as a number: 0x1BB is 256 + 176 + 11 = 443.
    EXPECT_EQ(c.Port, 443);
    EXPECT_TRUE(c.UseSsl) << "TLS unless a section turns it off";
    EXPECT_EQ(c.SslCaCertificate, ProgramDirectory() + "cacert.pem");
    EXPECT_EQ(c.CmsSslCaCertificate, ProgramDirectory() + "cacert.pem");
    EXPECT_EQ(c.Timeout, 30);
}

// The prefix picks the base and reading stops at the first character that does not fit: 8443abc
// gives 8443, and 010 is octal, so 8. A negative number passes through, while a result of 0 counts
// as no port, whether it comes from 0, from 0x or from a word.
TEST_F(CasConfigurationTest, PortIsTheLeadingNumber) {
    struct Case {
        std::string line;
        std::optional<long> port;  // nothing: "Port is required"
    };
    for (const Case& c : std::vector<Case>{
             {"Port = 0x1BB", 443},
             {"Port = 0X1bb", 443},
             {"Port = 8443abc", 8443},
             {"Port = 010", 8},
             {"Port = -1", -1},
             {"Port = +8080", 8080},
             {"Port = abc", std::nullopt},
             {"Port = 0", std::nullopt},
             {"Port = 0x", std::nullopt},
             {"Port =", std::nullopt},
             {"", std::nullopt},
         }) {
        SCOPED_TRACE(c.line);
        const std::string lines = "HostName = h\n" + c.line + "\n";
        if (c.port) {
            EXPECT_EQ(LoadMain(lines).Port, *c.port);
        } else {
            // A missing line, an empty value and a value that reads as zero all end in the same
            // message.
            ExpectConfigurationError([&] { LoadMain(lines); }, "Port is required");
        }
    }
}

// The whole word has to match, in any case: "Off" turns TLS off but "falsey" does not. An unknown
// or empty value leaves it on.
TEST_F(CasConfigurationTest, OnlyAnExplicitFalseTurnsTlsOff) {
    struct Case {
        std::string value;
        bool useSsl;
    };
    for (const Case& c : std::vector<Case>{{"false", false}, {"NO", false}, {"Off", false}, {"0", false},
                                           {"true", true}, {"YES", true}, {"on", true}, {"1", true},
                                           {"maybe", true}, {"", true}, {"falsey", true}}) {
        EXPECT_EQ(LoadMain("HostName = h\nPort = 1\nUseSsl = " + c.value + "\n").UseSsl, c.useSsl) << c.value;
    }
}

// An empty value is treated like a missing key. With no lines at all both required keys are absent
// and HostName is the one reported, so it is checked before the port.
TEST_F(CasConfigurationTest, HostNameIsRequired) {
    for (const std::string& lines : {std::string(), std::string("Port = 443\n"), std::string("HostName =\nPort = 1\n")}) {
        ExpectConfigurationError([&] { LoadMain(lines); }, "HostName is required");
    }
}

// This holds for section headers as well as for keys.
TEST_F(CasConfigurationTest, NamesMatchInAnyCase) {
    for (const std::string& file : {std::string("[casservice]\nhostname = h1\nPORT = 7\nusessl = no\n"),
                                    std::string("[CASSERVICE]\nHOSTNAME = h1\nport = 7\nUSESSL = no\n")}) {
        CasConfiguration c;
        c.Load(Write(file));
        EXPECT_EQ(c.HostName, "h1");
        EXPECT_EQ(c.Port, 7);
        EXPECT_FALSE(c.UseSsl);
    }
}

TEST_F(CasConfigurationTest, CaFilesAreTakenFromBesideTheProgram) {
    const CasConfiguration c = LoadMain("HostName = h\nPort = 1\nSslCaCertificate = /etc/ssl/ca.pem\n"
                                        "[Cms]\nCmsSslCaCertificate = cms/ca.pem\n");
    // A configured path that starts with a slash is not treated as absolute; it is appended to the
    // program directory like a relative one.
    EXPECT_EQ(c.SslCaCertificate, ProgramDirectory() + "/etc/ssl/ca.pem");
    EXPECT_EQ(c.CmsSslCaCertificate, ProgramDirectory() + "cms/ca.pem");
}

// Unlike the port, the timeout must be a number from end to end: "5s" is refused although
// "8443abc" is a valid port. An empty value is an error too, whereas leaving the key out gives 30.
TEST_F(CasConfigurationTest, TimeoutIsWholeSecondsAboveZero) {
    EXPECT_EQ(LoadMain("HostName = h\nPort = 1\nTimeout = 5\n").Timeout, 5);
    for (const char* value : {"0", "-3", "abc", "5s", "1.5", "", "99999999999"}) {
        ExpectConfigurationError([&] { LoadMain(std::string("HostName = h\nPort = 1\nTimeout = ") + value + "\n"); },
                                 "Timeout is invalid");
    }
}

TEST_F(CasConfigurationTest, FileErrors) {
    CasConfiguration c;
    ExpectConfigurationError([&] { c.Load(directory_.File("missing.cfg")); }, "Configuration not found");
    ExpectConfigurationError([&] { c.LoadFN(directory_.File("missing.cfg")); }, "Configuration not found");
    const std::string broken = Write("[CasService]\nHostName = h\n[unclosed\nPort = 1\n");
    // Lines are counted from 1, and the header without its closing bracket is the third.
    ExpectConfigurationError([&] { c.Load(broken); }, "Invalid configuration at line 3");
}

// Fields are stored as they are read and are not rolled back, so after an exception the object
// holds a mix of new and earlier values.
TEST_F(CasConfigurationTest, FailureKeepsTheFieldsReadBeforeIt) {
    CasConfiguration c;
    ExpectConfigurationError([&] { c.Load(Write("[CasService]\nHostName = h2\nPort = x\n")); }, "Port is required");
    EXPECT_EQ(c.HostName, "h2");
}

TEST_F(CasConfigurationTest, EachInstanceReadsItsOwnSection) {
    const std::string path = Write(
        "[CasService]\nHostName = main.example.test\nPort = 443\n"
        "[CasServiceFN]\nPort = 8443\n");
    CasConfiguration main;
    main.Load(path);
    EXPECT_EQ(main.HostName, "main.example.test");
    CasConfiguration fenn;
    // The host name in [CasService] does not stand in for the one missing from [CasServiceFN].
    ExpectConfigurationError([&] { fenn.LoadFN(path); }, "HostName is required");

    CasConfiguration onlyFenn;
    onlyFenn.LoadFN(Write("[CasServiceFN]\nHostName = fn.example.test\nPort = 9443\nUseSsl = off\nTimeout = 4\n"));
    EXPECT_EQ(onlyFenn.HostName, "fn.example.test");
    EXPECT_EQ(onlyFenn.Port, 9443);
    EXPECT_FALSE(onlyFenn.UseSsl);
    EXPECT_EQ(onlyFenn.Timeout, 4);
    ExpectConfigurationError([&] { CasConfiguration().LoadFN(Write("[CasService]\nHostName = h\nPort = 1\n")); },
                             "HostName is required");
}

// Loading a record also sets a namespace shared by the whole process, which is why it outlives the
// temporary configuration that LoadMain returns.
TEST_F(CasConfigurationTest, CmsNamespaceIsTakenFromTheCmsSection) {
    LoadMain("HostName = h\nPort = 1\n[Cms]\nNamespaceUri = https://cms.example.test/ns\n");
    EXPECT_EQ(Cas::GetCmsNamespace(), "https://cms.example.test/ns");
    LoadMain("HostName = h\nPort = 1\n");
    EXPECT_EQ(Cas::GetCmsNamespace(), "https://cms.example.test/ns") << "no key leaves the URI alone";
    // Puts the shared value back, so tests that run later in this process do not see the example
    // URI.
    Cas::SetCmsNamespace(Cas::DefaultCmsNamespace);
}

// Only the last occurrence goes, so a directory with the same word survives when the file name
// holds it too. If the directory has the only one, that is cut and leaves "/opt//tool.cfg". The
// match is case-sensitive, and no match gives no path.
TEST(CasConfigurationFallback, LastOccurrenceOfTheWordIsRemoved) {
    struct Case {
        std::string path;
        std::optional<std::string> fallback;
    };
    for (const Case& c : std::vector<Case>{
             {"/opt/Pravenna/PravennaTool.cfg", "/opt/Pravenna/Tool.cfg"},
             {"/opt/Pravenna/tool.cfg", "/opt//tool.cfg"},
             {"/opt/x/prog.cfg", std::nullopt},
             {"/opt/pravenna/PRAVENNA.cfg", std::nullopt},
         }) {
        EXPECT_EQ(CasConfiguration::FallbackPath(c.path), c.fallback) << c.path;
    }
}

}  // namespace
