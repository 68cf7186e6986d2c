// The width a column needs to show a text in a window without cutting it.
#pragma once

#include <QFont>
#include <QString>

class QWidget;

// The text's length times the widest character of the window's own font, plus how far that
// font's glyphs may reach past their advance. The font argument is not used for measuring: the
// window draws with its own. Without a window, the application's font measures.
int GetActualTextWidth(const QWidget* window, const QString& text, const QFont& font);
