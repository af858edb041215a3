// Stand-ins for the slots that later parts of the window bring; each is
// removed from here when its real body arrives in its own file.

#include "Velmoro.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QTranslator>


// Reader tracking: one action per reader in the Reader menu, and the
// information text.
void Velmoro::OnReaderInserted(QString readerName)
{
    if (_readerActions.contains(readerName))
        return;
    QAction* action = _ui.menuReader->addAction(readerName);
    action->setObjectName(readerName);
    _readerActions.insert(readerName, action);
    SelectReader();
}

void Velmoro::OnReaderRemoved(QString readerName)
{
    delete _readerActions.take(readerName);
    SelectReader();
}

void Velmoro::OnCardInserted(QString) {}
void Velmoro::OnCardRemoved(QString) {}
void Velmoro::OnReaderSelected(bool) {}

void Velmoro::SelectReader()
{
    SetInfo(true, _readerActions.isEmpty() ? tr("Please connect smart card reader to the workstation")
                                           : tr("Please insert the card into reader"));
}

// Language: the catalogue of the language and the form's texts in it.
void Velmoro::SetLanguage(QString language)
{
    _language = language == "hr" ? "hr" : "en";
    if (_translator != nullptr) {
        QCoreApplication::removeTranslator(_translator);
        delete _translator;
    }
    _translator = new QTranslator(this);
    (void)_translator->load(":Velmoro/velmoro_" + _language + ".qm");
    QCoreApplication::installTranslator(_translator);
    (_language == "hr" ? _ui.actionCroatian : _ui.actionEnglish)->setChecked(true);
    _ui.retranslateUi(this);
    SelectReader();
}

void Velmoro::ClearLayout(bool) {}
void Velmoro::LoadData(QString) {}
void Velmoro::ImportData() {}
void Velmoro::PersonalizeCard() {}
QPixmap Velmoro::ToQPixmap(std::vector<uint8_t>) { return {}; }
QDate Velmoro::ToQDate(std::string) { return {}; }
std::string Velmoro::FromQDate(QString) { return {}; }
void Velmoro::OnIdentityEdited(void (Terminal::FileIdentity::*)(const std::string&), const QString&) {}
