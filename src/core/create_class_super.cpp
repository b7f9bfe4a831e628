/*
 * Carries a measurement tab from RUN to its saved files. run_measurement locks the window and
 * calls the tab's run_measurement_start, whose thread comes in through adopt; the rows then arrive
 * queued in handle_row, which passes them to the tab's update_plot. A start that throws goes
 * through refuse_start back to an idle window with nothing written. A run that ends goes through
 * stop_measurement, which unlocks the window, saves the table and a picture, and then reports a
 * lost link. IO_Thread, N, result_data and measurement_done_flag are the state these steps share,
 * while last_thread_ is shared by all tabs.
 */
#include "core/create_class_super.h"

#include <QCoreApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGroupBox>
#include <QLineEdit>
#include <QImageWriter>
#include <QPixmap>
#include <QTabWidget>

#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "board/config.h"
#include "platform/platform.h"
#include "text/text.h"
#include "text/value_error.h"
#include "ui/CreateConnectionControlBox.h"
#include "ui/CreateDataSettingsBox.h"
#include "ui/CreateLiveValueBox.h"
#include "ui/CreateLogBox.h"
#include "ui/CreateRunBox.h"
#include "ui/TimeDisplayBox.h"
#include "ui/message_box.h"

// A QPointer, so it turns null by itself when the thread is deleted, whichever tab owned it.
QPointer<IO_Thread_Super> CreateClass_Super::last_thread_;

