// The client of the document-security-object signing service: the request
// body and its frame, the reply's length field and content, the [Sod]
// settings, and whole exchanges with the simulated service on 127.0.0.1
// within their time limits.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Terminal/cardtypes/SodSigningClient.h"
#include "Terminal/foundation/Conversions.h"
#include "Terminal/foundation/TerminalException.h"
#include "common/TempDir.h"
#include "common/TestHelpers.h"
#include "foundation/LocalTcpServer.h"
#include "simulators/services/SimSodService.h"

using namespace Zor::Middleware::Terminal;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

Bytes Hex(const std::string& text) { return StringToBytes(text, Encoding::Hex); }

// Joins the parts in the order given. An empty part adds nothing, which lets the frame tests pass
// an empty body.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Takes the characters as raw bytes without a terminating zero. A literal passed here ends at its
// first zero byte, so content with zeros has to come from Hex instead.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Seven groups that look like the card's files: different sizes, bytes that
// give "+" and "/" in Base64, two empty groups.
SodDataGroups SampleGroups(size_t pictureSize = 1000) {
    Bytes picture(pictureSize);
    // The factor 37 is odd, so the pattern runs through all 256 byte values before it repeats: 11,
    // 48, 85 and so on. A shifted or cut picture therefore does not compare equal by chance.
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 37 + 11);
    // The literal is split before "Ana" because a hexadecimal escape takes every hex digit that
    // follows, and "\x03A" would become one character.
    return {Hex("5A0A43524F00000A0B0C0DFF"), Text("\x01\x0a\x01\x03" "Ana" "\x02\x03" "Kos"), picture,
            Hex("FBFFBF"), Hex("03820004308200"), Bytes{}, Bytes{}};
}

std::string SodConfiguration(int port, int timeoutMs) {
    return "[Sod]\nAddress = 127.0.0.1\nPort = " + std::to_string(port) + "\nTimeout = " + std::to_string(timeoutMs) +
           "\n";
}

// A configuration file in a fresh directory for one exchange.
class Configuration {
public:
    // Path() can be used here because dir_ is constructed before the constructor body runs.
    explicit Configuration(const std::string& text) { WriteFileText(Path(), text); }
    std::string Path() const { return dir_.File("program.cfg"); }

private:
    TempDir dir_;
};

}  // namespace

// Index i of the groups becomes field dataGroup i+1. An empty group keeps its field with nothing
// behind the equals sign, and "+", "/" and "=" go out without percent escapes, so the usual form
// encoding would break this format.
TEST(SodRequestBodyTest, FieldsInOrderWithTheGroupsInBase64AsTheyAre) {
    SodDataGroups groups;
    groups[0] = Hex("FBFFBF");  // "+/+/"
    groups[1] = Hex("FF");      // "/w=="
    groups[3] = Text("holder");
    EXPECT_EQ(BuildSodRequestBody(groups),
              "workerName=MRTDSODSigner&dataGroup1=+/+/&dataGroup2=/w==&dataGroup3=&dataGroup4=aG9sZGVy"
              "&dataGroup5=&dataGroup6=&dataGroup7=&dataGroup8=&dataGroup9=&dataGroup10=&dataGroup11="
              "&dataGroup12=&dataGroup13=&dataGroup14=&dataGroup15=&dataGroup16=&encoding=base64"
              "&ldsVersion=0107&submit=Submit");
}

