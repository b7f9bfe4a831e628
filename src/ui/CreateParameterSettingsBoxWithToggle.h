#pragma once
// The parameter box of the sweep tabs: a row of radio buttons (the mode choice)
// above the same parameter rows as CreateParameterSettingsBox.

#include <QBoxLayout>
#include <QGroupBox>
#include <QRadioButton>
#include <QString>
#include <QVBoxLayout>
#include <optional>
#include <vector>

#include "ui/ui_common.h"

class CreateParameterSettingsBoxWithToggle : public ui::ParameterRows {
public:
    // `layout` "vertical" stacks the radio buttons; anything else, or none, puts
    // them side by side. Counts below 0 count as 0.
    explicit CreateParameterSettingsBoxWithToggle(
        const QString& title = QStringLiteral("Parameter Settings Box"), int num_parameter = 5,
        int num_toggle = 2, const std::optional<QString>& layout = std::nullopt);

    QGroupBox* groupbox = nullptr;
    std::optional<QString> rbtn_layout;
    QBoxLayout* hbox_toggle = nullptr;  // a QVBoxLayout or a QHBoxLayout
    QVBoxLayout* vbox = nullptr;
    std::vector<QRadioButton*> rbtn_list;

    // Text of radio button `index`, then its state. Turning off the button that is
    // on has no effect while the box has other buttons (Qt's auto-exclusive rule).
    // An index outside the buttons throws std::out_of_range before anything changes.
    void set_toggle_item(int index, const QString& name, bool checked);

    // set_item, get_value and show_only_name come from ui::ParameterRows.

private:
    ui::GroupBoxOwner owner_;
};
