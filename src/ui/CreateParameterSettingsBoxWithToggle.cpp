/*
 * Puts a strip of radio buttons above the shared parameter rows in one group box. The constructor
 * fills rbtn_list and the inherited row lists, and set_toggle_item later relabels and switches a
 * button by its index.
 */
#include "ui/CreateParameterSettingsBoxWithToggle.h"

#include <QHBoxLayout>
#include <stdexcept>

#include "ui/literal_text.h"

CreateParameterSettingsBoxWithToggle::CreateParameterSettingsBoxWithToggle(
    const QString& title, int num_parameter, int num_toggle, const std::optional<QString>& layout) {
    const QRegExp rx = ui::parameter_regexp();
    groupbox = new QGroupBox(ui::literal_text(title));
    owner_.own(groupbox);
    rbtn_layout = layout;
    // The optional is tested first, since reading an empty one is undefined.
    if (rbtn_layout && *rbtn_layout == QLatin1String("vertical"))
        hbox_toggle = new QVBoxLayout;
    else
        hbox_toggle = new QHBoxLayout;
    vbox = new QVBoxLayout;
    // A negative count would turn into a huge size in assign, so -1 becomes 0 and no buttons are
    // made.
    const int toggles = num_toggle < 0 ? 0 : num_toggle;
    rbtn_list.assign(toggles, nullptr);
    for (int i = 0; i < toggles; ++i) {
        auto* button = new QRadioButton(ui::literal_text(ui::numbered("Item", i)));
        button->setChecked(false);
        hbox_toggle->addWidget(button);
        rbtn_list[i] = button;
    }
    // Added before the rows, so the buttons stay on top.
    vbox->addLayout(hbox_toggle);
    ui::build_parameter_rows(vbox, num_parameter, rx, *this);
    // The group box becomes every widget's parent here, which is also what makes
    // its radio buttons mutually exclusive.
    groupbox->setLayout(vbox);
}

void CreateParameterSettingsBoxWithToggle::set_toggle_item(int index, const QString& name, bool checked) {
    if (index < 0) throw std::out_of_range("toggle index out of range");
    QRadioButton* button = rbtn_list.at(static_cast<std::size_t>(index));
    button->setText(ui::literal_text(name));
    button->setChecked(checked);
}
