/*
 * Reads one length-prefixed form request per connection, checks it strictly and answers with a
 * framed header block and an object made of the digests of its data groups. The listener hands
 * each connection to Serve, which pulls bytes through ReadExactly, lets ParseRequestBody judge the
 * body, builds the answer with ObjectFor and BerLength, and sends it with WriteAll. The outcome is
 * recorded before an answer goes out, and a refused request gets none. The recorded requests and
 * the count of client closes are shared with the calling test threads, so both are touched only
 * under the mutex, and each change wakes the waiters.
 */
#include "simulators/services/SimSodService.h"

#include <poll.h>
#include <sys/socket.h>

#include <openssl/evp.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace {

// A frame whose announced body ends before this many milliseconds of quiet
// is taken as complete; bytes after it mean the length field was too short.
constexpr int kTrailingQuietMs = 20;

// A character's position here is its six-bit value: A is 0 and / is 63.
const std::string kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Strict Base64: whole groups of four, the alphabet only, "=" only as the
// last one or two characters of the text.
std::optional<SimSodService::Bytes> DecodeBase64(const std::string& text) {
    // An empty text passes this test, skips the loop and decodes to no bytes, so an empty data
    // group is accepted.
    if (text.size() % 4 != 0) return std::nullopt;
    SimSodService::Bytes out;
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t group = 0;
        int padding = 0;
        for (size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=') {
                // Padding may stand only in the last group and only at its third or fourth place.
                if (i + 4 != text.size() || j < 2) return std::nullopt;
                ++padding;
                group <<= 6;
                continue;
            }
            if (padding > 0) return std::nullopt;
            const size_t value = kBase64Alphabet.find(c);
            if (value == std::string::npos) return std::nullopt;
            group = group << 6 | static_cast<uint32_t>(value);
        }
        // Each group carries 24 bits, and padding drops the low bytes. For "TQ==", T is 19 and Q
        // is 16, the top eight bits give 4D, and the two padding characters suppress the other two
        // bytes.
        out.push_back(static_cast<uint8_t>(group >> 16));
        if (padding < 2) out.push_back(static_cast<uint8_t>(group >> 8));
        if (padding < 1) out.push_back(static_cast<uint8_t>(group));
    }
    return out;
}

}  // namespace

// Every field in its place with its fixed value.
std::string SimSodService::ParseRequestBody(const std::string& body, DataGroups& groups) {
    // The names in the order the body must give them: index 0 is workerName, 1 to 16 are the data
    // groups and 17 to 19 the closing fields. The index ranges below depend on this order.
    std::vector<std::string> names = {"workerName"};
    for (int i = 1; i <= 16; ++i) names.push_back("dataGroup" + std::to_string(i));
    names.insert(names.end(), {"encoding", "ldsVersion", "submit"});

    size_t position = 0;
    for (size_t field = 0; field < names.size(); ++field) {
        // The last field takes all the rest of the body, so anything appended after it, even a
        // further "&" field, becomes part of the submit value and is refused there.
        const size_t end = field + 1 < names.size() ? body.find('&', position) : body.size();
        if (end == std::string::npos) return "field " + names[field] + " missing";
        const std::string item = body.substr(position, end - position);
        position = end + 1;
        // Splitting at the first "=" leaves Base64 padding inside the value. Nothing is
        // percent-decoded, so an escaped character in a data group fails as not Base64.
        const size_t equals = item.find('=');
        if (equals == std::string::npos) return "field without '=': " + item;
        const std::string name = item.substr(0, equals);
        const std::string value = item.substr(equals + 1);
        if (name != names[field]) return "expected field " + names[field] + ", got " + name;
        if (field == 0 && value != "MRTDSODSigner") return "workerName is " + value;
        // Groups are stored as they are read, so after a later error the earlier ones stay filled
        // in. Field 1 goes to groups[0].
        if (field >= 1 && field <= 7) {
            const auto decoded = DecodeBase64(value);
            if (!decoded) return names[field] + " is not Base64";
            groups[field - 1] = *decoded;
        }
        if (field >= 8 && field <= 16 && !value.empty()) return names[field] + " is not empty";
        if (name == "encoding" && value != "base64") return "encoding is " + value;
        if (name == "ldsVersion" && value != "0107") return "ldsVersion is " + value;
        if (name == "submit" && value != "Submit") return "submit is " + value;
    }
    return "";
}

