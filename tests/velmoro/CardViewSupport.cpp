/*
 * Builds simulated cards and test certificates, puts the cards into a reader of the GUI rig and
 * runs the window's loading slots on them. Describe writes a description as text and parses it;
 * CardInReader inserts the result and makes the window's own card object the current one.
 * ShowCardView takes that current card, so a CardInReader has to be alive around the call. It runs
 * SetProfile on the calling thread, the PIN, certificate and status slots through OnPoolThread,
 * and the toolbar once those have ended.
 */
#include "CardViewSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFutureWatcher>
#include <QMenu>
#include <QTest>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <stdexcept>

#include "CardBracket.h"
#include "ThreadHandOff.h"
#include "Velmoro.h"
#include "VelmoroProbe.h"
#include "VelmoroRig.h"
#include "simulators/card/SimMutualAuthentication.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/winscard/CardReader.h"

using namespace Zor::Middleware::Terminal;

namespace CardView {

namespace {

// The generation decides which authentication line Describe writes; 0 gets none. The atr of
// ZorEidBaseCard is not used, because Describe writes a chip line for that name instead.
const CardType Types[] = {
    {"ZorEidCard", "3BFF1300008131FE450031B9640444ECC17394018082900012", 1},
    {"FennCorporateCard", "3BFF1300008131FE450031B9640401ECC17394018082900057", 1},
    {"ZorEidHealthCard", "3BFF1300008131FE450031B9640402ECC17394018082900054", 1},
    {"ZebCorporateCard", "3BFF1300008131FE450031B9640403ECC17394018082900055", 1},
    {"YarvCorporateCard", "3BFF1300008131FE450031B9640404ECC17394018082900052", 1},
    {"ZorEidGen2Card", "3BDF18FF81B1FE451FC39E5A4F52654944322E302D53534344D8", 2},
    {"PravennaGen2Card", "3BDD18FF81B1FE451FC39E5A4F522D50726176656E6E61A8", 2},
    {"ZorEidBaseCard", "", 1},
    {"", "3B8F800180318065B0850300EF120FFF82900073", 0},
};

// Throws rather than returning a status, so IssueCertificate can stop at the first failed OpenSSL
// step while its unique_ptr owners release what was made so far.
void Check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// One key of each kind for the whole run: making RSA keys is slow.
EVP_PKEY* TestKey(KeyKind kind)
{
    // Both keys are made on the first call, whichever kind it asks for. The statics keep
    // ownership, so callers must not free the pointer they get.
    static Key rsa(EVP_RSA_gen(2048), EVP_PKEY_free);
    static Key ec(EVP_EC_gen("P-256"), EVP_PKEY_free);
    EVP_PKEY* key = kind == KeyKind::Rsa2048 ? rsa.get() : ec.get();
    Check(key != nullptr, "no key");
    return key;
}

} // namespace

// Returns a reference into the constant table, which stays valid for the whole run. A misspelt
// name throws instead of falling back to the unknown card.
const CardType& Type(const std::string& className)
{
    for (const CardType& type : Types) {
        if (className == type.className)
            return type;
    }
    throw std::invalid_argument("no card type " + className);
}

// Goes through the menu's own actions, not those of submenus. Sorting makes the result independent
// of the menu order, so expected lists have to be sorted too.
QStringList CardActionNames(Velmoro& window, const std::function<bool(const QAction&)>& test)
{
    QStringList names;
    for (const QAction* action : VelmoroProbe::Form(window).menuCard->actions()) {
        if (!action->isSeparator() && test(*action))
            names << action->objectName();
    }
    return Sorted(names);
}

QStringList Sorted(QStringList names)
{
    names.sort();
    return names;
}

SimCardDescription Describe(const CardType& type, int appletStatus, const std::string& lines)
{
    const std::string name = type.className;
    std::string text;
    if (name == "ZorEidBaseCard") {
        text = "chip transport-key=404142434445464748494A4B4C4D4E4F state=delivery atr=blank\n";
    } else {
        text = std::string("atr ") + type.atr + "\n";
        // Any other generation adds no authentication line, which is how the unknown card ends up
        // with its answer-to-reset alone.
        if (type.generation == 1)
            text += "authentication generation=1\n";
        else if (type.generation == 2)
            text += "authentication generation=2 key-size=32\n";
    }
    text += "applet-status " + std::to_string(appletStatus) + "\n" + lines;
    SimCardDescription description = SimCardDescription::Parse(text);
    // A card described by a chip line gets no files here. The others get theirs in front of those
    // from the caller's lines, so folder CD00 precedes a file below it such as CD00CD02.
    if (!description.chip) {
        FileCardInfo info({}, "CD00CD03", 1, 0, {}, 0);
        info.SetCardNumber(TestCardNumber);
        description.files.insert(description.files.begin(),
                                 {SimFileDescription::Ef("D003", SimMutualAuthentication::TestSerialNumberFile()),
                                  SimFileDescription::Df("CD00"), SimFileDescription::Ef("CD00CD03", info.Content)});
    }
    return description;
}

// Generation 2, key "02" and qualified give "object BF9202 A009 800201009E0101A100". The length 09
// counts 4 bytes for 80, 3 for 9E and 2 for A1; the flag is one byte either way, so it stays the
// same.
std::string PrivateKeyLine(int generation, const std::string& key, bool qualified)
{
    // A0 {80 key size 0100, 9E qualification, A1 {}}
    return std::string("object ") + (generation == 2 ? "BF92" : "BF90") + key + " A009 800201009E01"
           + (qualified ? "01" : "00") + "A100\n";
}

SimBytes IssueCertificate(KeyKind kind, const std::string& notAfter)
{
    EVP_PKEY* key = TestKey(kind);
    std::unique_ptr<X509, decltype(&X509_free)> owned(X509_new(), X509_free);
    X509* certificate = owned.get();
    Check(certificate != nullptr, "X509_new");
    // X.509 counts versions from zero, so 2 means version 3.
    Check(X509_set_version(certificate, 2) == 1, "version");
    Check(ASN1_INTEGER_set(X509_get_serialNumber(certificate), 7) == 1, "serial");
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> begin(ASN1_TIME_new(), ASN1_TIME_free);
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> end(ASN1_TIME_new(), ASN1_TIME_free);
    // The start lies in 1998 so that even a certificate that ended in 1999 has a validity in the
    // right order.
    Check(begin && ASN1_TIME_set_string(begin.get(), "980101000000Z") == 1, "notBefore");
    Check(end && ASN1_TIME_set_string(end.get(), notAfter.c_str()) == 1, "notAfter");
    Check(X509_set1_notBefore(certificate, begin.get()) == 1 && X509_set1_notAfter(certificate, end.get()) == 1,
          "validity");
    // This pointer belongs to the certificate and is not freed here. The entry is added before the
    // name is copied to the issuer, which makes the two equal.
    X509_NAME* name = X509_get_subject_name(certificate);
    Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Card View"),
                                     -1, -1, 0)
              == 1,
          "name");
    Check(X509_set_issuer_name(certificate, name) == 1, "issuer");
    Check(X509_set_pubkey(certificate, key) == 1, "public key");
    // Signing comes last because the signature covers the fields set above. X509_sign returns the
    // signature's length, hence the comparison with zero.
    Check(X509_sign(certificate, key, EVP_sha256()) > 0, "signing");
    const int size = i2d_X509(certificate, nullptr);
    Check(size > 0, "DER size");
    SimBytes der(static_cast<size_t>(size));
    // i2d_X509 moves the pointer it is given past the bytes written, so it gets a copy and der
    // keeps its start.
    unsigned char* out = der.data();
    Check(i2d_X509(certificate, &out) == size, "DER");
    return der;
}

