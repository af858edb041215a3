// The update check against the local REST service: the request the window
// sends while it is built, the boxes of a newer version, and silence for
// every other answer, for a failing service and for a base address or a
// server certificate the window must not trust. Pictures of both boxes in
// English and Croatian.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QtTest>

#include <memory>

#include "RestServiceRig.h"
#include "Velmoro.h"
#include "VelmoroRig.h"

namespace {

using Failure = SimRestService::Failure;
using Endpoint = SimRestService::Endpoint;

// Both arguments go into the JSON as they stand, but only latest gets quotes here. So required =
// "true" sends a boolean, while "\"true\"" sends a string, which lets a row test the wrong type.
std::string VersionReply(const std::string& latest, const std::string& required = "false")
{
    return "{\n    \"update_required\": " + required + ",\n    \"update_url\": \"https://example.invalid/u\",\n"
           "    \"latest_version\": \"" + latest + "\",\n    \"name\": \"Pravenna Middleware\"\n}\n";
}

// What a box showed.
struct Shown
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    int buttons = 0;
};

} // namespace

// The two rigs are shared by all test functions and rows, so call counts, connections and the log
// grow from row to row. A row therefore compares with what it measured before opening its own
// window.
class UpdateCheckTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        _rig = std::make_unique<GuiRig>();
        _rest = std::make_unique<RestServiceRig>(*_rig);
        // A row destroys its window on return. The closing of the last window must not ask the
        // application to quit while further rows are still to run.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void cleanupTestCase()
    {
        // The service rig was built on a reference to the GUI rig, so it has to go first.
        _rest.reset();
        _rig.reset();
    }

    void boxOnlyForAHigherVersion_data()
    {
        QTest::addColumn<QString>("server");  // trusted, unknown authority, plain http
        QTest::addColumn<QString>("reply");   // check_version's body; empty: the service's own
        // Carried as int, because a column's type must be known to Qt's meta-type system; the test
        // casts it back to Failure.
        QTest::addColumn<int>("failure");
        QTest::addColumn<int>("icon");        // NoIcon: no box at all
        QTest::addColumn<QString>("title");

        const int none = int(Failure::None);
        const int noBox = int(QMessageBox::NoIcon);
        const int info = int(QMessageBox::Information);
        QTest::newRow("3.9.11") << "trusted" << QString::fromStdString(VersionReply("3.9.11")) << none << info
                                << "Update Available (3.9.11)";
        // Parts are compared as numbers: against the installed 3.9.10 the second part decides, 10
        // over 9, although "3.10" sorts before "3.9.10" as text.
        QTest::newRow("3.10") << "trusted" << QString::fromStdString(VersionReply("3.10")) << none << info
                              << "Update Available (3.10)";
        QTest::newRow("equal") << "trusted" << QString::fromStdString(VersionReply("3.9.10")) << none << noBox << "";
        // The reverse case: the third part 9 is below 10, although "3.9.9" sorts after "3.9.10" as
        // text.
        QTest::newRow("3.9.9") << "trusted" << QString::fromStdString(VersionReply("3.9.9")) << none << noBox << "";
        // A part the installed version lacks counts as 0: 3.9.10.1 is newer.
        QTest::newRow("3.9.10.1") << "trusted" << QString::fromStdString(VersionReply("3.9.10.1")) << none << info
                                  << "Update Available (3.9.10.1)";
        QTest::newRow("required 4.0") << "trusted" << QString::fromStdString(VersionReply("4.0", "true")) << none
                                      << int(QMessageBox::Warning) << "Update Required (4.0)";
        // Only a JSON boolean makes the update a required one. The string leaves the box in place
        // but turns it into the plain information.
        QTest::newRow("required as the text \"true\"")
            << "trusted" << QString::fromStdString(VersionReply("4.0", "\"true\"")) << none << info
            << "Update Available (4.0)";
        // The version has to be a string. Without a usable one there is no box, even though
        // update_required is true.
        QTest::newRow("latest as a number") << "trusted"
                                            << "{\n    \"update_required\": true,\n    \"latest_version\": 4.0\n}\n"
                                            << none << noBox << "";
        // The failure rows from here on offer 4.0, which would raise a box if it were taken from a
        // good reply. An equal version would pass for the wrong reason.
        QTest::newRow("wrapped in another object") << "trusted" << QString::fromStdString(VersionReply("4.0"))
                                                   << int(Failure::MissingKey) << noBox << "";
        QTest::newRow("HTTP 500") << "trusted" << QString::fromStdString(VersionReply("4.0")) << int(Failure::Http500)
                                  << noBox << "";
        QTest::newRow("not JSON") << "trusted" << QString::fromStdString(VersionReply("4.0")) << int(Failure::NotJson)
                                  << noBox << "";
        QTest::newRow("silence") << "trusted" << QString::fromStdString(VersionReply("4.0")) << int(Failure::Silent)
                                 << noBox << "";
        QTest::newRow("unknown authority") << "unknown" << QString::fromStdString(VersionReply("4.0")) << none << noBox
                                           << "";
        QTest::newRow("plain http") << "http" << QString::fromStdString(VersionReply("4.0")) << none << noBox << "";
    }

    void boxOnlyForAHigherVersion()
    {
        QFETCH(QString, server);
        QFETCH(QString, reply);
        QFETCH(int, failure);
        QFETCH(int, icon);
        QFETCH(QString, title);

        SimRestService& service = server == "trusted" ? _rest->Service()
                                  : server == "unknown" ? _rest->UnknownService()
                                                        : _rest->PlainService();
        // Reply, failure and base address must be in place before OpenWindow, since there is no
        // later point at which to catch the first request.
        service.SetVersionReply(reply.toStdString());
        service.SetFailure(Endpoint::CheckVersion, Failure(failure));
        RestServiceRig::UseBaseUrl(QString::fromStdString(service.BaseUrl()));
        const size_t callsBefore = service.Calls(Endpoint::CheckVersion).size();
        const size_t connectionsBefore = service.Server().Connections();
        const size_t logBefore = _rig->ReadLog().size();

        Shown shown;
        // Installed before the window exists, so that it can click away a box raised at any moment
        // after that. It writes to shown by reference, so shown is declared first and outlives it.
        auto handler = WhenModal<QMessageBox>(
            [&](QMessageBox* box) {
                shown = {box->icon(), box->windowTitle(), box->text(), int(box->standardButtons())};
                box->button(QMessageBox::Ok)->click();
            },
            20000);
        QElapsedTimer elapsed;
        elapsed.start();
        auto window = _rig->OpenWindow();
        // The reply has been handled once its manager is released.
        QVERIFY(WaitFor([&] { return window->findChildren<QNetworkAccessManager*>().isEmpty(); }, 20000));
        // A box could still come up just after the manager is gone. The handler polls every 20 ms,
        // so this leaves it about five looks.
        QTest::qWait(100);
        // The window must give up an unanswered request by itself, well before the 20 s limits of
        // the waits here.
        QVERIFY(elapsed.elapsed() < 15000);

        if (server == "http") {
            // The address is refused before a socket is opened, so not even a connection may be
            // counted.
            QCOMPARE(service.Server().Connections(), connectionsBefore);
            // Only the text added since logBefore is searched, so a line from an earlier window
            // cannot satisfy the check.
            QVERIFY(_rig->ReadLog().substr(logBefore).find(
                        "Velmoro : restBaseUrl is not an https address: the request check_version is not sent.")
                    != std::string::npos);
        } else if (server == "unknown") {
            // The certificate is seen only during the TLS handshake, so a connection is expected,
            // and more than one is accepted. What must not arrive is the request itself.
            QVERIFY(service.Server().Connections() > connectionsBefore);
            QCOMPARE(service.Calls(Endpoint::CheckVersion).size(), callsBefore);
        } else {
            const auto calls = service.Calls(Endpoint::CheckVersion);
            // The rows with a failing reply come through here too: one window sends exactly one
            // request, and it is not repeated after an error.
            QCOMPARE(calls.size(), callsBefore + 1);
            const SimRestService::Call& call = calls.back();
            QCOMPARE(call.problem, std::string());
            QCOMPARE(call.http.target, std::string("/pravennaCard/check_version"));
            QCOMPARE(call.members.at("installed_version"), std::string("3.9.10"));
            QCOMPARE(call.members.at("product_code"), std::string("pravennaMiddleware"));
            QCOMPARE(call.members.at("platform"), std::string("linux"));
            // QSettings reads from the rig's temporary folder, so this is the identifier stored
            // for the test and not the one of the user running it.
            QCOMPARE(QString::fromStdString(call.members.at("machine_id")), QSettings().value("mid").toString());
        }

        // Checks both directions: an expected box that did not come and an unexpected one that
        // did.
        QCOMPARE(handler->Handled(), icon != int(QMessageBox::NoIcon));
        if (!handler->Handled())
            return;
        QCOMPARE(int(shown.icon), icon);
        QCOMPARE(shown.title, title);
        QCOMPARE(shown.buttons, int(QMessageBox::Ok));
        if (icon == int(QMessageBox::Warning)) {
            QCOMPARE(shown.text, QString("<p>New critical update is available. Please start the update in package "
                                         "manager (Software Updater, Software, Synaptic, AUR, apt, dnf).</p><p>Please "
                                         "install update as soon as possible.</p>"));
        } else {
            QCOMPARE(shown.text, QString("<p>New update is available. Please start the update in package manager "
                                         "(Software Updater, Software, Synaptic, AUR, apt, dnf).</p>"));
        }
    }

    void pictures_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("hr") << "hr";
    }

    void pictures()
    {
        QFETCH(QString, language);
        SimRestService& service = _rest->Service();
        service.SetFailure(Endpoint::CheckVersion, Failure::None);
        // The installed version itself, so that opening the window raises no box. The boxes are
        // called up below, once the language is set.
        service.SetVersionReply(VersionReply("3.9.10"));
        RestServiceRig::UseBaseUrl(QString::fromStdString(service.BaseUrl()));
        auto window = _rig->OpenWindow();
        // The first request has to be over before the reply is changed, or it could pick up the
        // newer version and raise a box with no handler waiting.
        QVERIFY(WaitFor([&] { return window->findChildren<QNetworkAccessManager*>().isEmpty(); }));
        // The slot is called by name through the meta-object, whatever its access. The result is
        // false if no slot matches, hence the QVERIFY.
        QVERIFY(QMetaObject::invokeMethod(window.get(), "SetLanguage", Q_ARG(QString, language)));

        struct Box
        {
            const char* required;
            const char* version;
            const char* picture;
            const char* croatianTitle;
        };
        for (const Box& box : {Box{"false", "3.10", "update-available", "Ažuriranje dostupno (3.10)"},
                               Box{"true", "4.0", "update-required", "Obavezno ažuriranje (4.0)"}}) {
            service.SetVersionReply(VersionReply(box.version, box.required));
            QString title;
            // A failing QVERIFY in here leaves only the lambda, before the click. The handler then
            // finds the box still open and rejects it, so the test does not hang.
            auto handler = WhenModal<QMessageBox>([&](QMessageBox* shown) {
                QVERIFY(SaveScreenshot(WithTitleBar(shown), language, box.picture));
                title = shown->windowTitle();
                shown->button(QMessageBox::Ok)->click();
            });
            QVERIFY(QMetaObject::invokeMethod(window.get(), "SendCheckVersionRequest"));
            QVERIFY(WaitFor([&] { return handler->Handled(); }));
            // The English titles are compared in boxOnlyForAHigherVersion.
            if (language == "hr")
                QCOMPARE(title, QString::fromUtf8(box.croatianTitle));
        }
    }

private:
    // Declared before _rest and so destroyed after it, which keeps the order of cleanupTestCase if
    // that has not run.
    std::unique_ptr<GuiRig> _rig;
    std::unique_ptr<RestServiceRig> _rest;
};

// Creates the QApplication before the slots run; GuiRig needs it, as it sets the style on qApp.
QTEST_MAIN(UpdateCheckTest)
#include "UpdateCheckTest.moc"
