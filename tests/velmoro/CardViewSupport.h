#pragma once

// What the card view's tests share: the card types with their
// answers-to-reset, cards described at test time with their PIN objects,
// private keys and certificate files, certificates issued now with OpenSSL,
// and the view's parts run on the window's card as the card data load runs
// them.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelmoroRig.h"
#include "simulators/card/SimCardDescription.h"
#include "Terminal/card/Card.h"

class QAction;
class Velmoro;

namespace CardView {

struct CardType
{
    const char* className; // "" for an answer-to-reset the registry does not know
    const char* atr;
    int generation;
};

// By class name: the first-generation types, the two second-generation
// types, "ZorEidBaseCard" (a blank chip) and "" (an unknown answer-to-reset).
const CardType& Type(const std::string& className);

// The card number of the cards made here.
inline const char* const TestCardNumber = "112233445";

// A card of that type: answer-to-reset, the device authentication of its
// generation (not for a blank chip or an unknown card), the applet status,
// the description lines given (pin, object, ef below CD00, ...), and the
// serial-number and card-data files (the status refresh reads the card
// number when it lets the management service act).
SimCardDescription Describe(const CardType& type, int appletStatus, const std::string& lines = "");

// The security data object line of a private key ("01", "02", "03") in the
// class of the generation; qualified sets its byte 9E.
std::string PrivateKeyLine(int generation, const std::string& key, bool qualified);

enum class KeyKind { Rsa2048, EcP256 };
// A self-signed certificate whose notAfter is this ASN.1 time text: 13
// characters are written as UTCTime, 15 as GeneralizedTime.
SimBytes IssueCertificate(KeyKind kind, const std::string& notAfter);
// UTCTime text of now plus days.
std::string UtcTimeIn(int days);
// A certificate file of the card (under C000) holding the certificate.
SimFileDescription CertificateFile(const std::string& path, const SimBytes& certificate);
// The folder C000 the certificate files live in.
SimFileDescription CertificateFolder();
// A card put into a reader while the window watches, taken out again at the
// end of its scope.
class CardInReader
{
public:
    // A card process with this card in the reader; then the card as the
    // window's own context holds it, once PC/SC and the window have seen it
    // and the window is idle, made the window's current card. Card() is
    // empty when it does not appear within the bound.
    CardInReader(GuiRig& rig, Velmoro& window, int reader, const SimCardDescription& description);
    ~CardInReader();
    CardInReader(const CardInReader&) = delete;
    CardInReader& operator=(const CardInReader&) = delete;

    const std::shared_ptr<Zor::Middleware::Terminal::Card>& Card() const { return _card; }

    // Takes the card out and waits (bounded) until the window's context has
    // seen it go, so that a next card in the reader is a card of its own.
    // Returns the card as it was then, with the commands it received.
    SimCardDescription Remove();

private:
    GuiRig& _rig;
    Velmoro& _window;
    GuiRig::InsertedCard _inserted;
    std::shared_ptr<Zor::Middleware::Terminal::Card> _card;
    bool _removed = false;
};

// Runs work on a pool thread, as a task does, and waits (bounded, processing
// events) until it has ended and every call it queued to the GUI thread has
// been delivered. Returns what work threw ("" for nothing; "timeout").
QString OnPoolThread(const std::function<void()>& work);

// The view's parts on the window's current card, as the load runs them: the
// profile on the GUI thread (for the card's class name, or the profile
// given), then on a pool thread inside the frame's bracket the four PIN
// groups, the three certificate groups (by generation) and the status, and
// last the toolbar.
struct ViewRun
{
    QString failure;             // what the pool part threw; "" for nothing
    std::vector<bool> certificates;  // what LoadCertificate answered, in group order
};
ViewRun ShowCardView(Velmoro& window, const std::optional<QString>& profile = {});

// Object names of the Card menu's actions, separators left out, that pass the test; sorted.
QStringList CardActionNames(Velmoro& window, const std::function<bool(const QAction&)>& test);
QStringList Sorted(QStringList names);

// Object names of the widgets below parent that are not hidden, sorted.
template <typename T>
QStringList ShownChildren(const QObject* parent)
{
    QStringList names;
    for (const T* child : parent->findChildren<T*>()) {
        if (!child->isHidden() && !child->objectName().isEmpty())
            names << child->objectName();
    }
    names.sort();
    return names;
}

} // namespace CardView
