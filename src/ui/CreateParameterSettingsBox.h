#pragma once
// A titled box of parameter rows, each a name, a one-line value field and a unit.
// The field's text is the value: the owning tab reads `le_list` and converts it.

#include <QGroupBox>
#include <QString>
#include <QVBoxLayout>

#include "ui/ui_common.h"

class CreateParameterSettingsBox : public ui::ParameterRows {
public:
    explicit CreateParameterSettingsBox(const QString& title = QStringLiteral("Parameter Settings Box"),
                                        int num_parameter = 5);

    QGroupBox* groupbox = nullptr;
    QVBoxLayout* vbox = nullptr;

    // set_item, get_value and show_only_name come from ui::ParameterRows.

private:
    ui::GroupBoxOwner owner_;
};
