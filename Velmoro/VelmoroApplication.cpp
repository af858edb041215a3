#include "VelmoroApplication.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLocale>
#include <QMainWindow>
#include <QMessageBox>
#include <QScopeGuard>
#include <QStyle>
#include <QTranslator>

#include "TaskOutcome.h"
#include "VelmoroLog.h"

using namespace Zor::Middleware::Terminal;

void UseFusionLightStyle(QApplication& application)
{
    QApplication::setStyle("Fusion");
    application.setPalette(QApplication::style()->standardPalette());
}

void SetApplicationIdentity()
{
    QCoreApplication::setApplicationVersion(VelmoroVersion);
    QCoreApplication::setOrganizationName("Pravenna");
    QCoreApplication::setApplicationName("Pravenna Middleware");
}

QString LocaleLanguage(const QString& localeName)
{
    return localeName.section('_', 0, 0);
}

QString CatalogueResource(const QString& language)
{
    return language == "hr" ? ":Velmoro/velmoro_hr.qm" : ":Velmoro/velmoro_en.qm";
}

int RunMainWindow(QApplication& application, const std::function<std::unique_ptr<QMainWindow>()>& makeWindow)
{
    // Before anything that can fail. A catalogue that does not load
    // translates nothing: the box then shows the source texts.
    QTranslator startCatalogue;
    (void)startCatalogue.load(CatalogueResource(LocaleLanguage(QLocale::system().name())));
    QCoreApplication::installTranslator(&startCatalogue);
    // Gone before the window is shown: from then on the window's own
    // catalogue alone speaks, also after a switch to the other language.
    const auto removeStartCatalogue = qScopeGuard([&] { QCoreApplication::removeTranslator(&startCatalogue); });

    std::unique_ptr<QMainWindow> window;
    try {
        window = makeWindow();
    } catch (const std::exception& e) {
        VelmoroLog().LogException(Severity::Critical, "The main window could not be created:", e);
    } catch (...) {
        VelmoroLog().Log(Severity::Critical, "The main window could not be created.");
    }
    if (!window) {
        QMessageBox::critical(nullptr, QCoreApplication::translate("Velmoro", "Error"),
                              ErrorParagraphs(QCoreApplication::translate("Velmoro", "The application could not be started."),
                                              TryAgainText()));
        return 1;
    }
    QCoreApplication::removeTranslator(&startCatalogue);
    window->setStyle(QApplication::style());
    window->show();
    return application.exec();
}
