#pragma once

// A test's access to the window's card and card state (the window names this
// class its friend): the card of a reader as the window's own context holds
// it, the current card, the form, and the flags and status the card view
// shares between its parts. Used on the GUI thread.

#include <QPrinter>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

#include "Velmoro.h"
#include "services/EIDWebServiceBinding.h"
#include "Terminal/foundation/SecretBuffer.h"
#include "Terminal/winscard/CardReader.h"

class VelmoroProbe
{
public:
    // The card in that reader of the window's context; empty when there is none.
    static std::shared_ptr<Terminal::Card> ContextCard(Velmoro& window, const QString& reader)
    {
        try {
            const auto found = window._cardContext.GetReader(reader.toStdString());
            return found && found->IsCardPresent() ? found->GetCard() : nullptr;
        } catch (const std::exception&) {
            return nullptr;
        }
    }

    static void SetCard(Velmoro& window, std::shared_ptr<Terminal::Card> card) { window._card = std::move(card); }
    static std::shared_ptr<Terminal::Card> CurrentCard(Velmoro& window) { return window._card; }
    static const Ui::VelmoroClass& Form(Velmoro& window) { return window._ui; }

    static const ActivationSession& Activation(Velmoro& window) { return window._activation; }
    static std::atomic<int>& CardStatus(Velmoro& window) { return window._cardStatus; }
    static std::atomic<bool>& IsDataLoaded(Velmoro& window) { return window._isDataLoaded; }
    static std::atomic<bool>& HasSignPin(Velmoro& window) { return window._hasSignPin; }
    static std::atomic<bool>& HasIdentPin(Velmoro& window) { return window._hasIdentPin; }
    static std::atomic<bool>& HasPuk(Velmoro& window) { return window._hasPuk; }
    static std::atomic<bool>& AddCertImportEnabled(Velmoro& window) { return window._addCertImportEnabled; }

    // The PIN-reset letter: the window's default printer, and the letter printed on it.
    static std::unique_ptr<QPrinter> LetterPrinter(Velmoro& window) { return window.LetterPrinter(); }
    static bool PrintResetPinLetter(Velmoro& window, QPrinter& printer, const EIDWebService::cardActionRequest& request,
                                    const std::string& actionId, const std::string& pin)
    {
        return window.PrintResetPinLetter(printer, request, actionId,
                                          Zor::Middleware::Terminal::SecretBuffer::FromText(pin));
    }

    // The run of the management service's card actions, as a refresh starts it.
    static bool ExecuteCardActions(Velmoro& window, const QString& cardName, const QString& cardNumber)
    {
        return window.ExecuteCardActions(cardName, cardNumber);
    }

    static bool IsLoading(Velmoro& window) { return window._isLoading; }
    // The window's lock, which the load and personalisation tasks hold while they run.
    static std::recursive_mutex& Lock(Velmoro& window) { return window._mutex; }
    // Loads whose last widget update has not arrived yet.
    static int LoadsRunning(Velmoro& window) { return window._loadsRunning; }
    // Whether another thread holds the window's lock (a task that has not let go).
    static bool LockHeldElsewhere(Velmoro& window)
    {
        if (!window._mutex.try_lock())
            return true;
        window._mutex.unlock();
        return false;
    }

    // No task queued or running, no load under way and the window not busy.
    static bool IsIdle(Velmoro& window)
    {
        return window._runningTasks == 0 && !window._isLoading && window.isEnabled();
    }
};
