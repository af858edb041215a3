// Interface header for soapcpp2: the in-memory form of the XML job file.
//
// This binding is generated in the global namespace with the default "soap"
// prefix, so it alone provides the SOAP envelope records (SOAP_ENV__Header,
// SOAP_ENV__Fault, ...) and the runtime's global callbacks (soap_header,
// soap_fault*, soap_getelement, soap_instantiate, ...). See services/README.md.
//
// Naming follows the toolkit's rules: a single underscore is a dash in XML
// (Job_Card is "Job-Card"), a double underscore separates a prefix (xsd__byte
// is "xsd:byte"), '@' marks an attribute, and the number after a member is
// its minOccurs. Members are listed in schema order, which is also the order
// of writing; on reading the children of a record may come in any order.

#import "stlvector.h"

typedef char xsd__byte;
typedef unsigned char xsd__unsignedByte;

// Bytes written as two hexadecimal digits each. The reader owns no context
// pointer here: the bytes belong to the SOAP context that read them.
class xsd__hexBinary {
public:
    unsigned char* __ptr;
    int __size;
};

// Data printed on the card body. Carried into memory, used nowhere.
class Job_Card_ThermoData {
public:
    std::string* CardNumberThermo 0;
    std::string* IssueDateThermo 0;
    std::string* ExpirationDateThermo 0;
    std::string* FirstNameThermo 0;
    std::string* LastNameThermo 0;
    std::string* BirthDateThermo 0;
    std::string* BirthPlaceThermo 0;
    std::string* GenderThermo 0;
    std::string* ResidenceThermo 0;
    std::string* OibThermo 0;
    std::string* EmployerThermo 0;
    std::string* DepartmentThermo 0;
    std::string* FunctionThermo 0;
    std::string* ReferenceNumberThermo 0;
    std::string* Additional 0;
    xsd__hexBinary* PictureThermo 0;
    xsd__hexBinary* LogoThermo 0;
    std::string* NationalityThermo 0;
    std::string* IssuerThermo 0;
    std::string* IssuingStateThermo 0;
};

class Job_Card_ContactChipData_Certificates_Certificate {
public:
    xsd__hexBinary Certificate 1;
    @std::string type 1;
};

class Job_Card_ContactChipData_Certificates {
public:
    std::vector<Job_Card_ContactChipData_Certificates_Certificate> Certificate 1;
};

class Job_Card_ContactChipData_Pins_Pin {
public:
    xsd__unsignedByte* MinimumSize 0;
    xsd__unsignedByte* MaximumSize 0;
    xsd__hexBinary* InitialValue 0;
    @std::string type 1;
};

class Job_Card_ContactChipData_Pins {
public:
    std::vector<Job_Card_ContactChipData_Pins_Pin> Pin 1;
};

class Job_Card_ContactChipData_SymmetricKeys_SymmetricKey {
public:
    xsd__hexBinary EncKey 1;
    xsd__hexBinary MacKey 1;
    @xsd__byte type 1;
};

class Job_Card_ContactChipData_SymmetricKeys {
public:
    std::vector<Job_Card_ContactChipData_SymmetricKeys_SymmetricKey> SymmetricKey 1;
};

class Job_Card_ContactChipData_AsymmetricKeys_AsymmetricKey {
public:
    xsd__hexBinary* PrivateKey 0;
    xsd__hexBinary* PublicKey 0;
    @std::string type 1;
};

class Job_Card_ContactChipData_AsymmetricKeys {
public:
    std::vector<Job_Card_ContactChipData_AsymmetricKeys_AsymmetricKey> AsymmetricKey 1;
};

// Data written into the chip.
class Job_Card_ContactChipData {
public:
    xsd__hexBinary SerialNumber 1;
    std::string* CardNumber 0;
    std::string* IssueDate 0;
    std::string* ExpirationDate 0;
    std::string* FirstName 0;
    std::string* LastName 0;
    std::string* BirthDate 0;
    std::string* BirthPlace 0;
    std::string* Gender 0;
    std::string* Residence 0;
    std::string* Oib 0;
    std::string* Employer 0;
    std::string* Department 0;
    std::string* Function 0;
    std::string* ReferenceNumber 0;
    std::string* Additional 0;
    xsd__hexBinary* Picture 0;
    std::string* Nationality 0;
    std::string* Issuer 0;
    std::string* IssuingState 0;
    Job_Card_ContactChipData_Certificates* Certificates 0;
    Job_Card_ContactChipData_Pins* Pins 0;
    Job_Card_ContactChipData_SymmetricKeys* SymmetricKeys 0;
    Job_Card_ContactChipData_AsymmetricKeys* AsymmetricKeys 0;
};

class Job_Card {
public:
    Job_Card_ThermoData* ThermoData 0;
    Job_Card_ContactChipData* ContactChipData 0;
    @std::string Id 1;
};

// The root element; any element name is accepted for it on reading.
class Job {
public:
    std::vector<Job_Card> Card 0;
    @std::string Id 1;
    struct soap* soap;
};
