#include "app/App.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QGridLayout>
#include <QGuiApplication>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QMargins>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QThread>
#include <QWindow>
#include <qcustomplot.h>

#include <algorithm>
#include <iostream>
#include <vector>

#include "board/board_recovery.h"
#include "board/config.h"
#include "core/create_class_super.h"
#include "core/link_errors.h"
#include "ui/CreateConnectionControlBox.h"
#include "ui/CreateDataSettingsBox.h"
#include "ui/CreateLiveValueBox.h"
#include "ui/CreateLogBox.h"
#include "ui/CreateRunBox.h"
#include "ui/CreateSWInfoBox.h"
#include "ui/TimeDisplayBox.h"
#include "ui/literal_text.h"
#include "ui/message_box.h"

namespace {

const char* const kContactAddress = "support@tandrel.example";

// What probe_ports leaves in the status line until the state found is shown.
const char* const kProbingPrefix = "Finding device at port ";

// Gives a label the width its widest text needs, whatever it shows now.
void reserve_width(QLabel* label, const QString& widest) {
    label->ensurePolished();  // a style sheet may set the font
    const QMargins m = label->contentsMargins();
    const int width = label->fontMetrics().size(0, widest).width() + m.left() + m.right() + 2 * label->margin();
    label->setMinimumWidth(std::max(label->minimumWidth(), width));
}

// One panel's place along one axis of the grid: its first cell, how many cells it
// spans and the length it needs.
struct Span {
    int first;
    int count;
    int need;
};

// Cell minimums along one axis under which every span gets its need. Qt shares a
// spanning widget's minimum out over its cells in the order the widgets were added,
// so the tab widget (added early, over 80 columns) lends width to the columns of the
// top strip, which each strip panel then tops up on its own: the window came out
// wider than any row of panels needs. Here the narrow spans are settled first, and
// what a span still lacks goes to those of its cells that wider spans also cover
// (the connection panel's height to the rows beside the tab widget, not to those
// beside the top strip), so each cell holds no more than its panels need together.
// Spacing counts where a span starts inside another, as the grid puts it there.
std::vector<int> cell_minimums(int cells, std::vector<Span> spans, int spacing) {
    const auto at = [](int c) { return static_cast<std::size_t>(c); };
    std::vector<int> minimum(at(cells), 0);
    std::vector<bool> spaced(at(cells) + 1, false);
    for (Span& s : spans) {
        const int last = std::min(cells, s.first + s.count);
        s.first = std::max(0, s.first);
        s.count = std::max(0, last - s.first);
        if (s.first > 0 && s.count > 0) spaced[at(s.first)] = true;
    }
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.count < b.count; });
    // How many spans not settled yet cover each cell.
    std::vector<int> waiting(at(cells), 0);
    for (const Span& s : spans)
        for (int c = s.first; c < s.first + s.count; ++c) ++waiting[at(c)];
    for (const Span& s : spans) {
        const int first = s.first, last = s.first + s.count;
        for (int c = first; c < last; ++c) --waiting[at(c)];
        if (s.count == 0) continue;
        int have = 0, most_waiting = 0;
        for (int c = first; c < last; ++c) {
            have += minimum[at(c)];
            if (c > first && spaced[at(c)]) have += spacing;
            most_waiting = std::max(most_waiting, waiting[at(c)]);
        }
        const int missing = s.need - have;
        if (missing <= 0) continue;
        std::vector<int> takers;
        for (int c = first; c < last; ++c)
            if (waiting[at(c)] == most_waiting) takers.push_back(c);
        const int n = static_cast<int>(takers.size());
        for (int k = 0; k < n; ++k) minimum[at(takers[at(k)])] += missing / n + (k < missing % n ? 1 : 0);
    }
    return minimum;
}

// Gives the grid's rows and columns the minimums its widgets need together (above).
void settle_grid_minimums(QGridLayout* grid) {
    std::vector<Span> columns, rows;
    for (int i = 0; i < grid->count(); ++i) {
        int row = 0, column = 0, row_span = 0, column_span = 0;
        grid->getItemPosition(i, &row, &column, &row_span, &column_span);
        const QSize need = grid->itemAt(i)->minimumSize();
        columns.push_back({column, column_span, need.width()});
        rows.push_back({row, row_span, need.height()});
    }
    const std::vector<int> widths = cell_minimums(grid->columnCount(), columns, std::max(0, grid->horizontalSpacing()));
    const std::vector<int> heights = cell_minimums(grid->rowCount(), rows, std::max(0, grid->verticalSpacing()));
    for (int c = 0; c < grid->columnCount(); ++c) grid->setColumnMinimumWidth(c, widths[static_cast<std::size_t>(c)]);
    for (int r = 0; r < grid->rowCount(); ++r) grid->setRowMinimumHeight(r, heights[static_cast<std::size_t>(r)]);
}

}  // namespace

