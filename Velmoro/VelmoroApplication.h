#pragma once

#include <QString>

#include <functional>
#include <memory>

class QApplication;
class QMainWindow;

// The installed version; sent with REST requests and shown in --version.
inline constexpr const char* VelmoroVersion = "3.9.10";

// Style "Fusion" in its light colours. Qt 6.4 has no colour-scheme hint, so
// the light scheme is the Fusion style's standard palette.
void UseFusionLightStyle(QApplication& application);

// Version, organisation "Pravenna" and application name "Pravenna
// Middleware": the names also locate the user settings.
void SetApplicationIdentity();

// What the window starts in: the system locale's name cut before its first
// "_" ("hr_HR" -> "hr", "de_DE" -> "de", "C" -> "C").
QString LocaleLanguage(const QString& localeName);

// The resource of the catalogue a language is shown with: Croatian for "hr",
// English (the source texts) for every other language.
QString CatalogueResource(const QString& language);

// Builds the main window, shows it and runs the event loop; returns the
// loop's exit code. An exception that leaves the window's construction is
// logged and shown in a critical box, and the program ends with 1. Until the
// window has installed its own catalogue, the system locale's language's is
// installed, so that the box speaks the language the window would have.
int RunMainWindow(QApplication& application, const std::function<std::unique_ptr<QMainWindow>()>& makeWindow);