namespace {

// Ends in a space because stop_measurement appends the next sentence directly.
const QString kSavedSentence = QStringLiteral("The data measured so far has been saved. ");
const QString kNotInDataFolder = QStringLiteral("Could not save the data in the data folder: ");

QStringList reset_values() {
    return {QStringLiteral("- A"), QStringLiteral(" - V"), QStringLiteral("- V"), QStringLiteral("- A")};
}

// Rethrows the stored exception to get at its type again. exc must not be null; save_run passes
// std::current_exception() from inside a handler, where one is present.
QString exception_text(const std::exception_ptr& exc) {
    try {
        std::rethrow_exception(exc);
    } catch (const std::exception& e) {
        return QString::fromStdString(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Puts a text into a line edit for the length of a scope and the old one back after.
class FieldSwap {
public:
    // The old text is read in the initialiser list, before setText in the body replaces it. The
    // field is kept as a plain pointer and must outlive the swap.
    FieldSwap(QLineEdit* field, const QString& text) : field_(field), old_(field->text()) { field_->setText(text); }
    ~FieldSwap() { field_->setText(old_); }
    FieldSwap(const FieldSwap&) = delete;
    FieldSwap& operator=(const FieldSwap&) = delete;

private:
    QLineEdit* field_;
    QString old_;
};

}  // namespace

// The row type is registered before any thread can be adopted: a queued connection stores copies
// of its arguments, so Qt has to know the type.
CreateClass_Super::CreateClass_Super(Key, MainWindowBase* main_ui)
    : main(main_ui), rows_context_(std::make_unique<QObject>()) {
    register_row_type();
}

// Runs on the complete object, so the virtual call reaches the tab's override. A header set in
// tab_setup is overwritten here; the header for a run comes from reset_result_table.
void CreateClass_Super::finish_construction() {
    tab_setup();
    header = QStringLiteral("column1, column2, column3, column4");
}

CreateClass_Super::~CreateClass_Super() {
    // The rows of a thread still running have nowhere to go any more.
    rows_context_.reset();
    // rows_context_ is already null here, which release_thread tests for. A thread still running
    // is not waited for; it deletes itself after it finishes.
    release_thread();
}

void CreateClass_Super::show_error(const QString& message) {
    ui::message_box({QMessageBox::Critical, nullptr, QStringLiteral("Error"), message, QMessageBox::Ok,
                     QMessageBox::Ok});
}

void CreateClass_Super::tab_setup() { std::cout << "tab_setup called, override this method" << std::endl; }

void CreateClass_Super::update_plot(const Row&) {
    std::cout << "update_plot called, override this method" << std::endl;
}

void CreateClass_Super::run_measurement_start() {
    std::cout << "run_measurement_start called, override this method" << std::endl;
}

// Returns once the thread is started; the end of the run comes later, when update_plot calls
// stop_measurement. The window is put in its busy state before the try block, and refuse_start
// undoes that state if a step inside throws.
void CreateClass_Super::run_measurement() {
    begin_run();
    disable_other_tabs();
    std::cout << "Preparing tables of biasing values..." << std::endl;
    main->RunBox->enable_button(QStringLiteral("abort_button"));
    // The port belongs to the run now: no probing or port changes until it ends.
    set_connection_enabled(false);

    // Remembered so that refuse_start can tell a thread made by this start from the one left by
    // the run before, which IO_Thread still points to.
    IO_Thread_Super* const thread_before = IO_Thread;
    try {
        // Throws when the name does not pass, so run_file_name_ below takes a checked name and
        // keeps the earlier one on a refusal.
        main->DataSettingsBox->is_valid_filename();
        run_file_name_ = main->DataSettingsBox->le_filename->text();
        // Has to come before run_measurement_start, where the new thread's constructor opens the
        // port that the previous thread may still hold.
        wait_for_previous_run();
        run_measurement_start();
    } catch (const std::exception& e) {
        // Whatever stops the start, the window goes back to idle.
        refuse_start(QString::fromStdString(e.what()), thread_before);
    } catch (...) {
        refuse_start(QStringLiteral("unknown error"), thread_before);
    }
}

void CreateClass_Super::begin_run(int interval_ms) {
    measurement_timer = std::make_unique<QTimer>();
    measurement_timer->setInterval(interval_ms);
    ::TimeDisplayBox* time_box = main->TimeDisplayBox;
    time_box->check_start_time();
    // The timer is its own context object, so the connection goes with it when the next begin_run
    // replaces it. time_box is captured as a plain pointer and must outlive the timer.
    QObject::connect(measurement_timer.get(), &QTimer::timeout, measurement_timer.get(),
                     [time_box] { time_box->update_time_elapsed(); });
    measurement_timer->start(interval_ms);

    const QString line = QStringLiteral("Run Measurement: ") + scan_type;
    std::cout << line.toStdString() << std::endl;
    main->LogBox->update_log(line);
}

void CreateClass_Super::disable_other_tabs() {
    if (!main->tabs) return;
    for (int index = 0; index < main->tabtotalnum; ++index) {
        if (index != main->tabs->currentIndex()) main->tabs->setTabEnabled(index, false);
    }
}

// Gives an empty string when the panel or its list does not exist yet, so it can be called while
// the window is still being built.
QString CreateClass_Super::current_port() const {
    if (!main || !main->ConnectionControlBox || !main->ConnectionControlBox->cb_connect_TFT) return QString();
    return main->ConnectionControlBox->cb_connect_TFT->currentText();
}

// count is not touched here, unlike N and start.
void CreateClass_Super::reset_result_table(std::size_t columns, std::size_t rows, const QString& new_header) {
    result_data.reset(columns);
    result_data.reserve(rows);
    N = 0;
    start = 0;
    header = new_header;
}

void CreateClass_Super::log_measurement_start() {
    if (main && main->LogBox) main->LogBox->update_log(QStringLiteral("Measurement start!"));
}

// Undoes a start that threw. thread_before is the value of IO_Thread from before the start; the
// same pointer now means that no new thread was adopted, and the old one is kept.
void CreateClass_Super::refuse_start(const QString& text, IO_Thread_Super* thread_before) {
    // A thread made by this start but never started still holds the port: close it
    // before the box is shown.
    if (IO_Thread && IO_Thread != thread_before && !IO_Thread->isRunning() && !IO_Thread->isFinished()) {
        // The thread is not running, so release_thread deletes it at once and sets IO_Thread to
        // null. abort_measurement below then has no thread to ask; had the thread already been
        // started, it would be asked to stop instead.
        if (last_thread_ == IO_Thread) last_thread_.clear();
        release_thread();
    }
    // Stopped before the box opens: a modal box runs its own event loop, in which the elapsed time
    // would go on counting.
    if (measurement_timer) measurement_timer->stop();
    show_error(QStringLiteral("Error: ") + text);
    abort_measurement();
    stop_measurement_without_saving();
}

void CreateClass_Super::wait_for_previous_run() {
    if (!last_thread_ || !last_thread_->isRunning()) return;
    // Only the last few commands of the previous run are left; keep the window
    // painted, but let no click in while waiting.
    QElapsedTimer waited;
    waited.start();
    // Waits in slices of 20 ms with a repaint between them, so up to about 250 slices fit in the
    // 5000 ms limit. The pointer is tested on each pass because it turns null if the thread is
    // deleted meanwhile.
    while (last_thread_ && last_thread_->isRunning() && waited.elapsed() < kPreviousRunWaitMs) {
        last_thread_->wait(QDeadlineTimer(20));
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    // Running out of time does not refuse the run. If the port is still held, opening it decides
    // what happens next.
    if (last_thread_ && last_thread_->isRunning())
        std::cerr << "The previous run's thread is still running; starting anyway" << std::endl;
}

void CreateClass_Super::enable_tab_all() {
    if (!main->tabs) return;
    for (int index = 0; index < main->tabtotalnum; ++index) main->tabs->setTabEnabled(index, true);
}

// Leaves result_data and the files alone. Also stops the clock itself, so it does not depend on
// refuse_start having done so.
void CreateClass_Super::stop_measurement_without_saving() {
    if (measurement_timer) measurement_timer->stop();
    enable_tab_all();
    main->RunBox->enable_button(QStringLiteral("run_button"));
    set_connection_enabled(true);
    main->LiveBox->set_values(reset_values());
    measurement_done_flag = false;
    main->LiveBox->set_status_abort();
}

// Does not bring back the run button or the connection panel; stop_measurement does that when the
// run has really ended.
void CreateClass_Super::abort_measurement() {
    enable_tab_all();
    if (IO_Thread) IO_Thread->abort();
}

// Called by the tab on the end row, after it has set measurement_done_flag if the run completed.
// The order matters: the window is made idle first, the rows are saved next, and the link failure
// is shown last, so that no message about the link holds up the saving.
void CreateClass_Super::stop_measurement() {
    main->LogBox->update_log(QStringLiteral("Measurement done!"));
    if (measurement_timer) measurement_timer->stop();
    enable_tab_all();
    main->RunBox->enable_button(QStringLiteral("run_button"));
    set_connection_enabled(true);

    // A mismatch is reported but does not stop the save; N decides how many rows are kept.
    if (N != result_data.rows()) {
        std::cerr << "result table holds " << result_data.rows() << " rows, N is " << N << std::endl;
    }
    result_data.cut(N);
    std::cout << "result_data: " << result_data.rows() << " rows x " << result_data.columns() << " columns"
              << std::endl;

    // Copied out of the thread at this point; nothing further down reads IO_Thread again, though
    // the message boxes let other events run.
    std::optional<QString> link_error;
    bool board_present = false;
    board::OptState link_state;
    if (IO_Thread) {
        link_error = IO_Thread->error_message;
        board_present = IO_Thread->board_present;
        link_state = IO_Thread->board_state;
    }

    if (link_error) {
        // A lost link overrides a flag the tab may have set, so the status below becomes abort
        // rather than idle.
        measurement_done_flag = false;
        main->LogBox->update_log(QStringLiteral("Measurement interrupted: ") + *link_error);
        // A state recorded by the thread wins. Without one, the presence of the board decides:
        // present gives NOT_ANSWERING, absent gives NO_PORT. From here on link_state holds a value
        // whenever link_error does.
        if (!link_state) link_state = board_present ? board::NOT_ANSWERING : board::NO_PORT;
        main->ConnectionControlBox->set_state(*link_state);
    }

    if (measurement_done_flag)
        main->LiveBox->set_status_idle();
    else
        main->LiveBox->set_status_abort();
    main->LiveBox->set_values(reset_values());
    // Cleared after the status was chosen from it, ready for the next run.
    measurement_done_flag = false;

    // Comes after the live values and status were reset, so the picture shows the window in that
    // state.
    const SaveOutcome saved = save_run();

    // Without a link failure the run ends here; save_run has already shown any trouble with the
    // files.
    if (!link_error) return;
    QString saved_sentence;
    // When saving failed the sentence stays empty, so the messages below do not claim that the
    // data was kept.
    if (saved.saved) {
        saved_sentence = kSavedSentence;
        if (!saved.picture_note.isEmpty()) saved_sentence += saved.picture_note + QStringLiteral(" ");
    }
    if (board::is_recoverable(link_state)) {
        main->LogBox->update_log(QStringLiteral(
            "The board is still connected but not answering (see docs/USB_HANG_ANALYSIS.md)."));
        main->offer_recovery(QStringLiteral("The measurement stopped because the board stopped answering:\n\n") +
                             *link_error + QStringLiteral("\n\n") + saved_sentence +
                             QStringLiteral("The board is still connected, so rebooting it usually brings it "
                                            "back.\n\nReboot the board now? The bias returns to 0 V."));
    } else if (link_state == board::PORT_BUSY) {
        show_error(QStringLiteral("Another program took the instrument's port:\n\n") + *link_error +
                   QStringLiteral("\n\n") + saved_sentence +
                   QStringLiteral("Close the other program (the Arduino IDE Serial Monitor is the usual one), "
                                  "then run 'Auto find'."));
    } else {
        show_error(QStringLiteral("The USB connection was interrupted:\n\n") + *link_error +
                   QStringLiteral("\n\n") + saved_sentence +
                   QStringLiteral("Check the USB cable, then run 'Auto find'."));
    }
}

// Tries the data folder, then the fallback folder, and adds the picture beside whichever file was
// written. A failed picture still counts as saved; saved stays false only when both folders refuse
// the rows.
CreateClass_Super::SaveOutcome CreateClass_Super::save_run() {
    CreateDataSettingsBox& box = *main->DataSettingsBox;
    SaveOutcome outcome;
    QString folder = box.root.dirName;
    QString fallback_reason;  // why the data folder could not take the rows
    {
        // The name may have been edited during the run; a name that no longer
        // passes is not used, the one checked at RUN is.
        std::optional<FieldSwap> swap;
        try {
            box.is_valid_filename();
        } catch (const ValueError&) {
            // Empty when no name has passed the check at RUN; the field is then left as it is and
            // the write has to deal with it.
            if (!run_file_name_.isEmpty()) {
                main->LogBox->update_log(QStringLiteral("Invalid filename \"") + box.le_filename->text() +
                                         QStringLiteral("\": the data is saved under the name given at RUN, \"") +
                                         run_file_name_ + QStringLiteral("\"."));
                // swap lives in the enclosing block, so the replaced name covers both write
                // attempts. The user's edited text is back in the field before the picture is
                // taken.
                swap.emplace(box.le_filename, run_file_name_);
            }
        }
        try {
            write_csv_in(folder);
        } catch (...) {
            // The rows are kept, in the folder the system keeps writable for the
            // program, rather than lost at the next RUN.
            fallback_reason = exception_text(std::current_exception());
            // The first reason was turned into text above because a second failure has an
            // exception of its own, and the message reports both.
            folder = platform::fallback_data_folder();
            try {
                // Thrown so that a missing folder ends in the same handler as a failed write,
                // instead of passing an empty path to write_csv_in.
                if (folder.isEmpty()) throw std::runtime_error("the system names no folder for the program's data");
                write_csv_in(folder);
            } catch (...) {
                const QString text = fallback_reason + QStringLiteral("; fallback folder: ") +
                                     exception_text(std::current_exception());
                std::cerr << "Could not save the data: " << text.toStdString() << std::endl;
                main->LogBox->update_log(QStringLiteral("Could not save the data: ") + text);
                show_error(QStringLiteral("Could not save the data: ") + text);
                return outcome;
            }
            main->LogBox->update_log(kNotInDataFolder + fallback_reason);
        }
    }
    outcome.saved = true;

    // The base name comes from box.newfilename, not from the field, which may hold the edited,
    // rejected text again by now.
    const QString csv_text = shown_file_path(folder, box.newfilename + QStringLiteral(".csv"));
    const QString picture = shown_file_path(folder, box.newfilename + QStringLiteral(".jpg"));
    // Saved under the real path; the texts built by shown_file_path serve the messages.
    const QString picture_error = save_picture(QDir(folder).filePath(box.newfilename + QStringLiteral(".jpg")));
    main->LogBox->update_log(QStringLiteral("Data saved to: ") + csv_text);
    if (!picture_error.isEmpty()) {
        // The data file is saved all the same; only the picture is missing.
        const QString line = QStringLiteral("Could not save the window picture ") + picture + QStringLiteral(": ") +
                             picture_error;
        std::cerr << line.toStdString() << std::endl;
        main->LogBox->update_log(line);
        outcome.picture_note = QStringLiteral("The window picture ") + picture +
                               QStringLiteral(" could not be saved: ") + picture_error + QStringLiteral(".");
    }
    if (!fallback_reason.isEmpty()) {
        QString text = kNotInDataFolder + fallback_reason + QStringLiteral("\n\nThe data was saved to ") + csv_text +
                       QStringLiteral(" instead.");
        if (!outcome.picture_note.isEmpty()) {
            text += QStringLiteral("\n\n") + outcome.picture_note;
            // Otherwise stop_measurement would add the same note to its link message.
            outcome.picture_note.clear();  // told once
        }
        ui::message_box({QMessageBox::Warning, nullptr, QStringLiteral("Data saved elsewhere"), text, QMessageBox::Ok,
                         QMessageBox::Ok});
    }
    return outcome;
}

void CreateClass_Super::write_csv_in(const QString& folder) {
    main->DataSettingsBox->save_recording_to(folder, result_data.data(), result_data.rows(), result_data.columns(),
                                             header);
}

// An empty result means success, so each failure path has to return a text that is not empty;
// hence the stand-by wording when the image writer gives no reason.
QString CreateClass_Super::save_picture(const QString& path) {
    // The window as the run ended, drawn now rather than read from the screen: the
    // screen holds the last paint, which may lag behind, and a hidden window has
    // nothing on it. Layout changes still queued (texts just set) are applied first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QPixmap shot = main->grab();
    if (shot.isNull()) return QStringLiteral("the window could not be drawn");
    // Encoded in memory first, so that the file sees whole writes and a failing
    // one reports the system's reason.
    QBuffer encoded;
    encoded.open(QIODevice::WriteOnly);
    QImageWriter writer(&encoded, "jpg");
    if (!writer.write(shot.toImage())) {
        const QString reason = writer.errorString();
        return reason.isEmpty() ? QStringLiteral("the image writer failed") : reason;
    }
    WholeFile file(path);
    // The steps stop at the first failure, so commit is not reached after a failed open or write,
    // and reason() is asked right after the step that failed.
    if (!file.open() || !file.write(encoded.data()) || !file.commit()) return file.reason();
    return QString();
}

void CreateClass_Super::set_connection_enabled(bool on) {
    if (main->ConnectionControlBox && main->ConnectionControlBox->groupbox)
        main->ConnectionControlBox->groupbox->setEnabled(on);
}

// Takes ownership as a raw pointer, which release_thread gives up later. The previous thread is
// released first, because IO_Thread is about to be overwritten and is the tab's handle on it.
void CreateClass_Super::adopt(std::unique_ptr<IO_Thread_Super> thread) {
    release_thread();
    IO_Thread = thread.release();
    last_thread_ = IO_Thread;
    // rows_context_ is the receiver, so destroying it cuts the link before the captured this
    // becomes invalid. The thread must be started after this, or its first rows would have no
    // receiver.
    QObject::connect(
        IO_Thread, &IO_Thread_Super::signal, rows_context_.get(), [this](const Row& row) { handle_row(row); },
        Qt::QueuedConnection);
}

void CreateClass_Super::release_thread() {
    IO_Thread_Super* old = IO_Thread;
    // Cleared before anything is deleted, so IO_Thread does not point to a thread on its way out.
    IO_Thread = nullptr;
    if (!old) return;
    if (rows_context_) QObject::disconnect(old, nullptr, rows_context_.get(), nullptr);
    // True for a thread that was never started as well as for a finished one; both can be deleted
    // directly.
    if (!old->isRunning()) {
        delete old;
        return;
    }
    // A running QThread must not be destroyed: it goes once it has finished.
    QObject::connect(old, &QThread::finished, old, &QObject::deleteLater);
    // Covers a thread that finished between the isRunning test and the connect, whose finished
    // signal was missed. If the signal arrives as well, a second deleteLater does no harm.
    if (old->isFinished()) old->deleteLater();
}

// A row whose update_plot throws is reported and dropped; the connection stays, so later rows are
// still delivered.
void CreateClass_Super::handle_row(const Row& row) {
    // A Qt frame is no place for an exception: report it and keep the window alive.
    try {
        update_plot(row);
    } catch (const std::exception& e) {
        std::cerr << "Unhandled exception in update_plot: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Unhandled exception in update_plot" << std::endl;
    }
}
