#pragma once

// A user who answers every modal dialog of the window as one who goes on
// would: the PIN dialog's shown fields filled with valid values and OK, Yes
// to a question and the one button of any other message box, the PKCS#12
// file chosen and its password typed, the first job card taken, the applet
// directory accepted, the activation's dialogs confirmed with the code.
// Before a dialog is answered, a hook of the test's may act (take a card out,
// say) while the dialog is open. Each press is made from the event loop
// after the poll has returned, so that a box it opens is answered by a later
// poll (a timer's slot is not entered again while it runs).

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <functional>
#include <map>

#include "dialogs/QActivationCodeDialog.h"
#include "dialogs/QActivationInfoDialog.h"
#include "dialogs/QInitDialog.h"
#include "dialogs/QPersoDialog.h"
#include "dialogs/QPinDialog.h"

class DialogUser : public QObject
{
public:
    struct Answers
    {
        QString currentPin;     // the PIN dialog's first field: current PIN, PUK, new or initial PIN
        QString p12File;        // chosen in the file dialog
        QString p12Password;    // typed into the password dialog
        QString activationCode; // typed into the activation-code dialog
    };

    explicit DialogUser(Answers answers, std::function<void(QDialog*)> before = {})
        : _answers(std::move(answers))
        , _before(std::move(before))
    {
        connect(&_timer, &QTimer::timeout, this, &DialogUser::Poll);
        _timer.start(20);
    }
    ~DialogUser() override
    {
        // Nothing is left open behind a failed run.
        for (int i = 0; i < 20; ++i) {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr)
                break;
            dialog->reject();
            QCoreApplication::processEvents();
        }
    }
    DialogUser(const DialogUser&) = delete;
    DialogUser& operator=(const DialogUser&) = delete;

    QStringList boxes;    // the texts of the message boxes, in order
    QStringList failures; // what could not be answered
    int answered = 0;

private:
    void Poll()
    {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible())
            return;
        if (_answered.count(dialog) != 0) {
            // Answered and still open (a PIN dialog after a failure stays
            // for another try): given up, so that no run hangs in it.
            const QElapsedTimer& since = _answered[dialog];
            if (since.isValid() && since.elapsed() > LeftOpenBoundMs) {
                failures << QString("a dialog was left open: ") + dialog->metaObject()->className();
                dialog->reject();
            }
            return;
        }
        // Marked first: the poll runs again inside the hook's waits. A later
        // dialog may get the address of one that has gone.
        _answered[dialog];
        connect(dialog, &QObject::destroyed, this, [this, dialog] { _answered.erase(dialog); });
        // The hook's waits may close the dialog (the window closes its own
        // dialogs when the last card goes).
        const QPointer<QDialog> open(dialog);
        if (_before)
            _before(dialog);
        if (open && open->isVisible())
            Answer(dialog);
        if (open)
            _answered[dialog].start();
        ++answered;
    }

    void Answer(QDialog* dialog)
    {
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            boxes << box->text();
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            Press(yes != nullptr ? yes : box->buttons().first());
        } else if (auto* pin = qobject_cast<QPinDialog*>(dialog)) {
            const auto type = [](QLineEdit* field, const QString& text) {
                if (field->isVisible() && field->isEnabled()) {
                    field->clear();
                    QTest::keyClicks(field, text);
                }
            };
            type(pin->leCurrentPin, _answers.currentPin);
            type(pin->leAuthPin, "24681357");
            type(pin->leAuthPinConf, "24681357");
            type(pin->leSignPin, "13572468");
            type(pin->leSignPinConf, "13572468");
            type(pin->leAdminPin, "11223344");
            type(pin->leAdminPinConf, "11223344");
            type(pin->lePuk, "9876543210");
            type(pin->lePukConf, "9876543210");
            if (!pin->bOk->isEnabled())
                failures << "the PIN dialog's OK stayed disabled";
            Press(pin->bOk->isEnabled() ? pin->bOk : pin->bCancel);
        } else if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
            const QFileInfo chosen(_answers.p12File);
            files->setDirectory(chosen.absolutePath());
            auto* name = files->findChild<QLineEdit*>("fileNameEdit");
            name->clear();
            QTest::keyClicks(name, chosen.fileName());
            Press(files->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open));
        } else if (auto* password = qobject_cast<QInputDialog*>(dialog)) {
            password->setTextValue(_answers.p12Password);
            QTimer::singleShot(0, password, &QDialog::accept);
        } else if (auto* job = qobject_cast<QPersoDialog*>(dialog)) {
            job->findChild<QPushButton*>("bBrowse")->click();
            job->findChild<QTableWidget*>("table")->setCurrentCell(0, 0);
            Press(job->findChild<QPushButton*>("bOk"));
        } else if (qobject_cast<QInitDialog*>(dialog) != nullptr) {
            Press(dialog->findChild<QPushButton*>("bOk"));
        } else if (qobject_cast<QActivationInfoDialog*>(dialog) != nullptr) {
            QTimer::singleShot(0, dialog, &QDialog::accept);
        } else if (auto* code = qobject_cast<QActivationCodeDialog*>(dialog)) {
            QTest::keyClicks(code->findChild<QLineEdit*>("leCode"), _answers.activationCode);
            Press(code->findChild<QPushButton*>("bContinue"));
        } else {
            failures << QString("an unexpected dialog: ") + dialog->metaObject()->className();
            dialog->reject();
        }
    }

    static void Press(QAbstractButton* button)
    {
        QTimer::singleShot(0, button, [button] { button->click(); });
    }

    Answers _answers;
    std::function<void(QDialog*)> _before;
    QTimer _timer;
    static constexpr qint64 LeftOpenBoundMs = 5000;
    std::map<QDialog*, QElapsedTimer> _answered;
};
