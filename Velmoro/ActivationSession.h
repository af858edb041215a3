#pragma once

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <memory>

#include "Terminal/foundation/SecretBuffer.h"

namespace Zor::Middleware::Terminal {
class Card;
}

// Wipes the characters of a text that holds a secret where they lie, also
// for the copies that share them, and leaves the text empty.
inline void WipeText(QString& text)
{
    if (text.data_ptr().d_ptr() != nullptr) // never a literal's read-only characters
        Zor::Middleware::Terminal::WipeBytes(const_cast<QChar*>(text.constData()), size_t(text.size()) * sizeof(QChar));
    text.clear();
}

// The online activation in progress: what the activation service handed out
// for it, the card it was started on and the code the holder typed, which is
// wiped when the session is reset and when it goes, whichever way the
// activation ends.
struct ActivationSession
{
    ActivationSession() = default;
    ActivationSession(const ActivationSession&) = delete;
    ActivationSession& operator=(const ActivationSession&) = delete;
    ~ActivationSession() { WipeText(code); }

    QString act_trans;          // the service's transaction identifier, sent back with every later request
    QString act_method_type;    // "sms" or "email": how the code is delivered
    QString act_method_details; // where it is delivered, as the service shows it
    QDateTime act_expire = QDateTime::currentDateTime(); // when the code expires
    QString code;               // the activation code the holder typed
    std::shared_ptr<Zor::Middleware::Terminal::Card> card; // the only card the activation works on

    void Reset()
    {
        card.reset();
        act_trans.clear();
        act_method_type.clear();
        act_method_details.clear();
        WipeText(code);
        act_expire = QDateTime::currentDateTime();
    }
};
