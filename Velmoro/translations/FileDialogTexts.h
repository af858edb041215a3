#pragma once

#include <QtGlobal>

// The file dialog of the certificate import is Qt's own: its labels, buttons,
// tool tips and column headers are translated in Qt's contexts "QFileDialog"
// and "QFileSystemModel". Listing the texts it shows here puts them into the
// application's catalogues, so that a Croatian window opens a Croatian dialog.
struct FileDialogText
{
    const char* context;
    struct
    {
        const char* source;
        const char* comment; // the disambiguation Qt passes, or empty
    } text;
};

inline constexpr FileDialogText FileDialogTexts[] = {
    {"QFileDialog", {QT_TRANSLATE_NOOP("QFileDialog", "Look in:"), ""}},
    {"QFileDialog", {QT_TRANSLATE_NOOP("QFileDialog", "File &name:"), ""}},
    {"QFileDialog", {QT_TRANSLATE_NOOP("QFileDialog", "Files of type:"), ""}},
    {"QFileDialog", {QT_TRANSLATE_NOOP("QFileDialog", "&Open"), ""}},
    {"QFileDialog", {QT_TRANSLATE_NOOP("QFileDialog", "Back"), ""}},
    {"QFileDialog", {QT_TRANSLATE_NOOP("QFileDialog", "Forward"), ""}},
    {"QFileDialog", {QT_TRANSLATE_NOOP("QFileDialog", "Parent Directory"), ""}},
    {"QFileDialog", {QT_TRANSLATE_NOOP("QFileDialog", "Create New Folder"), ""}},
    {"QFileDialog", {QT_TRANSLATE_NOOP("QFileDialog", "List View"), ""}},
    {"QFileDialog", {QT_TRANSLATE_NOOP("QFileDialog", "Detail View"), ""}},
    {"QFileSystemModel", {QT_TRANSLATE_NOOP("QFileSystemModel", "Name"), ""}},
    {"QFileSystemModel", {QT_TRANSLATE_NOOP("QFileSystemModel", "Size"), ""}},
    {"QFileSystemModel", QT_TRANSLATE_NOOP3("QFileSystemModel", "Type", "All other platforms")},
    {"QFileSystemModel", {QT_TRANSLATE_NOOP("QFileSystemModel", "Date Modified"), ""}},
    {"QFileSystemModel", {QT_TRANSLATE_NOOP("QFileSystemModel", "Computer"), ""}},
};
