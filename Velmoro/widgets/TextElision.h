#pragma once

#include <Qt>

class QLabel;
class QLineEdit;

// Texts that give way. A label or a line edit that the user does not type in
// may be laid out narrower than its text: it then shows the text elided with
// an ellipsis ("…") where mode says, and its full text as its tool tip. The
// text itself stays as it was set, so whoever reads the widget reads it in
// full. Both stay what they are (a QLabel, a QLineEdit); the elision goes
// with the widget.

// The label also lets layouts make it narrower than its text, down to a few
// characters, so that a long text never sets the width of the window.
void ElideWhenNarrow(QLabel* label, Qt::TextElideMode mode = Qt::ElideRight);
// The line edit keeps its own painting while it has the focus.
void ElideWhenNarrow(QLineEdit* edit, Qt::TextElideMode mode);