namespace {

SimSodService::Bytes Sha256(const SimSodService::Bytes& data) {
    SimSodService::Bytes digest(32);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32) {
        throw std::runtime_error("SHA-256 failed");
    }
    return digest;
}

// The shortest form for the size: 127 becomes 7F, 200 becomes 81 C8 and 345 becomes 82 01 59. Two
// length bytes reach no further than 65535, which the content must not exceed.
SimSodService::Bytes BerLength(size_t length) {
    if (length < 0x80) return {static_cast<uint8_t>(length)};
    if (length <= 0xFF) return {0x81, static_cast<uint8_t>(length)};
    return {0x82, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
}

}  // namespace

const std::string SimSodService::kHeader =
    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nServer: SimSodService\r\n\r\n";

// Each group adds 5 + 32 = 37 bytes, so seven make 259, or 0103 in hexadecimal, and the object
// opens 77 82 01 03. The size is fixed whatever the groups hold, since only their digests go in.
SimSodService::Bytes SimSodService::ObjectFor(const DataGroups& dataGroups) {
    Bytes content;
    for (size_t i = 0; i < dataGroups.size(); ++i) {
        const Bytes digest = Sha256(dataGroups[i]);
        content.insert(content.end(), {0x02, 0x01, static_cast<uint8_t>(i + 1), 0x04, 0x20});
        content.insert(content.end(), digest.begin(), digest.end());
    }
    Bytes object = {0x77, 0x82, static_cast<uint8_t>(content.size() >> 8), static_cast<uint8_t>(content.size())};
    object.insert(object.end(), content.begin(), content.end());
    return object;
}

SimSodService::SimSodService() : SimSodService(Options{}) {}

SimSodService::SimSodService(Options options) : options_(std::move(options)) {
    // Created in the body, once the other members exist, because the listener calls Serve, which
    // uses them.
    listener_ = std::make_unique<SimTcpListener>([this](int connection, int stop) { Serve(connection, stop); }, 4);
}

SimSodService::~SimSodService() { listener_.reset(); }

uint16_t SimSodService::Port() const { return listener_->Port(); }

std::vector<SimSodService::Request> SimSodService::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// Refused requests count as well. Returns false when the bound passes first.
bool SimSodService::WaitForRequests(size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return requests_.size() >= count; });
}

size_t SimSodService::Connections() const { return listener_->Connections(); }

size_t SimSodService::ClientCloses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clientCloses_;
}

// Appends to what out already holds, and keeps the bytes that came before a failure, so a recorded
// frame shows how far the client got. It asks for no more than count bytes, which leaves any
// surplus in the socket for the check in Serve. The time bound starts afresh with each wait.
bool SimSodService::ReadExactly(int connection, int stop, Bytes& out, size_t count) const {
    const size_t target = out.size() + count;
    uint8_t buffer[4096];
    while (out.size() < target) {
        pollfd entries[2] = {{connection, POLLIN, 0}, {stop, POLLIN, 0}};
        if (::poll(entries, 2, static_cast<int>(kIoBound.count())) <= 0 || entries[1].revents != 0) return false;
        const size_t want = std::min(sizeof buffer, target - out.size());
        const ssize_t n = ::recv(connection, buffer, want, 0);
        if (n <= 0) return false;
        out.insert(out.end(), buffer, buffer + n);
    }
    return true;
}