// The rows sit on both sides of each change of form: up to 127 the length is the byte itself, from
// 128 it follows 81, and from 256 it takes two bytes behind 82, as 300 = 0x012C gives 82 01 2C.
// 65536 would need a third length byte and is refused.
TEST(SodRequestFrameTest, BodyBehindItsBerLength) {
    struct Case {
        size_t bodySize;
        const char* lengthField;  // nullptr: refused
    } cases[] = {
        {0, "00"},     {1, "01"},       {127, "7F"},       {128, "8180"},         {255, "81FF"},
        {256, "820100"}, {300, "82012C"}, {65535, "82FFFF"}, {65536, nullptr}, {100000, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bodySize);
        std::string body(c.bodySize, 'a');
        // A different last byte shows a body that lost its end or was shifted. back() must not be
        // called on an empty string, hence the check for the row of size 0.
        if (!body.empty()) body.back() = 'z';
        if (c.lengthField == nullptr) {
            ExpectTerminalError([&] { FrameSodRequest(body); }, -4, "Request too large.");
            continue;
        }
        const Bytes field = Hex(c.lengthField);
        EXPECT_EQ(FrameSodRequest(body), Concat({field, Text(body)}));
    }
}

// Decoding takes two steps: the first byte tells how many more to read, then both together give
// the length, as 82 with 01 00 gives 1 * 256 + 0 = 256. A length in a longer form than needed,
// such as 81 05, is accepted.
TEST(SodReplyTest, LengthFieldTable) {
    struct Case {
        uint8_t first;
        size_t further;   // length bytes that follow
        const char* bytes;  // those bytes
        long length;      // -1: refused
    } cases[] = {
        {0x00, 0, "", 0},          {0x05, 0, "", 5},         {0x7F, 0, "", 127},
        {0x81, 1, "05", 5},        {0x81, 1, "FF", 255},     {0x82, 2, "0100", 256},
        {0x82, 2, "FFFF", 65535},  {0x80, 0, "", -1},        {0x83, 3, "000001", -1},
        {0x84, 4, "00000001", -1}, {0x88, 0, "", -1},        {0xFF, 7, "00000000000000", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.first));
        // The count is checked for refused rows as well, because the refusal comes only from the
        // second step. With the top bit set it equals the low three bits: 83 gives 3, 88 gives 0
        // and FF gives 7.
        EXPECT_EQ(SodReplyFurtherLengthBytes(c.first), c.further);
        // The -1 has to be sorted out before the cast below, which would turn it into a huge size.
        if (c.length < 0) {
            ExpectTerminalError([&] { DecodeSodReplyLength(c.first, Hex(c.bytes)); }, -4, "Length tag not recognized.");
        } else {
            EXPECT_EQ(DecodeSodReplyLength(c.first, Hex(c.bytes)), static_cast<size_t>(c.length));
        }
    }
}

// Two conditions are checked in turn: the content must hold an empty line somewhere, then the
// first 77 82 anywhere in it starts the object, even ahead of that line. In 77 30 77 82 77 the
// search passes the lone 77 and returns 77 82 77. A 77 as the very last byte is no match.
TEST(SodReplyTest, ObjectFromTheFirst7782ToTheEnd) {
    struct Case {
        const char* name;
        Bytes content;
        const char* message;  // nullptr: succeeds with `object`
        Bytes object;
    } cases[] = {
        {"header then object", Concat({Text("H: 1\r\n\r\n"), Hex("7782000130")}), nullptr, Hex("7782000130")},
        {"trailing bytes kept", Concat({Text("\r\n\r\n"), Hex("77820001309000AA")}), nullptr, Hex("77820001309000AA")},
        {"first 7782 wins", Concat({Text("\r\n\r\n"), Hex("7782AA7782BB")}), nullptr, Hex("7782AA7782BB")},
        {"object before the header", Concat({Hex("778201"), Text("\r\n\r\n")}), nullptr,
         Concat({Hex("778201"), Text("\r\n\r\n")})},
        {"no empty line", Concat({Text("H: 1\r\n"), Hex("7782000130")}), "Pattern1 not found.", {}},
        {"7782 after a lone 77", Concat({Text("\r\n\r\n"), Hex("77307782"), Hex("77")}), nullptr, Hex("778277")},
        {"only 77 at the end", Concat({Text("\r\n\r\n"), Hex("3077")}), "Pattern2 not found.", {}},
        {"empty", {}, "Pattern1 not found.", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.message != nullptr) {
            ExpectTerminalError([&] { ExtractSecurityObject(c.content); }, -4, c.message);
        } else {
            EXPECT_EQ(ExtractSecurityObject(c.content), c.object);
        }
    }
}

