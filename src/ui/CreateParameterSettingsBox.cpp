/*
 * Assembles a titled group box around the shared parameter rows; build_parameter_rows fills the
 * inherited lists that set_item and get_value index.
 */
#include "ui/CreateParameterSettingsBox.h"

#include "ui/literal_text.h"

CreateParameterSettingsBox::CreateParameterSettingsBox(const QString& title, int num_parameter) {
    const QRegExp rx = ui::parameter_regexp();
    groupbox = new QGroupBox(ui::literal_text(title));
    owner_.own(groupbox);
    vbox = new QVBoxLayout;
    ui::build_parameter_rows(vbox, num_parameter, rx, *this);
    groupbox->setLayout(vbox);
}
