/*
 * Builds a window of real panels around a tab under test and reads their state back for the
 * checks. The constructor fills the inherited panel pointers with the addresses of panels the
 * window owns, then creates the tab widget that add_pages fills. The readers take their answers
 * from the live widgets at the moment of the call, so a test waits for a run's end first.
 */
#include "support/panels/panel_window.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTest>

#include "core/create_class_super.h"
#include "support/gui_helpers.h"
#include "ui/CreateConnectionControlBox.h"
#include "ui/CreateDataSettingsBox.h"
#include "ui/CreateLiveValueBox.h"
#include "ui/CreateLogBox.h"
#include "ui/CreateRunBox.h"
#include "ui/TimeDisplayBox.h"

#include <QLabel>

namespace testwin {

// Defined here so that the header needs no panel headers. The leading :: on the time panel's type
// is needed because the window's inherited pointer of the same name hides it.
struct PanelWindow::Panels {
    CreateConnectionControlBox connection;
    CreateDataSettingsBox data;
    CreateRunBox run;
    CreateLogBox log;
    ::TimeDisplayBox time;
    CreateLiveValueBox live{QStringLiteral("Live Values"), 4};
};

PanelWindow::PanelWindow(const PanelOptions& options) : panels_(std::make_unique<Panels>()) {
    ConnectionControlBox = &panels_->connection;
    DataSettingsBox = &panels_->data;
    RunBox = &panels_->run;
    LogBox = &panels_->log;
    TimeDisplayBox = &panels_->time;
    LiveBox = &panels_->live;
    if (options.run_follows_connection)
        QObject::connect(ConnectionControlBox, &CreateConnectionControlBox::enable_run_signal, this,
                         [this](int on) { RunBox->enable(on); });
    tabs = new QTabWidget;
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(ConnectionControlBox->groupbox);
    layout->addWidget(DataSettingsBox->groupbox);
    layout->addWidget(RunBox->groupbox);
    layout->addWidget(LogBox->groupbox);
    // Left out of the layout, the panel still exists and its pointer stays valid.
    if (options.time_panel) layout->addWidget(TimeDisplayBox->groupbox);
    layout->addWidget(LiveBox->groupbox);
    layout->addWidget(tabs);
    if (options.run_enabled) RunBox->enable(1);
}

// Stands here because the panels' type is complete only in this file.
PanelWindow::~PanelWindow() = default;

// With `at` 0 and `total` 8 the page comes first and seven blanks follow. An `at` outside 0 to
// total - 1 would leave the page out.
void PanelWindow::add_pages(QWidget* page, const QString& title, int at, int total) {
    for (int i = 0; i < total; ++i) {
        if (i == at)
            tabs->addTab(page, title);
        else
            tabs->addTab(new QWidget, QStringLiteral("Other"));
    }
    tabtotalnum = total;
    tabs->setCurrentIndex(at);
}

void PanelWindow::set_port(const QString& port) {
    QComboBox* list = ConnectionControlBox->cb_connect_TFT;
    list->clear();
    list->addItem(port);
    list->setCurrentIndex(0);
}

QStringList PanelWindow::log() const { return gui::log_lines(LogBox->te_status_panel); }

QList<bool> PanelWindow::tab_states() const {
    QList<bool> out;
    for (int i = 0; i < tabtotalnum; ++i) out << tabs->isTabEnabled(i);
    return out;
}

// Asks up to the group box only, so a disabled group box or window does not count.
bool PanelWindow::run_button_enabled() const { return RunBox->btn_run->isEnabledTo(RunBox->groupbox); }

void PanelWindow::show_exposed() {
    show();
    if (!QTest::qWaitForWindowExposed(this)) qWarning("test window not exposed");
}

QStringList PanelWindow::live() const {
    QStringList out;
    for (QLabel* l : LiveBox->lbl_value_list) out << l->text();
    return out;
}

// The waits run in turn, each with the full timeout: the default 5000 ms can take about 10 s. A
// missing thread counts as not ended.
bool wait_run_end(const CreateClass_Super& tab, const PanelWindow& win, int timeout_ms) {
    return gui::wait_until([&] { return tab.IO_Thread && tab.IO_Thread->isFinished(); }, timeout_ms) &&
           gui::wait_until([&] { return win.run_button_enabled(); }, timeout_ms);
}

}  // namespace testwin
