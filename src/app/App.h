#pragma once
// The main window: the panels on a 100 x 100 grid, the measurement tabs, the
// wiring between them, and the board recovery the window starts and ends.

#include <QMargins>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/main_window_base.h"
#include "modules/tab_registry.h"

class CreateClass_Super;
class QCloseEvent;
class QGridLayout;

// How a window whose frame stands at `frame_at` opens on a screen whose free area
// is `available`: at the size it asks for (`wanted`, not below `minimum`), but with
// its frame never larger than the area, and moved into it where it would reach past
// its edges. Where the area is too small, the size and the minimum come down to it.
// Sizes are of the client area; an empty `available` (no screen) changes nothing.
struct WindowFit {
    QSize size;
    QSize minimum;
    std::optional<QPoint> frame_position;  // where to move the frame, if anywhere
};
WindowFit fit_window(const QSize& wanted, const QSize& minimum, const QMargins& frame, const QPoint& frame_at,
                     const QRect& available);

namespace board {
class RecoveryThread;
}

class App : public MainWindowBase {
    Q_OBJECT

public:
    // Builds the window with the program's tabs (modules::tab_factories) and shows it.
    App();
    // The same with the given tabs, in this order (tests bring their own).
    explicit App(const std::vector<modules::TabFactory>& factories);
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Builds the tab set once, from the program's modules in tab order: module_list,
    // tabs, tabtotalnum.
    void setup_tabs();
    // The same from the given tabs.
    void setup_tabs(const std::vector<modules::TabFactory>& factories);

    void offer_recovery(const QString& question) override;

    // The measurement tabs in tab order; entry i is page i of `tabs`.
    std::vector<std::unique_ptr<CreateClass_Super>> module_list;
    // The thread of the last recovery started; null before the first.
    QPointer<board::RecoveryThread> recovery_thread;

    // Called with each new recovery thread before it starts (tests shorten its waits
    // and point it at their own tool). Empty in the program.
    std::function<void(board::RecoveryThread&)> configure_recovery;
    // Longest time a close waits, with the window still shown, for a running
    // measurement to wind down after its abort; past it (or at once when only a
    // recovery runs) the window hides and the program ends as soon as they are over.
    int close_wait_ms = 15000;

    // The free area of the screen a new window opens in; empty: the available
    // geometry of its screen. Tests on a platform whose one screen is smaller
    // than any desktop give their windows room here.
    static std::function<QRect(const QWidget&)> available_area;

    // True while a measurement thread runs; busy: or the recovery thread.
    bool measuring() const;
    bool busy() const;

public slots:
    void log_link_message(const QString& text);
    void start_recovery();
    void recovery_done(bool ok, const QString& message);
    void run_measurement();
    void abort_measurement();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build(const std::vector<modules::TabFactory>& factories);
    // Room for the texts that change at run time, then the window's minimum fixed.
    void keep_size_to_user();
    // The start size and minimum within the screen's free area.
    void fit_to_screen();
    CreateClass_Super* current_tab() const;
    bool probe_in_progress() const;
    void auto_find_when_idle(int tries_left);
    void abort_running_tabs();

    std::unique_ptr<CreateConnectionControlBox> connection_box_;
    std::unique_ptr<CreateDataSettingsBox> data_settings_box_;
    std::unique_ptr<CreateRunBox> run_box_;
    std::unique_ptr<CreateLogBox> log_box_;
    std::unique_ptr<::TimeDisplayBox> time_display_box_;
    std::unique_ptr<CreateLiveValueBox> live_box_;
    std::unique_ptr<CreateSWInfoBox> sw_info_box_;

    bool closing_ = false;
    QTimer close_poll_;
};
