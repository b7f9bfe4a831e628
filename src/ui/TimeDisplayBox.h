#pragma once
// The date and time now (refreshed every 100 ms by the panel's own timer) beside
// the elapsed time of the current or last run, which the run's own timer
// advances through update_time_elapsed.

#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QString>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <memory>
#include <optional>

#include "ui/ui_common.h"

class TimeDisplayBox {
public:
    TimeDisplayBox();
    ~TimeDisplayBox();
    TimeDisplayBox(const TimeDisplayBox&) = delete;
    TimeDisplayBox& operator=(const TimeDisplayBox&) = delete;

    QGroupBox* groupbox = nullptr;
    QHBoxLayout* hbox_time_display = nullptr;
    QVBoxLayout* vbox_current_time = nullptr;
    QVBoxLayout* vbox_recording_time = nullptr;
    QLabel* lbl_current_time_label = nullptr;
    QLabel* lbl_current_time = nullptr;
    QLabel* lbl_recording_time_label = nullptr;
    QLabel* lbl_recording_time = nullptr;
    std::unique_ptr<QTimer> timer;  // no parent; its ticks stop with the group box

    // Seconds on `clock` (monotonic): the start of the run, the last reading,
    // and their difference as shown.
    std::optional<double> start_time;
    double current_time = 0.0;
    double time_elapsed = 0.0;

    // Shows "yyyy/MM/dd hh:mm:ss" of the local wall clock.
    void refresh();
    // Starts the elapsed-time count now; each call restarts it.
    void check_start_time();
    // Shows the time since check_start_time; before any start it does nothing.
    void update_time_elapsed();
    // Hours, minutes and seconds as "%02.0f:%02.0f:%05.2f", split before the
    // seconds are rounded (59.996 s reads 00:00:60.00).
    static QString convert_time(double time_second);

    // Monotonic seconds for the elapsed time; tests may replace it.
    std::function<double()> clock;

private:
    ui::GroupBoxOwner owner_;
};
