// Interface header for soapcpp2: the card-management web service.
//
// Generated with -qEIDWebService, so every record and call function lands in
// the C++ namespace EIDWebService; no namespace block here. The envelope and
// fault records and the runtime's callbacks come from the job binding (see
// services/README.md).
//
// Operations and records carry no prefix, so their elements are unqualified:
// the request element is the operation's name, the response element that name
// followed by "Response", and every field element is unqualified as well.
// Document/literal style: no encoding style, no xsi:type. A single underscore
// in a member name is a dash in XML (mac_enc is "mac-enc"); the number after a
// member is its minOccurs. Members are in the order of writing; on reading the
// children of a record may come in any order.

#import "stlvector.h"

typedef unsigned char xsd__unsignedByte;

// Bytes written as two upper-case hexadecimal digits each (either case is
// read). The bytes belong to the SOAP context that read or allocated them.
class xsd__hexBinary {
public:
    unsigned char* __ptr;
    int __size;
    struct soap* soap;
};

class certificate {
public:
    std::string privateKey 1;
    xsd__unsignedByte type 1;
    std::string value 1;
    struct soap* soap;
};

// The request behind a card action: what the PIN-reset letter prints.
class cardActionRequest {
public:
    std::string id 1;
    std::string officeName 1;
    std::string officeContact 1;
    std::string officer 1;
    std::string cardId 1;
    std::string userName 1;
    std::string userOib 1;
    struct soap* soap;
};

// One pending card action. type: 0 none pending, 1 unlock the card, any other
// value an action the program does not carry out. The certificates are held
// by value: the runtime's reader of a counted array leaves the strings of its
// half-read entries behind when a reply breaks off inside one.
class cardAction {
public:
    std::string id 1;
    xsd__unsignedByte type 1;
    std::vector<certificate> certificates 0;
    cardActionRequest* request 0;
    struct soap* soap;
};

// Each operation's request record is named after the operation and holds its
// input fields; its response record, named after the operation followed by
// "Response", holds the one output field. soapcpp2 builds both from these
// declarations.
int MutualAuthenticate(xsd__hexBinary terminalAuthenticationToken, xsd__hexBinary& mac_enc);

int VerifyMutualAuthenticate(xsd__hexBinary encryptedCardAuthenticationToken, xsd__hexBinary& cardAuthenticationToken);

int GetCVC(xsd__hexBinary& cvcCertificateAndCHR);

int Encrypt(xsd__hexBinary authenticationToken, xsd__hexBinary& signature);

int GenerateRandom(int size, xsd__hexBinary& random);

// An empty "action" element, or none, reads as type 0: nothing pending.
int GetCardAction(std::string cardNumber, xsd__unsignedByte cardStatus, cardAction& action);

// One-way: writing the request is the whole exchange the contract defines.
int ConfirmCardAction(std::string actionId, xsd__unsignedByte result, void);
