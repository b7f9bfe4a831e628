#pragma once
// Fixtures shared by the two FET sweep tabs (output and transfer): a thread run
// straight on the simulator's FET, and whole runs through the tab in a window of
// real panels. The tabs differ only in their scan type and in which parameter box
// holds the swept list (with the double-sweep toggle) and which the stepped one
// (with the custom-list toggle).

#include <QDir>
#include <QLineEdit>
#include <QRadioButton>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <QVariantMap>
#include <QVector>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "core/create_class_super.h"
#include "support/board_sim.h"
#include "support/gui_helpers.h"
#include "support/panels/panel_window.h"
#include "support/sweep_run.h"
#include "ui/CreateConnectionControlBox.h"
#include "ui/CreateDataSettingsBox.h"
#include "ui/CreateLiveValueBox.h"
#include "ui/CreateParameterSettingsBoxWithToggle.h"

namespace fettab {

// The data file's header line both tabs write.
inline const QString kHeader = QStringLiteral("Gate Voltage(V), Drain Voltage(V), Current(A), Log(Current(A))");

// The simulator's FET current at the codes the biases give, and how far the ADC's
// quantisation may take a reading from it: half a count of the channel chosen, at
// most 10 / 22232 / 2 of the value (less than A3's half count for tiny currents).
inline double fet_amps(double vds, double vgs) { return sim::fet()->current({bias_code(vds), bias_code(vgs), 0}); }
inline bool near_reading(double measured, double expected) {
    return std::fabs(measured - expected) <= 2.5e-4 * std::fabs(expected) + 2e-10;
}

// One thread run against the simulator, outside any tab.
template <class Thread>
struct ThreadRun : SweepRun<Thread> {
    const QString scan_type;
    ThreadRun(QString scan, sim::ModelPtr model) : SweepRun<Thread>(std::move(model)), scan_type(std::move(scan)) {}
    bool run(const QVector<double>& vds, const QVector<double>& vgs, double wait_time = 0.0) {
        QVariantMap kwargs;
        kwargs[QStringLiteral("scan_type")] = scan_type;
        kwargs[QStringLiteral("vds_list")] = QVariant::fromValue(vds);
        kwargs[QStringLiteral("vgs_list")] = QVariant::fromValue(vgs);
        kwargs[QStringLiteral("wait_time")] = wait_time;
        this->make(kwargs);
        return this->finish();
    }
};

// The panels a tab reaches through `main`, and a tab widget of eight pages with
// the tab under test first.
template <class Tab>
struct TabRun {
    using Box = std::unique_ptr<CreateParameterSettingsBoxWithToggle> Tab::*;

    QTemporaryDir dir;
    sim::BoardSim board{sim::fet()};
    testwin::PanelWindow win{{/*time_panel=*/false, /*run_enabled=*/true}};
    gui::BoxRecorder boxes;
    std::unique_ptr<Tab> tab;
    const Box swept_box;    // start, stop, step, delay; single or double sweep
    const Box stepped_box;  // start (or custom list), stop, step

    TabRun(Box swept, Box stepped) : swept_box(swept), stepped_box(stepped) {
        win.LiveBox->set_titles({QStringLiteral("I-Source"), QStringLiteral("V-Source"), QStringLiteral("Voltage"),
                                 QStringLiteral("Current")});
        win.DataSettingsBox->root.dirName = dir.path();
        win.ConnectionControlBox->cb_connect_TFT->addItem(QString::fromStdString(board.port_name()));
        tab = CreateClass_Super::create<Tab>(&win);
        win.add_pages(tab->tab, tab->scan_type, 0, 8);
        win.resize(640, 480);  // inside the offscreen screen, so its picture can be taken
        win.show_exposed();
    }
    ~TabRun() {
        if (tab->IO_Thread) tab->IO_Thread->wait(5000);
    }
    TabRun(const TabRun&) = delete;
    TabRun& operator=(const TabRun&) = delete;

    void fields(const QStringList& swept, const QStringList& stepped, bool double_sweep, bool custom) {
        auto& s = (*tab).*swept_box;
        auto& t = (*tab).*stepped_box;
        for (int i = 0; i < swept.size(); ++i) s->le_list[i]->setText(swept[i]);
        for (int i = 0; i < stepped.size(); ++i) t->le_list[i]->setText(stepped[i]);
        s->rbtn_list[double_sweep ? 1 : 0]->setChecked(true);
        t->rbtn_list[custom ? 1 : 0]->setChecked(true);
    }
    bool run_to_end() {
        tab->run_measurement();
        return tab->IO_Thread && tab->IO_Thread->wait(20000) &&
               gui::wait_until([this] { return win.log().contains(QStringLiteral("Measurement done!")); });
    }
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    QStringList csv_lines() const { return gui::text_lines(path(QStringLiteral("noname.csv"))); }
    std::vector<std::vector<double>> csv_rows() const {
        std::vector<std::vector<double>> out;
        const QStringList lines = csv_lines();
        for (int i = 1; i < lines.size(); ++i) {
            std::vector<double> row;
            for (const QString& cell : lines[i].split(',')) row.push_back(cell.toDouble());
            out.push_back(row);
        }
        return out;
    }
};

}  // namespace fettab