// A missing section or key gives the default, and so does a value that is not a number. A number
// out of range is an error instead of falling back: the port must lie in 1 to 65535 and the
// timeout must be above 0. Prefixes choose the base, so a timeout of 0x10 reads as 16.
TEST(SodSettingsTest, SectionKeysDefaultsAndChecks) {
    struct Case {
        const char* name;
        const char* file;  // nullptr: no file
        const char* message;  // nullptr: reads address, port, timeout
        const char* address;
        int port;
        unsigned long timeoutMs;
    } cases[] = {
        {"no file", nullptr, "Invalid configuration at line -1", "", 0, 0},
        {"no section", "[Log]\nIsEnabled = no\n", nullptr, "localhost", 35000, 30000},
        {"all keys", "[Sod]\nAddress = sod.example\nPort = 4000\nTimeout = 1500\n", nullptr, "sod.example", 4000, 1500},
        {"any letter case", "[sod]\naddress = 10.1.2.3\nPORT = 4001\n", nullptr, "10.1.2.3", 4001, 30000},
        {"hexadecimal", "[Sod]\nPort = 0x88B8\n", nullptr, "localhost", 35000, 30000},
        {"octal", "[Sod]\nPort = 0104270\nTimeout = 0x10\n", nullptr, "localhost", 35000, 16},
        {"no number", "[Sod]\nPort = abc\nTimeout = soon\n", nullptr, "localhost", 35000, 30000},
        {"bad line", "[Sod]\nPort = 4000\nbroken\n", "Invalid configuration at line 3", "", 0, 0},
        {"port 0", "[Sod]\nPort = 0\n", "[Sod] Port is invalid", "", 0, 0},
        {"port 65535", "[Sod]\nPort = 65535\n", nullptr, "localhost", 65535, 30000},
        {"port 65536", "[Sod]\nPort = 65536\n", "[Sod] Port is invalid", "", 0, 0},
        {"port 70000", "[Sod]\nPort = 70000\n", "[Sod] Port is invalid", "", 0, 0},
        {"port -1", "[Sod]\nPort = -1\n", "[Sod] Port is invalid", "", 0, 0},
        {"timeout 0", "[Sod]\nTimeout = 0\n", "[Sod] Timeout is invalid", "", 0, 0},
        {"timeout -1", "[Sod]\nTimeout = -1\n", "[Sod] Timeout is invalid", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("program.cfg");
        // Without this write the path names a file that does not exist, which is reported as line
        // -1.
        if (c.file != nullptr) WriteFileText(path, c.file);
        if (c.message != nullptr) {
            ExpectTerminalError([&] { ReadSodServiceSettings(path); }, -11, c.message);
            continue;
        }
        const SodServiceSettings settings = ReadSodServiceSettings(path);
        EXPECT_EQ(settings.address, c.address);
        EXPECT_EQ(settings.port, c.port);
        EXPECT_EQ(settings.timeoutMs, c.timeoutMs);
    }
}

TEST(SodExchangeTest, TheServiceGetsTheGroupsAndTheObjectComesBack) {
    // Pictures of 0, 40 and 30000 bytes give bodies framed with 81 and 82.
    for (const size_t pictureSize : {size_t{0}, size_t{40}, size_t{30000}}) {
        SCOPED_TRACE(pictureSize);
        // A new service for each size starts with an empty request list, so waiting for one
        // request means this exchange.
        SimSodService service;
        const Configuration configuration(SodConfiguration(service.Port(), 10000));
        const SodDataGroups groups = SampleGroups(pictureSize);
        const Bytes object = RequestSecurityObject(configuration.Path(), groups);

        ASSERT_TRUE(service.WaitForRequests(1, 5s));
        const auto requests = service.Requests();
        // Stops the test here on a wrong count, because requests[0] below would otherwise read
        // past the end of an empty list.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].error, "");
        // These are the groups as the service decoded them, so this checks the Base64 round trip,
        // while the next line checks the exact text that was sent.
        for (size_t i = 0; i < groups.size(); ++i) EXPECT_EQ(requests[0].dataGroups[i], groups[i]) << "group " << i + 1;
        EXPECT_EQ(requests[0].body, BuildSodRequestBody(groups));
        // ObjectFor works out the expected object from the same groups, so a match shows that
        // neither the request nor the reply changed on the way.
        EXPECT_EQ(object, SimSodService::ObjectFor(groups));
        EXPECT_EQ(Bytes(object.begin(), object.begin() + 2), Hex("7782"));
    }
}

TEST(SodExchangeTest, ReplyFramesAsTheServiceSendsThem) {
    const Bytes object = Hex("778200043001020304");
    // The first two rows put this size into a single byte, and the short form needs it below 128.
    // A longer header or object would turn that byte into a different length field.
    const Bytes content = Concat({Text(SimSodService::kHeader), object});
    struct Case {
        const char* name;
        // The complete reply with its length field, sent as it stands, so a row can announce a
        // length that does not match its bytes.
        Bytes raw;
        int code;  // 0: the object
        const char* message;
        Bytes result;
    } cases[] = {
        {"short form", Concat({Bytes{static_cast<uint8_t>(content.size())}, content}), 0, "", object},
        {"82 framed", Concat({Hex("8200"), Bytes{static_cast<uint8_t>(content.size())}, content}), 0, "", object},
        // Five content bytes are read, not the 77 82 behind them.
        {"81 05 and five bytes", Concat({Hex("8105"), Text("\r\n\r\n"), Hex("77827782")}), -4, "Pattern2 not found.", {}},
        {"83 and three bytes", Hex("830000040D0A0D0A"), -4, "Length tag not recognized.", {}},
        {"83 and two bytes", Hex("830000"), -3, "Timeout when receiving data to the socket.", {}},
        {"no empty line", Concat({Hex("09"), Text("H: 1\r\n"), Hex("778200")}), -4, "Pattern1 not found.", {}},
        {"no 7782", Concat({Hex("06"), Text("\r\n\r\n"), Hex("7730")}), -4, "Pattern2 not found.", {}},
        {"content cut short", Concat({Hex("8200"), Bytes{static_cast<uint8_t>(content.size() + 1)}, content}), -3,
         "Timeout when receiving data to the socket.", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimSodService service({SimSodService::Answer::Raw, c.raw, {}});
        // Two rows promise more bytes than they send: 83 announces three length bytes but two
        // come, and the cut content is one byte short. Each waits out this whole time limit, so it
        // is kept short.
        const Configuration configuration(SodConfiguration(service.Port(), 300));
        // Declared outside the lambda so that the object can be compared after the call. It stays
        // empty when the request throws.
        Bytes result;
        ExpectOutcome([&] { result = RequestSecurityObject(configuration.Path(), SampleGroups()); }, c.code, c.message,
                      "");
        if (c.code == 0) {
            EXPECT_EQ(result, c.result);
        }
    }

    // Bytes after the object stay at the end of the result.
    SimSodService trailing({SimSodService::Answer::Sign, {}, Hex("9000A5")});
    const Configuration configuration(SodConfiguration(trailing.Port(), 10000));
    EXPECT_EQ(RequestSecurityObject(configuration.Path(), SampleGroups()),
              Concat({SimSodService::ObjectFor(SampleGroups()), Hex("9000A5")}));
}

TEST(SodExchangeTest, RefusedBeforeConnecting) {
    // All refused rows and the final good request share this one service, which lets the
    // connection count near the end prove that no refused row reached it.
    SimSodService service;
    struct Case {
        const char* name;
        std::string file;
        SodDataGroups groups;
        int code;
        const char* message;
    } cases[] = {
        // A port above 16 bits would otherwise wrap round to the service's.
        {"port wrapping to the service", SodConfiguration(service.Port() + 65536, 10000), SampleGroups(), -11,
         "[Sod] Port is invalid"},
        {"bad line", SodConfiguration(service.Port(), 10000) + "broken\n", SampleGroups(), -11,
         "Invalid configuration at line 5"},
        {"body over 65535 bytes", SodConfiguration(service.Port(), 10000), SampleGroups(49000), -4,
         "Request too large."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Configuration configuration(c.file);
        ExpectTerminalError([&] { RequestSecurityObject(configuration.Path(), c.groups); }, c.code, c.message);
    }
    // Base64 turns 49000 bytes into 65336 characters. The field names, fixed values and other
    // groups add 317, giving 65653, which is over the limit of 65535.
    ASSERT_GT(BuildSodRequestBody(SampleGroups(49000)).size(), 65535u);
    // A picture that still fits goes through, on the first connection made.
    const Configuration configuration(SodConfiguration(service.Port(), 10000));
    // 48900 bytes become 65200 characters, and with the same 317 the body has 65517. The lower
    // bound keeps the sample close to the limit if the fixed fields ever change.
    ASSERT_GT(BuildSodRequestBody(SampleGroups(48900)).size(), 65500u);
    ASSERT_LE(BuildSodRequestBody(SampleGroups(48900)).size(), 65535u);
    EXPECT_EQ(RequestSecurityObject(configuration.Path(), SampleGroups(48900)),
              SimSodService::ObjectFor(SampleGroups(48900)));
    // Only the request just above connected. A refused row that opened a connection before its
    // check would raise this count.
    EXPECT_EQ(service.Connections(), 1u);

    TempDir empty;
    ExpectTerminalError([&] { RequestSecurityObject(empty.File("missing.cfg"), SampleGroups()); }, -11,
                        "Invalid configuration at line -1");
}

TEST(SodExchangeTest, TimeLimits) {
    constexpr int kTimeoutMs = 200;
    struct Case {
        const char* name;
        SimSodService::Answer answer;  // the service's way of failing
        // The closing row has 20000 ms, well above the 10 s allowed below, so a client that
        // ignored the close and waited for its limit would fail the check.
        int timeoutMs;
        const char* message;
        bool waitsOutTheTimeout;
    } cases[] = {
        {"silent service", SimSodService::Answer::Silent, kTimeoutMs, "Timeout when receiving data to the socket.",
         true},
        // A closed connection ends the wait at once, however long the time-out.
        {"closing mid-reply", SimSodService::Answer::CloseMidReply, 20000,
         "Connection lost when receiving data to the socket.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimSodService service({c.answer, {}, {}});
        const Configuration configuration(SodConfiguration(service.Port(), c.timeoutMs));
        const auto start = Clock::now();
        ExpectTerminalError([&] { RequestSecurityObject(configuration.Path(), SampleGroups()); }, -3, c.message);
        const auto elapsed = Clock::now() - start;
        if (c.waitsOutTheTimeout) {
            // The lower bound catches a client that gives up early. The upper one leaves two
            // seconds for a slow machine and still catches a wait without a limit.
            EXPECT_GE(elapsed, std::chrono::milliseconds(c.timeoutMs));
            EXPECT_LT(elapsed, std::chrono::milliseconds(c.timeoutMs) + 2s);
        } else {
            EXPECT_LT(elapsed, 10s) << "the client waited for its time-out";
        }
        // The request must have arrived whole and well formed, so the error above comes from the
        // reply and not from a failed send.
        ASSERT_TRUE(service.WaitForRequests(1, 5s));
        EXPECT_EQ(service.Requests()[0].error, "");
        // After a timeout the client has to close its own socket, since the silent service does
        // not end the connection for it.
        if (c.answer == SimSodService::Answer::Silent) {
            EXPECT_TRUE(WaitFor([&] { return service.ClientCloses() == 1; }, 5s)) << "the connection stays open";
        }
    }

    // Stays in scope during the request so that the port remains taken. Error 111 is ECONNREFUSED
    // on Linux, an immediate refusal rather than a timeout.
    const BoundPort refusing;
    const Configuration refused(SodConfiguration(refusing.Port(), kTimeoutMs));
    ExpectTerminalError([&] { RequestSecurityObject(refused.Path(), SampleGroups()); }, -3,
                        "Cannot connect to the socket. Error code: 111");

    // Here connecting itself gets no answer. Error 110 is ETIMEDOUT, and the times checked below
    // show that the configured limit also covers connecting, where the system's own limit would be
    // far longer.
    const HeldBackListener heldBack;
    const Configuration held(SodConfiguration(heldBack.Port(), kTimeoutMs));
    const auto start = Clock::now();
    ExpectTerminalError([&] { RequestSecurityObject(held.Path(), SampleGroups()); }, -3,
                        "Cannot connect to the socket. Error code: 110");
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(kTimeoutMs));
    EXPECT_LT(elapsed, std::chrono::milliseconds(kTimeoutMs) + 2s);
}

// Writes to a plain socket instead of going through the client, because the client's framing
// cannot produce these broken requests.
TEST(SimSodServiceTest, RefusesFramesAndFormsThatBreakTheContract) {
    const std::string good = BuildSodRequestBody(SampleGroups());
    // Takes the length field apart from the body so that the two can disagree.
    auto frame = [](const Bytes& lengthField, const std::string& body) { return Concat({lengthField, Text(body)}); };
    // Uses the 82 form whatever the size. The good body has 1653 bytes, 0x0675, so its field is 82
    // 06 75.
    auto length = [](size_t n) {
        return Bytes{0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    };
    std::string swapped = good;
    // The 31 characters are replaced by 31 others, so the order of the two fields is the only
    // thing wrong.
    swapped.replace(swapped.find("encoding=base64&ldsVersion=0107"), 31, "ldsVersion=0107&encoding=base64");
    std::string badBase64 = good;
    // The 11 skips "dataGroup4=" to reach its value "+/+/". The replacement has the same four
    // characters in length but puts a letter behind the padding.
    badBase64.replace(badBase64.find("dataGroup4=") + 11, 4, "+/=A");
    std::string escaped = good;
    // Replaces the leading "+" by its percent escape. The body grows by two characters, so its
    // frame takes the length from the changed text and the refusal comes from the Base64 alone.
    escaped.replace(escaped.find("dataGroup4=") + 11, 1, "%2B");
    struct Case {
        const char* name;
        Bytes frame;
        const char* error;
    } cases[] = {
        {"well-formed", frame(length(good.size()), good), ""},
        {"length one short", frame(length(good.size() - 1), good), "body longer than its length field"},
        {"length one long", frame(length(good.size() + 1), good), "body shorter than its length field"},
        {"fields out of order", frame(length(swapped.size()), swapped), "expected field encoding, got ldsVersion"},
        {"padding inside", frame(length(badBase64.size()), badBase64), "dataGroup4 is not Base64"},
        {"escaped Base64", frame(length(escaped.size()), escaped), "dataGroup4 is not Base64"},
        {"length field 83", frame(Hex("83000100"), good), "length field not 81 or 82"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimSodService service;
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(service.Port());
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::send(client, c.frame.data(), c.frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.frame.size()));
        // This frame announces one byte more than it sends. Closing only the sending side gives
        // the service an end of stream in place of that byte. The row is found by its name, so a
        // new name in the table has to be repeated here.
        if (std::string(c.name) == "length one long") ::shutdown(client, SHUT_WR);
        ASSERT_TRUE(service.WaitForRequests(1, 15s));
        // An empty text means that the service accepted the request, as in the first row, which
        // shows that the hand-made frames are valid until something is changed in them.
        EXPECT_EQ(service.Requests()[0].error, c.error);
        ::close(client);
    }
}
