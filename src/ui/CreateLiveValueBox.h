#pragma once
// The live status of a measurement: a status word on a coloured background and a
// row of titled values. Callers pass ready-made texts; nothing is formatted here.

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <vector>

#include "ui/ui_common.h"

class CreateLiveValueBox {
public:
    // `title` is accepted for the callers' sake; the box always reads "Live status".
    explicit CreateLiveValueBox(const QString& title = QStringLiteral("Live Values"), int num_values = 3);

    int num_values = 0;
    QGroupBox* groupbox = nullptr;
    QGridLayout* grid = nullptr;
    QLabel* lbl_status_value = nullptr;
    std::vector<QLabel*> lbl_title_list;
    std::vector<QLabel*> lbl_value_list;

    // Label i takes item i, for i below num_values; extra items are ignored. A
    // shorter list sets the labels it covers, then throws std::out_of_range.
    void set_titles(const QStringList& title_list);
    void set_values(const QStringList& value_list);

    void set_status_idle();
    void set_status_run();
    void set_status_abort();

private:
    ui::GroupBoxOwner owner_;
};
