#pragma once

#include <QMainWindow>
#include <QTranslator>
#include <QtTest>

#include <memory>

#include "ui_Velmoro.h"

// The main window's form built on a bare window, as the application builds it.
struct FormWindow
{
    QMainWindow window;
    Ui::VelmoroClass ui;

    FormWindow() { ui.setupUi(&window); }

    template <typename T = QObject>
    T* Find(const QString& name) const { return window.findChild<T*>(name); }
};

// One of the embedded catalogues, loaded the way the window loads it.
inline std::unique_ptr<QTranslator> LoadCatalogue(const QString& language)
{
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(":/Velmoro/velmoro_" + language + ".qm"))
        return nullptr;
    return translator;
}

// Installs a translator for the lifetime of the object.
class InstalledTranslator
{
public:
    explicit InstalledTranslator(QTranslator* translator)
        : _translator(translator)
    {
        QCoreApplication::installTranslator(_translator);
    }
    ~InstalledTranslator() { QCoreApplication::removeTranslator(_translator); }
    InstalledTranslator(const InstalledTranslator&) = delete;
    InstalledTranslator& operator=(const InstalledTranslator&) = delete;

private:
    QTranslator* _translator;
};

// The catalogue of a language installed for the lifetime of the object, as
// the window's own would be; English needs none.
class TestLanguage
{
public:
    explicit TestLanguage(const QString& language)
    {
        if (language == "en")
            return;
        _catalogue = LoadCatalogue(language);
        if (_catalogue)
            _installed = std::make_unique<InstalledTranslator>(_catalogue.get());
    }
    bool IsInstalled(const QString& language) const { return language == "en" || _installed != nullptr; }

private:
    std::unique_ptr<QTranslator> _catalogue;
    std::unique_ptr<InstalledTranslator> _installed;
};

inline bool SameImage(const QPixmap& shown, const QString& resource)
{
    const QImage expected(resource);
    return !expected.isNull()
           && shown.toImage().convertToFormat(QImage::Format_ARGB32)
                  == expected.convertToFormat(QImage::Format_ARGB32);
}
