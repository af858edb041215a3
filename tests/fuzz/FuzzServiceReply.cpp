// Feeds the web-service binding arbitrary bytes as the service's HTTP reply.
// A reply may only make the call fail; after a success every record the
// result reaches must be readable, and the fault text must always be built.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "services/SecureChannelWS.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
};

// The context reads the reply from memory instead of a socket.
size_t Receive(struct soap* soap, char* buffer, size_t length) {
    auto* input = static_cast<Input*>(soap->user);
    const size_t n = input->size < length ? input->size : length;
    std::memcpy(buffer, input->data, n);
    input->data += n;
    input->size -= n;
    return n;
}

size_t Walk(const EIDWebService::cardAction& action) {
    size_t sum = action.id.size() + action.type;
    for (const auto& c : action.certificates) {
        sum += c.privateKey.size() + c.type + c.value.size();
    }
    if (const auto* r = action.request) {
        sum += r->id.size() + r->officeName.size() + r->officeContact.size() + r->officer.size() + r->cardId.size() +
               r->userName.size() + r->userOib.size();
    }
    return sum;
}

size_t Walk(const EIDWebService::xsd__hexBinary& bytes) {
    size_t sum = 0;
    for (int i = 0; i < bytes.__size; ++i) sum += bytes.__ptr[i];
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the operation whose reply the rest is.
    const uint8_t operation = data[0] % 3;
    Input input{data + 1, size - 1};

    // The client's modes: UTF-8 texts.
    struct soap* soap = soap_new1(SOAP_C_UTFSTRING);
    soap->user = &input;
    soap->frecv = Receive;
    // The client's bound on what a reply may announce or send.
    Zor::Middleware::Cas::BoundReceive(soap);
    size_t sum = 0;
    int rc = SOAP_OK;
    if (operation == 0) {
        EIDWebService::cardAction action;
        rc = EIDWebService::soap_recv_GetCardAction(soap, action);
        if (rc == SOAP_OK) sum += Walk(action);
    } else if (operation == 1) {
        EIDWebService::xsd__hexBinary random;
        rc = EIDWebService::soap_recv_GenerateRandom(soap, random);
        if (rc == SOAP_OK) sum += Walk(random);
    } else {
        EIDWebService::xsd__hexBinary mac;
        rc = EIDWebService::soap_recv_MutualAuthenticate(soap, mac);
        if (rc == SOAP_OK) sum += Walk(mac);
    }
    if (rc != SOAP_OK) {
        soap_set_fault(soap);
        sum += Zor::Middleware::Cas::GetSoapFaultText(soap).size();
    }
    volatile size_t sink = sum;
    (void)sink;
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
    return 0;
}
