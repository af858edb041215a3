#pragma once

#include <QDateTime>
#include <QString>

// The online activation in progress: what the activation service handed out
// for it and the code the holder typed.
struct ActivationSession
{
    QString act_trans;          // the service's transaction identifier, sent back with every later request
    QString act_method_type;    // "sms" or "email": how the code is delivered
    QString act_method_details; // where it is delivered, as the service shows it
    QDateTime act_expire = QDateTime::currentDateTime(); // when the code expires
    QString code;               // the activation code the holder typed

    void Reset()
    {
        act_trans.clear();
        act_method_type.clear();
        act_method_details.clear();
        code.clear();
        act_expire = QDateTime::currentDateTime();
    }
};
