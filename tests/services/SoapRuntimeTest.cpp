// The envelope and fault records and the namespace table that every SOAP
// context of the program shares, exercised through the gSOAP runtime.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/TestHelpers.h"
#include "services/JobBinding.h"
#include "services/Namespaces.h"

namespace {

using namespace Zor::Middleware;

// One fresh SOAP context per test, cleaned up the way the program does it.
class SoapRuntimeTest : public testing::Test {
protected:
    void SetUp() override { soap_ = soap_new(); }
    void TearDown() override {
        // The order matters: soap_destroy deletes the managed C++ objects, soap_end frees the
        // remaining managed data, and both need the context that soap_free then releases.
        soap_destroy(soap_);
        soap_end(soap_);
        soap_free(soap_);
    }

    // Reads an envelope whose body holds a fault, as a web-service reply is read.
    int ReadFault(const std::string& envelope) {
        // The context keeps only a pointer to the stream, so the stream is a member and outlives
        // this call.
        input_.str(envelope);
        soap_->is = &input_;
        // These steps consume the envelope in document order, and the short circuit stops at the
        // first one that fails, leaving its code in soap_->error.
        if (soap_begin_recv(soap_) || soap_envelope_begin_in(soap_) || soap_recv_header(soap_) ||
            soap_body_begin_in(soap_)) {
            return soap_->error;
        }
        // The 1 is the check flag: a body without a fault gives SOAP_OK, while a fault that was
        // read gives a nonzero code.
        return soap_recv_fault(soap_, 1);
    }

    // Returns only the opening of an envelope, which is where the runtime writes the declarations
    // from the namespace table. The checks are EXPECTs because an ASSERT cannot be used in a
    // function that returns a value.
    std::string WriteEnvelopeStart() {
        std::ostringstream out;
        soap_->os = &out;
        EXPECT_EQ(soap_begin_send(soap_), SOAP_OK);
        EXPECT_EQ(soap_envelope_begin_out(soap_), SOAP_OK);
        EXPECT_EQ(soap_end_send(soap_), SOAP_OK);
        // The stream is local, so the context must not keep pointing at it after the return.
        soap_->os = nullptr;
        return out.str();
    }

