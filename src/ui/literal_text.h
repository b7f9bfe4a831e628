#pragma once
// Qt reads "&" in the text of a group-box title, a button (push, radio, check) and
// a tab title as a shortcut marker: it underlines the next character and hides the
// "&" itself. Every such text the panels and tabs set goes through literal_text,
// so a title such as "Program & read setup" shows exactly as written.

#include <QString>

namespace ui {

// `text` with every "&" doubled: what to hand to a widget that reads shortcut
// markers so that it shows `text` unchanged (and offers no shortcut).
QString literal_text(const QString& text);

}  // namespace ui