// On 15 January 2030 at 12:30:00 UTC, 20 days give "300204123000Z". Negative days give a time in
// the past. The year has two digits, which UTCTime reads as 20xx up to 49.
std::string UtcTimeIn(int days)
{
    return QDateTime::currentDateTimeUtc().addDays(days).toString("yyMMddHHmmss").toStdString() + "Z";
}

SimFileDescription CertificateFile(const std::string& path, const SimBytes& certificate)
{
    FileCertificate file({}, path, 1, 0, {}, 0);
    file.Certificate = certificate;
    // Has to run after Certificate is assigned and before Content is read.
    file.Encode();
    return SimFileDescription::Ef(path, file.Content);
}

SimFileDescription CertificateFolder()
{
    return SimFileDescription::Df("C000");
}

CardInReader::CardInReader(GuiRig& rig, Velmoro& window, int reader, const SimCardDescription& description)
    : _rig(rig)
    , _window(window)
    , _inserted(rig.InsertCard(reader, description))
{
    const QString name = PcscdHarness::ReaderName(reader);
    std::shared_ptr<Terminal::Card> card;
    // The predicate keeps the pointer it finds, so the test works with the object the window's
    // context holds. Both early returns leave _card empty, and the card is still taken out by the
    // destructor.
    if (!WaitFor([&] { return (card = VelmoroProbe::ContextCard(window, name)) != nullptr; }))
        return;
    // The window's own handling of the arrival, if it has any, runs first.
    QTest::qWait(100);
    if (!WaitFor([&] { return VelmoroProbe::IsIdle(window); }, 30000))
        return;
    VelmoroProbe::SetCard(window, card);
    _card = card;
}