    struct soap* soap_ = nullptr;
    std::istringstream input_;
};

TEST_F(SoapRuntimeTest, FaultAccessorsOnAContextWithoutFault) {
    EXPECT_EQ(soap_fault_subcode(soap_), nullptr);
    EXPECT_EQ(soap_->fault, nullptr) << "looking at the subcode must create nothing";

    // Unlike the subcode lookup, soap_faultstring returns the address of the string slot and
    // creates the fault record to hold it. The slot itself is still null, and no detail record is
    // made yet.
    const char** faultString = soap_faultstring(soap_);
    ASSERT_NE(faultString, nullptr);
    ASSERT_NE(soap_->fault, nullptr);
    EXPECT_EQ(*faultString, nullptr);
    EXPECT_EQ(soap_->fault->detail, nullptr);

    // The detail record is likewise created by asking for its slot. soap_fault_detail, with the
    // extra underscore, returns the text instead, so it is still null here.
    const char** detail = soap_faultdetail(soap_);
    ASSERT_NE(detail, nullptr);
    ASSERT_NE(soap_->fault->detail, nullptr);
    EXPECT_EQ(*detail, nullptr);
    EXPECT_EQ(soap_fault_detail(soap_), nullptr);
}

TEST_F(SoapRuntimeTest, Soap11FaultGivesItsStringAndDetail) {
    const int rc = ReadFault(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
        "<faultstring>Card not found</faultstring><detail>unknown card 42</detail>"
        "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>");
    // A successfully read fault is still reported as an error code, so the text is taken from the
    // context and not judged by rc.
    EXPECT_NE(rc, SOAP_OK);
    ASSERT_NE(soap_fault_string(soap_), nullptr);
    EXPECT_STREQ(soap_fault_string(soap_), "Card not found");
    ASSERT_NE(soap_fault_detail(soap_), nullptr);
    EXPECT_STREQ(soap_fault_detail(soap_), "unknown card 42");
}

TEST_F(SoapRuntimeTest, FaultWithoutDetailLeavesNoDetail) {
    ReadFault(
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
        "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode><faultstring>Bad request</faultstring>"
        "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>");
    EXPECT_STREQ(soap_fault_string(soap_), "Bad request");
    EXPECT_EQ(soap_fault_detail(soap_), nullptr);
}

TEST_F(SoapRuntimeTest, Soap12EnvelopeIsReadThroughTheNamespacePatterns) {
    // Both the prefix env and the SOAP 1.2 URI differ from the SOAP-ENV entry that is written out.
    // The runtime has to match the URI against the table's pattern column, after which version 2
    // stands for SOAP 1.2 and the fault string comes from Reason/Text.
    ReadFault(
        "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body><env:Fault>"
        "<env:Code><env:Value>env:Receiver</env:Value></env:Code>"
        "<env:Reason><env:Text xml:lang=\"en\">Service unavailable</env:Text></env:Reason>"
        "</env:Fault></env:Body></env:Envelope>");
    EXPECT_EQ(soap_->version, 2);
    ASSERT_NE(soap_fault_string(soap_), nullptr);
    EXPECT_STREQ(soap_fault_string(soap_), "Service unavailable");
}

TEST_F(SoapRuntimeTest, NoHeaderIsWrittenWithoutAHeaderRecord) {
    std::ostringstream out;
    soap_->os = &out;
    // The version is set by hand because no envelope is read or written here that would choose it.
    // The fresh context has no header record, so soap_putheader must succeed without output.
    soap_set_version(soap_, 1);
    ASSERT_EQ(soap_begin_send(soap_), SOAP_OK);
    EXPECT_EQ(soap_putheader(soap_), SOAP_OK);
    EXPECT_EQ(soap_end_send(soap_), SOAP_OK);
    soap_->os = nullptr;
    EXPECT_EQ(out.str(), "");
}

TEST_F(SoapRuntimeTest, EnvelopeDeclaresAllSixNamespaces) {
    const std::string envelope = WriteEnvelopeStart();
    // The element type is spelled out because the last entry is a concatenated std::string while
    // the others are literals.
    for (const std::string& declaration : std::initializer_list<std::string>{
             "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"",
             "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\"",
             "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"",
             "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"",
             "xmlns:ns=\"urn:sEIDWebService\"",
             std::string("xmlns:cms=\"") + Cas::DefaultCmsNamespace + "\"",
         }) {
        EXPECT_NE(envelope.find(declaration), std::string::npos) << declaration << "\n" << envelope;
    }
}

TEST_F(SoapRuntimeTest, CmsNamespaceIsASetting) {
    EXPECT_EQ(Cas::GetCmsNamespace(), Cas::DefaultCmsNamespace);
    // The context was already created in SetUp, so finding the new URI in the envelope below shows
    // that the setting reaches existing contexts too.
    Cas::SetCmsNamespace("https://cms.example.test/CardManagement");
    EXPECT_EQ(Cas::GetCmsNamespace(), "https://cms.example.test/CardManagement");
    const std::string envelope = WriteEnvelopeStart();
    EXPECT_NE(envelope.find("xmlns:cms=\"https://cms.example.test/CardManagement\""), std::string::npos) << envelope;

    // A refused value must leave the earlier one in force, which the next check confirms.
    ExpectTerminalError([] { Cas::SetCmsNamespace(""); }, -4, "Namespace URI is empty.");
    EXPECT_EQ(Cas::GetCmsNamespace(), "https://cms.example.test/CardManagement");
    // The setting outlives the fixture, so the default is put back for the other tests in the
    // process, such as the one that looks for all six declarations.
    Cas::SetCmsNamespace(Cas::DefaultCmsNamespace);
}

}  // namespace
