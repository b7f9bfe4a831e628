#pragma once
// A stand-in main window for tab tests: the real connection, data, run, log, time
// and live panels laid out in one window, a tab widget for the tab under test
// among blank pages, and a record of the board reboots offered.

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

#include "core/main_window_base.h"

class CreateClass_Super;

namespace testwin {

struct PanelOptions {
    bool time_panel = true;             // lay the elapsed-time panel out with the others
    bool run_enabled = false;           // the run panel starts enabled
    bool run_follows_connection = false;  // the run panel follows the connection panel's state
};

class PanelWindow : public MainWindowBase {
public:
    explicit PanelWindow(const PanelOptions& options = {});
    ~PanelWindow() override;
    PanelWindow(const PanelWindow&) = delete;
    PanelWindow& operator=(const PanelWindow&) = delete;

    // `page` at index `at` of `total` pages (the others blank, titled "Other"),
    // and made the current page.
    void add_pages(QWidget* page, const QString& title, int at = 0, int total = 1);
    // The port list holding `port` alone, chosen.
    void set_port(const QString& port);

    // The log panel's lines without their time stamps.
    QStringList log() const;
    // Whether each page can be chosen.
    QList<bool> tab_states() const;
    bool run_button_enabled() const;
    // The live panel's value texts, in order.
    QStringList live() const;
    // Shows the window and waits until it is painted: the picture at the end of a
    // run is taken from the window as painted.
    void show_exposed();

    void offer_recovery(const QString& question) override { offers << question; }
    QStringList offers;

private:
    struct Panels;
    std::unique_ptr<Panels> panels_;
};

// The tab's thread has ended and the run button is usable again.
bool wait_run_end(const CreateClass_Super& tab, const PanelWindow& win, int timeout_ms = 5000);

}  // namespace testwin
