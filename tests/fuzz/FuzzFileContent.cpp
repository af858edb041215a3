// Card answers from the input: the file control parameters of a SELECT, and
// the identity, card-data, picture and certificate decoders, must take any
// bytes a card may give without reading past them; the decoders leave Content
// in their canonical form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Terminal/card/CardFileSystem.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/foundation/TlvBuilder.h"

using namespace Zor::Middleware::Terminal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> content(data, data + size);
    try {
        const FileControlParameters parameters = ParseFileControlParameters(content);
        if (parameters.size < -32768 || parameters.size > 0xFFFF || parameters.accessRules.size() > size) std::abort();
    } catch (const TerminalException&) {
    }
    try {
        FileIdentity identity({}, "CD00CD01", 0, {}, 0);
        identity.Decode(content);
        FileIdentity again({}, "CD00CD01", 0, {}, 0);
        again.Decode(identity.Content);
        if (again.Content != identity.Content) std::abort();
    } catch (const TerminalException&) {
    }
    try {
        FileCardInfo info({}, "CD00CD03", 1, 0, {}, 0);
        info.Decode(content);
    } catch (const TerminalException&) {
    }
    try {
        FileCertificate certificate({}, "C000C001", 1, 0, {}, 0);
        certificate.Decode(content);
        if (certificate.Certificate.size() > content.size()) std::abort();
        FileCertificate again({}, "C000C001", 1, 0, {}, 0);
        again.Decode(certificate.Content);
        if (again.Certificate != certificate.Certificate) std::abort();
    } catch (const TerminalException&) {
    }
    try {
        FilePicture picture({}, "CD00CD02", 1, 0, {}, 0);
        picture.Image = FindTlvValue(content, "02");
        picture.Encode();
    } catch (const TerminalException&) {
    }
    return 0;
}
