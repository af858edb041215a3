#include "VelmoroApplication.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QStyle>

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

int RunMainWindow(QApplication& application, const std::function<std::unique_ptr<QMainWindow>()>& makeWindow)
{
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
    window->setStyle(QApplication::style());
    window->show();
    return application.exec();
}
