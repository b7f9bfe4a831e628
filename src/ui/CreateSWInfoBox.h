#pragma once
// Four centred lines about the program, top to bottom: product, version, maker,
// contact. The texts come from the caller; a text left out leaves its line empty.

#include <QGroupBox>
#include <QLabel>
#include <QString>
#include <QVBoxLayout>

#include "ui/ui_common.h"

class CreateSWInfoBox {
public:
    // `date_text` is accepted and not shown.
    explicit CreateSWInfoBox(const QString& sw_text = QString(), const QString& date_text = QString(),
                             const QString& name_text = QString(), const QString& aff_text = QString(),
                             const QString& contact_text = QString());

    QGroupBox* groupbox = nullptr;
    QVBoxLayout* vbox = nullptr;
    QLabel* lbl_sw = nullptr;
    QLabel* lbl_name = nullptr;
    QLabel* lbl_aff = nullptr;
    QLabel* lbl_contact = nullptr;

private:
    ui::GroupBoxOwner owner_;
};