CardInReader::~CardInReader()
{
    try {
        // Remove throws when the window does not let go in time. An exception leaving a destructor
        // would end the program, so it becomes a warning.
        Remove();
    } catch (const std::exception& e) {
        qWarning("taking the card out: %s", e.what());
    }
}

SimCardDescription CardInReader::Remove()
{
    if (_removed)
        return {};
    // Set before the work, so the destructor does not start a second removal after an explicit
    // one, even if that one threw.
    _removed = true;
    // The window's current card is cleared only while it is still this one; a card set by someone
    // else stays.
    if (_card && VelmoroProbe::CurrentCard(_window) == _card)
        VelmoroProbe::SetCard(_window, nullptr);
    _card.reset();
    SimCardDescription state = _rig.RemoveCard(_inserted);
    const QString name = PcscdHarness::ReaderName(_inserted.reader);
    if (!WaitFor([&] { return VelmoroProbe::ContextCard(_window, name) == nullptr; }))
        throw std::runtime_error("the window still holds the card taken out");
    return state;
}

QString OnPoolThread(const std::function<void()>& work)
{
    // The pool thread writes to this local by reference, so the function must not return before
    // the work has ended.
    QString failure;
    QFuture<void> done = RunOnPool([&] {
        try {
            work();
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = "unknown exception";
        }
        // What the work did comes before what the test reads after it.
        HandOver(&failure);
    });
    // After the bound there is still an unbounded wait, because work refers to locals of this
    // function and its callers. Whatever it threw is then replaced by "timeout".
    if (!WaitFor([&] { return done.isFinished(); }, 60000)) {
        done.waitForFinished();
        TakeOver(&failure);
        return "timeout";
    }
    TakeOver(&failure);
    // The work has ended, so the calls it queued to this thread are already posted and get
    // delivered here, before the caller looks at the widgets.
    QCoreApplication::sendPostedEvents();
    return failure;
}

ViewRun ShowCardView(Velmoro& window, const std::optional<QString>& profile)
{
    ViewRun run;
    const std::shared_ptr<Terminal::Card> card = VelmoroProbe::CurrentCard(window);
    // As the load begins: no PIN object known yet, no import permitted.
    VelmoroProbe::IsDataLoaded(window) = false;
    VelmoroProbe::HasSignPin(window) = false;
    VelmoroProbe::HasIdentPin(window) = false;
    VelmoroProbe::HasPuk(window) = false;
    VelmoroProbe::AddCertImportEnabled(window) = false;
    const QString className = card ? QString::fromStdString(card->GetClassName()) : QString();
    if (!QMetaObject::invokeMethod(&window, "SetProfile", Q_ARG(QString, profile.value_or(className))))
        throw std::runtime_error("no slot SetProfile");
    const bool second = card && card->GetGeneration() == 2;
    // Read after SetProfile, which may grant the permission that was reset above, and before the
    // pool part starts.
    const bool addImport = VelmoroProbe::AddCertImportEnabled(window);
    run.failure = OnPoolThread([&] {
        CardBracket bracket(card);
        bracket.OpenBest();
        // If opening the card throws, none of the slots below runs and certificates stays empty;
        // the message ends up in run.failure.
        for (const auto& [id, descriptor] : {std::pair{"01", "SignPin"}, std::pair{"02", "AuthPin"},
                                            std::pair{"03", "AdminPin"}, std::pair{"05", "Puk"}}) {
            // A direct connection runs the slot on this pool thread inside the bracket. An
            // automatic one would queue it to the window's thread, and LoadCertificate below could
            // not return its answer.
            QMetaObject::invokeMethod(&window, "LoadPin", Qt::DirectConnection, Q_ARG(QString, id),
                                      Q_ARG(QString, descriptor));
        }
        // The first two files swap places between the generations: on a second-generation card the
        // authentication group shows C000C002 and the signature group C000C001.
        const std::tuple<const char*, const char*, bool> groups[] = {
            {second ? "C000C002" : "C000C001", "AuthCert", false},
            {second ? "C000C001" : "C000C002", "SignCert", false},
            {"C000C003", "AddCert", addImport},
        };
        for (const auto& [id, descriptor, importEnabled] : groups) {
            bool present = false;
            QMetaObject::invokeMethod(&window, "LoadCertificate", Qt::DirectConnection, Q_RETURN_ARG(bool, present),
                                      Q_ARG(QString, id), Q_ARG(QString, descriptor), Q_ARG(bool, importEnabled));
            run.certificates.push_back(present);
        }
        QMetaObject::invokeMethod(&window, "RefreshStatus", Qt::DirectConnection,
                                  Q_ARG(std::shared_ptr<Terminal::Card>, card), Q_ARG(bool, true));
    });
    QMetaObject::invokeMethod(&window, "PopulateToolbar");
    return run;
}

} // namespace CardView