WindowFit fit_window(const QSize& wanted, const QSize& minimum, const QMargins& frame, const QPoint& frame_at,
                     const QRect& available) {
    const QSize asked = wanted.expandedTo(minimum);
    if (available.isEmpty()) return {asked, minimum, std::nullopt};
    const QSize frames(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize room = (available.size() - frames).expandedTo(QSize(1, 1));
    const QSize size = asked.boundedTo(room);
    const QSize outer = size + frames;
    // The platform's default place (under Wine, well inside the screen) may leave
    // a large window reaching past the screen's edges.
    const int right_most = std::max(available.left(), available.right() + 1 - outer.width());
    const int bottom_most = std::max(available.top(), available.bottom() + 1 - outer.height());
    const QPoint to(std::clamp(frame_at.x(), available.left(), right_most),
                    std::clamp(frame_at.y(), available.top(), bottom_most));
    return {size, minimum.boundedTo(room), to == frame_at ? std::nullopt : std::optional<QPoint>(to)};
}

std::function<QRect(const QWidget&)> App::available_area;

App::App() : App(modules::tab_factories()) {}

App::App(const std::vector<modules::TabFactory>& factories) : MainWindowBase(nullptr) {
    build(factories);
}

App::~App() {
    close_poll_.stop();
    // A QThread must never be destroyed while it runs; a normal close has waited for
    // every thread already, this only covers a window deleted without closing.
    abort_running_tabs();
    for (const auto& tab : module_list)
        if (tab->IO_Thread && tab->IO_Thread->isRunning()) tab->IO_Thread->wait();
    if (recovery_thread && recovery_thread->isRunning()) {
        // Bounded by its own limits (detach time-outs and poll windows).
        recovery_thread->disconnect(this);
        recovery_thread->wait();
    }
    delete recovery_thread.data();
    // The tabs go before the panels they use.
    module_list.clear();
}

void App::build(const std::vector<modules::TabFactory>& factories) {
    auto* grid = new QGridLayout();
    setLayout(grid);
    setWindowTitle(QStringLiteral("Brimo I-V"));
    // A missing or unreadable icon file leaves the window without an icon.
    setWindowIcon(QIcon(config::resource_path(QStringLiteral("brimoiv.ico"))));

    connection_box_ = std::make_unique<CreateConnectionControlBox>();
    ConnectionControlBox = connection_box_.get();
    data_settings_box_ = std::make_unique<CreateDataSettingsBox>();
    DataSettingsBox = data_settings_box_.get();
    run_box_ = std::make_unique<CreateRunBox>();
    RunBox = run_box_.get();
    log_box_ = std::make_unique<CreateLogBox>();
    LogBox = log_box_.get();
    time_display_box_ = std::make_unique<::TimeDisplayBox>();
    TimeDisplayBox = time_display_box_.get();

    CreateRunBox* run_box = RunBox;
    connect(ConnectionControlBox, &CreateConnectionControlBox::enable_run_signal, this,
            [run_box](int flag) { run_box->enable(flag); });
    connect(ConnectionControlBox, &CreateConnectionControlBox::recover_signal, this, &App::start_recovery);
    connect(ConnectionControlBox, &CreateConnectionControlBox::log_signal, this, &App::log_link_message);

    recovery_thread = nullptr;
    // Emitted in measurement threads: the texts arrive queued in the GUI thread.
    connect(&link_notifier, &LinkNotifier::message, this, &App::log_link_message);

    live_box_ = std::make_unique<CreateLiveValueBox>(QStringLiteral("Live Values"), 4);
    LiveBox = live_box_.get();
    LiveBox->set_titles({QStringLiteral("I-Source"), QStringLiteral("V-Source"), QStringLiteral("Voltage"),
                         QStringLiteral("Current")});
    LiveBox->set_values({QStringLiteral("- A"), QStringLiteral("- V"), QStringLiteral("- V"), QStringLiteral("- A")});
    LiveBox->set_status_idle();

    sw_info_box_ = std::make_unique<CreateSWInfoBox>(QStringLiteral("Brimo I-V"), QStringLiteral("July 2026"),
                                                     QStringLiteral("Version 1.2"), QStringLiteral("Tandrel"),
                                                     QStringLiteral("Email: ") + QLatin1String(kContactAddress));
    SWInfoBox = sw_info_box_.get();

    setup_tabs(factories);

    for (int i = 0; i < 100; ++i) grid->setRowStretch(i, 1);
    for (int i = 0; i < 100; ++i) grid->setColumnStretch(i, 1);
    grid->addWidget(ConnectionControlBox->groupbox, 0, 0, 20, 20);
    grid->addWidget(tabs, 8, 20, 92, 80);
    grid->addWidget(LogBox->groupbox, 20, 0, 60, 20);
    grid->addWidget(DataSettingsBox->groupbox, 0, 20, 8, 50);
    grid->addWidget(TimeDisplayBox->groupbox, 0, 70, 8, 20);
    grid->addWidget(RunBox->groupbox, 0, 90, 8, 10);
    grid->addWidget(LiveBox->groupbox, 80, 0, 10, 20);
    grid->addWidget(SWInfoBox->groupbox, 90, 0, 10, 20);

    connect(RunBox->btn_run, &QPushButton::clicked, this, &App::run_measurement);
    connect(RunBox->btn_abort, &QPushButton::clicked, this, &App::abort_measurement);

    // Usable only once the connection panel shows READY.
    RunBox->enable(0);
    // Lists the ports without opening any.
    ConnectionControlBox->search_connection();

    keep_size_to_user();

    close_poll_.setInterval(100);
    connect(&close_poll_, &QTimer::timeout, this, [this] {
        if (busy()) return;
        close_poll_.stop();
        // The end row of the last run may still be queued.
        QCoreApplication::sendPostedEvents();
        close();
    });

    show();
}

void App::keep_size_to_user() {
    // Texts that change while the program runs get their room now: the clock (its
    // first text is a placeholder), the live status and values at their widest
    // formats; the connection status, whose port names and advice have no bounded
    // length, wraps inside its panel. (The plots never ask for room as they fill.)
    reserve_width(TimeDisplayBox->lbl_current_time, QStringLiteral("0000/00/00 00:00:00"));
    reserve_width(LiveBox->lbl_status_value, QStringLiteral("Running..."));
    for (QLabel* value : LiveBox->lbl_value_list) reserve_width(value, QStringLiteral("-0.00e-00A"));
    ConnectionControlBox->lbl_status->setWordWrap(true);
    ensurePolished();  // style sheets set the fonts the panels are measured in
    settle_grid_minimums(static_cast<QGridLayout*>(layout()));
    // The window opens at the size its panels ask for; from then on only the user
    // resizes it, down to this minimum, which the window keeps instead of following
    // every panel's wish to grow.
    fit_to_screen();
}

void App::fit_to_screen() {
    create();  // the native window, for the platforms that tell its frame before it shows
    const QWindow* window = windowHandle();
    const QScreen* screen = window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    QRect available = available_area ? available_area(*this) : QRect();
    if (available.isEmpty() && screen) available = screen->availableGeometry();
    const QMargins frame = window ? window->frameMargins() : QMargins();
    const QPoint frame_at = window ? window->framePosition() : pos();

    const QSize need = minimumSizeHint();
    WindowFit fit = fit_window(sizeHint(), need, frame, frame_at, available);
    if (fit.minimum != need) {
        // A screen smaller than the panels need: the tab widget gives up what is
        // missing, so its pages shrink their largest parts, the plots, while the
        // panels with values and fields keep their room.
        const QSize tabs_need = tabs->minimumSizeHint();
        const QSize missing = need - fit.minimum;
        if (missing.width() > 0) tabs->setMinimumWidth(std::max(1, tabs_need.width() - missing.width()));
        if (missing.height() > 0) tabs->setMinimumHeight(std::max(1, tabs_need.height() - missing.height()));
        // Qt squeezes a page below its minimum by taking from its widest parts
        // first, which can be a column of fields about as wide as the plots: the
        // plots give up what is missing themselves.
        for (int i = 0; i < tabs->count(); ++i)
            for (QCustomPlot* plot : tabs->widget(i)->findChildren<QCustomPlot*>()) {
                const QSize plot_need = static_cast<const QWidget*>(plot)->minimumSizeHint();
                plot->setMinimumSize(std::max(1, plot_need.width() - std::max(0, missing.width())),
                                     std::max(1, plot_need.height() - std::max(0, missing.height())));
            }
        auto* grid = static_cast<QGridLayout*>(layout());
        grid->invalidate();
        settle_grid_minimums(grid);
        fit.minimum = minimumSizeHint().boundedTo(fit.minimum);
    }
    setMinimumSize(fit.minimum);
    resize(fit.size);
    if (fit.frame_position) move(*fit.frame_position);
}

void App::setup_tabs() { setup_tabs(modules::tab_factories()); }

void App::setup_tabs(const std::vector<modules::TabFactory>& factories) {
    module_list.clear();
    for (const modules::TabFactory& make : factories) module_list.push_back(make(this));
    tabs = new QTabWidget();
    for (const auto& tab : module_list) tabs->addTab(tab->tab, ui::literal_text(tab->scan_type));
    tabtotalnum = static_cast<int>(module_list.size());
}

CreateClass_Super* App::current_tab() const {
    const int index = tabs->currentIndex();
    if (index < 0 || index >= static_cast<int>(module_list.size())) return nullptr;
    return module_list[static_cast<std::size_t>(index)].get();
}

void App::run_measurement() {
    std::cout << "run_measurement called" << std::endl;
    if (CreateClass_Super* tab = current_tab()) tab->run_measurement();
}

void App::abort_measurement() {
    std::cout << "abort_measurement called" << std::endl;
    if (CreateClass_Super* tab = current_tab()) tab->abort_measurement();
}

void App::log_link_message(const QString& text) { LogBox->update_log(text); }

void App::offer_recovery(const QString& question) {
    // A window that is closing only lets the run end; it starts no reboot.
    if (closing_) return;
    if (config::AUTO_RECOVER) {
        start_recovery();
        return;
    }
    const QMessageBox::StandardButton answer =
        ui::message_box({QMessageBox::Question, this, QStringLiteral("Board not answering"), question,
                         QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes});
    if (answer == QMessageBox::Yes) start_recovery();
}

void App::start_recovery() {
    if (recovery_thread && recovery_thread->isRunning()) return;
    if (closing_) return;
    ConnectionControlBox->groupbox->setEnabled(false);
    RunBox->enable(0);
    LogBox->update_log(QStringLiteral("Board recovery requested"));
    // The previous thread has ended; its last queued signals may still be on their way.
    if (recovery_thread) recovery_thread->deleteLater();
    recovery_thread = new board::RecoveryThread();
    connect(recovery_thread.data(), &board::RecoveryThread::progress, this, &App::log_link_message);
    connect(recovery_thread.data(), &board::RecoveryThread::done, this, &App::recovery_done);
    if (configure_recovery) configure_recovery(*recovery_thread);
    recovery_thread->start();
}

void App::recovery_done(bool ok, const QString& message) {
    LogBox->update_log(message);
    ConnectionControlBox->groupbox->setEnabled(true);
    if (closing_) return;
    if (ok) {
        auto_find_when_idle(600);
        return;
    }
    ConnectionControlBox->set_state(ui::NO_PORT);
    ui::message_box({QMessageBox::Warning, this, QStringLiteral("Board recovery failed"), message, QMessageBox::Ok,
                     QMessageBox::NoButton});
}

bool App::probe_in_progress() const {
    return ConnectionControlBox->lbl_status->text().startsWith(QLatin1String(kProbingPrefix));
}

void App::auto_find_when_idle(int tries_left) {
    // The done signal can arrive while a probe elsewhere is letting events through;
    // Auto find must not run nested inside it, so it waits until that probe is over
    // (giving up the wait after about a minute, in case a probe never finished).
    if (probe_in_progress() && tries_left > 0) {
        QTimer::singleShot(100, this, [this, tries_left] { auto_find_when_idle(tries_left - 1); });
        return;
    }
    if (closing_) return;
    ConnectionControlBox->auto_find();
}

bool App::measuring() const {
    for (const auto& tab : module_list)
        if (tab->IO_Thread && tab->IO_Thread->isRunning()) return true;
    return false;
}

bool App::busy() const { return measuring() || (recovery_thread && recovery_thread->isRunning()); }

void App::abort_running_tabs() {
    for (const auto& tab : module_list)
        if (tab->IO_Thread && tab->IO_Thread->isRunning()) tab->abort_measurement();
}

void App::closeEvent(QCloseEvent* event) {
    if (!busy()) {
        event->accept();
        return;
    }
    if (!closing_) {
        closing_ = true;
        // The run ends as after ABORT: its end row saves the rows measured (the
        // window is still there for its picture) and the thread sets the outputs to zero.
        abort_running_tabs();
        QDeadlineTimer deadline(close_wait_ms);
        while (measuring() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
            QThread::msleep(2);
        }
        QCoreApplication::sendPostedEvents();
        if (!busy()) {
            event->accept();
            return;
        }
        // A recovery, or a run slow to wind down: the window goes out of sight and
        // the program ends once they are over.
        std::cout << "Closing: waiting in the background for the board's last commands" << std::endl;
        hide();
        close_poll_.start();
    }
    event->ignore();
}
