#pragma once

// A text's characters as they lie in memory, the bytes a wipe of the text
// itself covers.

#include <QString>

#include <cstdint>

#include "common/WipeWatch.h"

inline WipeWatch::Bytes Utf16(const QString& text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.constData());
    return WipeWatch::Bytes(bytes, bytes + text.size() * qsizetype(sizeof(QChar)));
}
