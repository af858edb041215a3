// Language switching: the catalogue of the chosen language installed, the
// form's texts put into it, and the card data reloaded so that the texts the
// code writes follow too (or, without a card, the information text shown
// again).

#include "Velmoro.h"
#include "VelmoroApplication.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

void Velmoro::SetLanguage(QString language)
{
    const bool croatian = language == "hr";
    _language = croatian ? "hr" : "en";
    QAction* chosen = croatian ? _ui.actionCroatian : _ui.actionEnglish;
    // The unchanged text names the default locale, also when it is neither language.
    QLocale::setDefault(QLocale(language));

    if (_translator != nullptr) {
        QCoreApplication::removeTranslator(_translator);
        delete _translator;
        _translator = nullptr;
    }
    _translator = new QTranslator(this);
    // A catalogue that does not load translates nothing: the source texts show.
    (void)_translator->load(CatalogueResource(_language));
    QCoreApplication::installTranslator(_translator);
    chosen->setChecked(true);

    _isLoading = true;
    _ui.retranslateUi(this);
    if (_card)
        LoadData(QString::fromUtf8(_card->GetReaderName().data(), qsizetype(_card->GetReaderName().size())));
    else
        SelectReader();
    // A load started here (also through SelectReader) ends the flag itself,
    // after its last widget update.
    if (_loadsRunning == 0)
        _isLoading = false;
}
