#pragma once
// Small pieces every measurement tab builds its page and reads its fields with.
// GUI thread only.

#include <QStringList>

#include <initializer_list>

#include "core/module_common.h"
#include "modules/sweep_params.h"

class CreateParameterSettingsBoxWithToggle;
class QHBoxLayout;
class QVBoxLayout;
class QWidget;

namespace ui {
struct ParameterRows;
}

namespace tab_parts {

// The page of a tab: the parameter boxes stacked in a column above a stretch, the
// graph box beside them with four times the column's width. The two layouts are
// made here and handed back through hbox and vbox; the page owns them.
void lay_out_page(QWidget* page, QHBoxLayout*& hbox, QVBoxLayout*& vbox, std::initializer_list<QWidget*> params,
                  QWidget* graph);

// The text of every field of a box, in row order, as it stands.
QStringList field_texts(const ui::ParameterRows& box);

// The field texts of a box and whether its toggle button 1 is on (button 0 is
// never read; toggle2 is left off).
sweep_params::BoxTexts box_texts(const CreateParameterSettingsBoxWithToggle& box);

// A row on standard output as "[v, v, ...]", a diagnostic the user never sees.
void print_row(const Row& row);

}  // namespace tab_parts
