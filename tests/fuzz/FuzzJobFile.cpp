// Feeds the job-file loader arbitrary bytes as a file. Loading may only fail
// with a TerminalException; after a success every record the job reaches must
// be readable, and after a failure there must be no job.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "JobInput.h"
#include "Terminal/foundation/TerminalException.h"
#include "services/JobBinding.h"
#include "services/JobFileLoader.h"

using namespace Zor::Middleware::Terminal;

namespace {

// Optional texts arrive as pointers, and an absent one counts as 0. Only the size is taken; the
// characters themselves are not read.
size_t Sum(const std::string* text) { return text == nullptr ? 0 : text->size(); }

// Adds the byte values instead of taking __size, so that each byte of the buffer is really read:
// 01 02 FF gives 258. With __size 0 the loop never touches __ptr.
size_t Sum(const xsd__hexBinary& bytes) {
    size_t sum = 0;
    for (int i = 0; i < bytes.__size; ++i) sum += bytes.__ptr[i];
    return sum;
}

size_t Sum(const xsd__hexBinary* bytes) { return bytes == nullptr ? 0 : Sum(*bytes); }

// The total means nothing in itself; what counts is that computing it follows the job's pointers,
// each checked for null first.
size_t Walk(const Job& job) {
    size_t sum = job.Id.size();
    for (const auto& card : job.Card) {
        sum += card.Id.size();
        if (const auto* t = card.ThermoData) {
            sum += Sum(t->FirstNameThermo) + Sum(t->IssuingStateThermo) + Sum(t->PictureThermo) + Sum(t->LogoThermo);
        }
        const auto* chip = card.ContactChipData;
        // The thermo fields are already summed here, so a card without chip data loses nothing by
        // being skipped.
        if (chip == nullptr) continue;
        sum += Sum(chip->SerialNumber) + Sum(chip->Picture);
        for (const std::string* text : {chip->CardNumber, chip->FirstName, chip->LastName, chip->BirthDate,
                                        chip->Additional, chip->IssuingState}) {
            sum += Sum(text);
        }
        if (chip->Certificates) {
            for (const auto& c : chip->Certificates->Certificate) sum += Sum(c.Certificate) + c.type.size();
        }
        if (chip->Pins) {
            for (const auto& p : chip->Pins->Pin) {
                sum += Sum(p.InitialValue) + p.type.size() + (p.MinimumSize ? *p.MinimumSize : 0u) +
                       (p.MaximumSize ? *p.MaximumSize : 0u);
            }
        }
        if (chip->SymmetricKeys) {
            for (const auto& k : chip->SymmetricKeys->SymmetricKey) {
                sum += Sum(k.EncKey) + Sum(k.MacKey) + static_cast<uint8_t>(k.type);
            }
        }
        if (chip->AsymmetricKeys) {
            for (const auto& k : chip->AsymmetricKeys->AsymmetricKey) {
                sum += Sum(k.PrivateKey) + Sum(k.PublicKey) + k.type.size();
            }
        }
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One loader serves the whole run, so a job left over from an earlier good input would trip
    // the abort after a failed load.
    static JobFileLoader loader;
    if (!LoadJobInput(loader, data, size)) {
        if (loader.GetJob() != nullptr) abort();
        return 0;
    }
    if (loader.GetJob() == nullptr || loader.GetJob()->Card.empty()) abort();
    // The volatile store keeps the sum in use, so the compiler cannot drop the reads made in Walk.
    volatile size_t sink = Walk(*loader.GetJob());
    (void)sink;
    return 0;
}
