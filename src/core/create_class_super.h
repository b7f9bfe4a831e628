#pragma once
// The base of every measurement tab: it keeps the main window, runs the tab's own
// set-up, and owns what RUN and ABORT do: the run prologue, the refusal of a run
// that cannot start, the abort request, and the end of a run with its saved files
// and messages. Everything here runs in the GUI thread.
//
// A tab derives from it, inherits its constructor and overrides tab_setup,
// update_plot and run_measurement_start:
//
//   class CreateClass : public CreateClass_Super {
//   public:
//       using CreateClass_Super::CreateClass_Super;
//       void tab_setup() override;
//       void update_plot(const Row& array) override;
//       void run_measurement_start() override;
//   };
//   ... CreateClass_Super::create<module_IV::CreateClass>(window)
//
// Tabs are made through create<T>(): C++ cannot call a subclass's tab_setup from the
// base constructor, so create() runs it right after construction (main set first,
// the default header last, as in a one-step construction).
//
// In run_measurement_start a tab builds its thread, hands it over with adopt_thread
// (which connects the thread's rows to update_plot, delivered queued in the GUI
// thread) and starts it as its last step; launch_thread does all three and logs
// "Measurement start!":
//
//   launch_thread<module_IV::IO_Thread>(kwargs);

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <cstddef>
#include <memory>

#include "board/config.h"
#include "core/io_thread_super.h"
#include "core/main_window_base.h"
#include "core/result_table.h"

class CreateClass_Super {
protected:
    // Only create() can make one, so no tab exists whose tab_setup has not run.
    class Key {
        friend class CreateClass_Super;
        Key() {}
    };

public:
    CreateClass_Super(Key, MainWindowBase* main_ui);
    virtual ~CreateClass_Super();
    CreateClass_Super(const CreateClass_Super&) = delete;
    CreateClass_Super& operator=(const CreateClass_Super&) = delete;

    // Makes a tab: main = main_ui, then its tab_setup, then the default header.
    // An exception from tab_setup leaves create (the tab is not made).
    template <class T>
    static std::unique_ptr<T> create(MainWindowBase* main_ui) {
        std::unique_ptr<T> tab(new T(Key(), main_ui));
        tab->finish_construction();
        return tab;
    }

    // A modal critical box titled "Error" with the text and an Ok button.
    void show_error(const QString& message);
    // Builds the page: sets `tab` and `scan_type`.
    virtual void tab_setup();
    // The slot of the thread's rows. On the end row a tab sets measurement_done_flag
    // and calls stop_measurement.
    virtual void update_plot(const Row& array);
    // RUN.
    void run_measurement();
    // Reads and checks the parameters (ValueError refuses the run), resets
    // result_data, N, start and header, makes the thread (adopt_thread) and starts it.
    virtual void run_measurement_start();
    void enable_tab_all();
    // The end of a refused start: nothing is saved.
    void stop_measurement_without_saving();
    // The end of a run: log, idle window, failure shown, CSV and picture saved,
    // end message or reboot offer.
    void stop_measurement();
    // ABORT: every tab enabled, the thread asked to stop (not waited for).
    void abort_measurement();

    MainWindowBase* main = nullptr;
    QString header;
    std::unique_ptr<QTimer> measurement_timer;
    QWidget* tab = nullptr;
    QString scan_type;
    // The latest run's thread, owned by the tab; still set after its run ended.
    IO_Thread_Super* IO_Thread = nullptr;

    // The result table and its bookkeeping, shared by every tab (do not redeclare
    // them in a tab: stop_measurement reads these). N: data rows stored, the index
    // of the next one; start: first row of the current curve; count: rows of the
    // current curve plus one.
    ResultTable result_data;
    std::size_t N = 0;
    std::size_t start = 0;
    std::size_t count = 0;
    bool measurement_done_flag = false;

    // How long RUN waits for the previous run's thread to finish zeroing the outputs
    // and closing its port before the new run opens it.
    static constexpr int kPreviousRunWaitMs = 5000;

protected:
    // The start of a run's clock, at RUN and again where a tab restarts it: a new
    // elapsed-time timer in measurement_timer (replacing the one before destroys,
    // and so stops, it), running every interval_ms, the display's start time taken
    // again, then "Run Measurement: <scan_type>" printed and logged.
    void begin_run(int interval_ms = config::TIMER_INTERVAL);
    // Every tab but the current one disabled (enable_tab_all undoes it).
    void disable_other_tabs();
    // The port a run opens: the current text of the connection panel's port list.
    QString current_port() const;
    // An empty result table of `columns` values per row with room planned for
    // `rows`, N = start = 0, and the header the run saves.
    void reset_result_table(std::size_t columns, std::size_t rows, const QString& new_header);

    // Takes over the run's new thread as IO_Thread and connects its rows to
    // update_plot. The previous thread is deleted once it has finished.
    template <class T>
    T* adopt_thread(std::unique_ptr<T> thread) {
        T* raw = thread.get();
        adopt(std::unique_ptr<IO_Thread_Super>(thread.release()));
        return raw;
    }

    // The last steps of a run start: builds the thread from kwargs (its constructor
    // opens the port and may throw LinkLostError, leaving IO_Thread as it was), hands
    // it over (adopt_thread), logs "Measurement start!" and starts it.
    template <class Thread>
    Thread* launch_thread(const QVariantMap& kwargs) {
        Thread* thread = adopt_thread(std::make_unique<Thread>(kwargs));
        log_measurement_start();
        thread->start();
        return thread;
    }

private:
    void finish_construction();
    void log_measurement_start();
    void adopt(std::unique_ptr<IO_Thread_Super> thread);
    void release_thread();
    void handle_row(const Row& row);
    void wait_for_previous_run();
    void set_connection_enabled(bool on);
    void refuse_start(const QString& text, IO_Thread_Super* thread_before);
    // How the end of a run saved its rows.
    struct SaveOutcome {
        bool saved = false;    // the CSV file is on disk (in the data or the fallback folder)
        QString picture_note;  // why the picture is missing, for the end message; empty when written
    };
    // The CSV, in the data folder or else in the fallback folder, then the window's
    // picture beside it. Logs and shows what went wrong.
    SaveOutcome save_run();
    // Writes the result table into `folder`; throws like save_recording.
    void write_csv_in(const QString& folder);
    // The window as it is now into a JPG file, which appears only complete; empty,
    // or why it could not be written.
    QString save_picture(const QString& path);

    // Receives the rows in the GUI thread; a tab is not a QObject.
    std::unique_ptr<QObject> rows_context_;
    // The file name that passed the check at RUN, used at the end when the field
    // no longer holds a valid one.
    QString run_file_name_;
    // The thread of the last run started by any tab; RUN waits for it.
    static QPointer<IO_Thread_Super> last_thread_;
};
