#pragma once

#include <QtGlobal>

// The standard buttons of message boxes and button boxes take their texts
// from Qt's own catalogue contexts: "QPlatformTheme" in Qt 6, and
// "QDialogButtonBox" where a style or an older Qt still asks there. Listing
// them here puts them into the application's catalogues under both contexts.
struct StandardButtonText
{
    const char* context;
    const char* source;
};

inline constexpr StandardButtonText StandardButtonTexts[] = {
    {"QPlatformTheme", QT_TRANSLATE_NOOP("QPlatformTheme", "&Yes")},
    {"QPlatformTheme", QT_TRANSLATE_NOOP("QPlatformTheme", "&No")},
    {"QPlatformTheme", QT_TRANSLATE_NOOP("QPlatformTheme", "Yes")},
    {"QPlatformTheme", QT_TRANSLATE_NOOP("QPlatformTheme", "No")},
    {"QPlatformTheme", QT_TRANSLATE_NOOP("QPlatformTheme", "OK")},
    {"QPlatformTheme", QT_TRANSLATE_NOOP("QPlatformTheme", "Cancel")},
    {"QPlatformTheme", QT_TRANSLATE_NOOP("QPlatformTheme", "Open")},
    {"QDialogButtonBox", QT_TRANSLATE_NOOP("QDialogButtonBox", "&Yes")},
    {"QDialogButtonBox", QT_TRANSLATE_NOOP("QDialogButtonBox", "&No")},
    {"QDialogButtonBox", QT_TRANSLATE_NOOP("QDialogButtonBox", "Yes")},
    {"QDialogButtonBox", QT_TRANSLATE_NOOP("QDialogButtonBox", "No")},
    {"QDialogButtonBox", QT_TRANSLATE_NOOP("QDialogButtonBox", "OK")},
    {"QDialogButtonBox", QT_TRANSLATE_NOOP("QDialogButtonBox", "Cancel")},
    {"QDialogButtonBox", QT_TRANSLATE_NOOP("QDialogButtonBox", "Open")},
};
