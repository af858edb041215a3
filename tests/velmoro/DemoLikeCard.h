#pragma once

// The card of `make run` for the window tests: the demo's committed card text
// (ZOR_DEMO_CARD, set by the test's CMake target, which links zor_demo_card),
// its portrait and certificates made now.

#include <QFile>

#include <stdexcept>

#include "simulators/card/SimCardDescription.h"
#include "simulators/demo/DemoCard.h"

inline SimCardDescription DemoLikeCard()
{
    QFile file(ZOR_DEMO_CARD);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("no demo card");
    return DemoCard::Expand(file.readAll().toStdString());
}