bool SimSodService::WriteAll(int connection, int stop, const Bytes& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
        pollfd entries[2] = {{connection, POLLOUT, 0}, {stop, POLLIN, 0}};
        if (::poll(entries, 2, static_cast<int>(kIoBound.count())) <= 0 || entries[1].revents != 0) return false;
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that could end the test process.
        const ssize_t n = ::send(connection, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void SimSodService::WaitForClientClose(int connection, int stop) const {
    uint8_t scratch[4096];
    for (;;) {
        pollfd entries[2] = {{connection, POLLIN, 0}, {stop, POLLIN, 0}};
        if (::poll(entries, 2, static_cast<int>(kIoBound.count())) <= 0 || entries[1].revents != 0) return;
        const ssize_t n = ::recv(connection, scratch, sizeof scratch, 0);
        // Only an orderly close counts; a receive error, a timeout or the stop signal ends the
        // wait uncounted. Data arriving meanwhile is thrown away.
        if (n == 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++clientCloses_;
            changed_.notify_all();
        }
        if (n <= 0) return;
    }
}

void SimSodService::Serve(int connection, int stop) {
    Request request;
    // Stores a copy of the request as it stands, so whatever a test should see must be filled in
    // before this is called.
    auto record = [&](std::string error) {
        request.error = std::move(error);
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
        changed_.notify_all();
    };

    // The length field: one byte below 80, else 81 or 82 and its bytes.
    if (!ReadExactly(connection, stop, request.frame, 1)) return record("no length field");
    size_t length = request.frame[0];
    if (length >= 0x80) {
        const size_t further = length == 0x81 ? 1 : length == 0x82 ? 2 : 0;
        if (further == 0) return record("length field not 81 or 82");
        if (!ReadExactly(connection, stop, request.frame, further)) return record("length field cut short");
        // The bytes are big-endian: 82 01 2C announces 1 * 256 + 44 = 300.
        length = further == 1 ? request.frame[1] : static_cast<size_t>(request.frame[1]) << 8 | request.frame[2];
    }
    const size_t head = request.frame.size();
    if (!ReadExactly(connection, stop, request.frame, length)) return record("body shorter than its length field");
    request.body.assign(request.frame.begin() + static_cast<long>(head), request.frame.end());
    // Nothing may follow the announced body.
    pollfd quiet{connection, POLLIN, 0};
    // A client that has shut down its sending side also wakes this poll, but then the receive
    // returns 0 and the request still passes.
    if (::poll(&quiet, 1, kTrailingQuietMs) > 0) {
        uint8_t extra[256];
        if (::recv(connection, extra, sizeof extra, MSG_DONTWAIT) > 0) return record("body longer than its length field");
    }
    if (std::string error = ParseRequestBody(request.body, request.dataGroups); !error.empty()) return record(error);

    Bytes content(kHeader.begin(), kHeader.end());
    if (options_.answer == Answer::Sign || options_.answer == Answer::CloseMidReply) {
        request.object = ObjectFor(request.dataGroups);
        content.insert(content.end(), request.object.begin(), request.object.end());
        content.insert(content.end(), options_.trailing.begin(), options_.trailing.end());
    }
    // Recorded before the reply is sent, so a client that has its answer will already find the
    // request in Requests().
    record("");

    // Announces the whole content in both framed answers. Without trailing bytes that is 82 of
    // header and 263 of object, 345 in all, of which CloseMidReply sends 172.
    Bytes reply = BerLength(content.size());
    switch (options_.answer) {
        case Answer::Sign:
            reply.insert(reply.end(), content.begin(), content.end());
            if (WriteAll(connection, stop, reply)) WaitForClientClose(connection, stop);
            return;
        case Answer::CloseMidReply:
            reply.insert(reply.end(), content.begin(), content.begin() + static_cast<long>(content.size() / 2));
            WriteAll(connection, stop, reply);
            return;
        case Answer::Raw:
            // The raw bytes go out with no length field added, so a test can send broken framing
            // too.
            if (WriteAll(connection, stop, options_.raw)) WaitForClientClose(connection, stop);
            return;
        case Answer::Silent:
            WaitForClientClose(connection, stop);
            return;
    }
}
