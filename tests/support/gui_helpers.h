#pragma once
// Helpers for tests that drive real windows: wait for a condition while Qt keeps
// delivering events, answer every modal box and keep a record of it, find widgets
// by their text, read the system log without its time stamps.

#include <QAbstractButton>
#include <QByteArray>
#include <QGroupBox>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ui/message_box.h"

class QLineEdit;
class QTextEdit;

namespace gui {

// Processes events until cond() holds or timeout_ms passes; returns the last cond().
bool wait_until(const std::function<bool()>& cond, int timeout_ms = 5000);
// Processes events for ms milliseconds.
void pump(int ms);

// What Qt shows of a text in which "&" marks a shortcut: "&&" shows as "&", a
// single "&" is dropped (its letter is underlined instead).
QString shown_text(const QString& raw);

// Takes over every modal box (ui::message_box) while it lives. Each box is
// recorded; the answer is the next queued one, else the box's default button
// (Ok when it has none). A hook may act while the box is "open" (as the user
// would see it), e.g. look at the window behind it.
class BoxRecorder {
public:
    BoxRecorder();
    ~BoxRecorder();
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    void answer_next(QMessageBox::StandardButton button);
    void on_box(std::function<void(const ui::BoxRequest&)> hook);

    std::vector<ui::BoxRequest> boxes() const;
    int count() const;
    // Titles and texts as "title|text", in order.
    QStringList summary() const;
    void clear();

private:
    struct State {
        mutable std::mutex m;
        std::vector<ui::BoxRequest> boxes;
        std::deque<QMessageBox::StandardButton> answers;
        std::function<void(const ui::BoxRequest&)> hook;
    };
    std::shared_ptr<State> state_;
};

// The first button below root whose text is exactly `text`, else nullptr.
QAbstractButton* find_button(QWidget* root, const QString& text);
// The first group box below root titled exactly `title`, else nullptr.
QGroupBox* find_group(QWidget* root, const QString& title);

// The parameter field below `root` whose row is labelled exactly `label`, else nullptr.
QLineEdit* field_for(QWidget* root, const QString& label);
// Types into that field as a user would, through its validator; true when the
// field then holds exactly `text`.
bool type_into(QWidget* root, const QString& label, const QString& text);

// The lines of a log panel with the "[YYYY-MM-DD hh:mm:ss] " stamp taken off
// (lines without a stamp are kept whole).
QStringList log_lines(const QTextEdit* panel);
// True when every line of a log starts with a well-formed stamp.
bool all_stamped(const QTextEdit* panel);

// A file's bytes; empty when it cannot be read.
QByteArray read_file(const QString& path);
// A file's lines without their LF (no last empty line); empty when it cannot be read.
QList<QByteArray> file_lines(const QString& path);
// The same lines as Latin-1 text.
QStringList text_lines(const QString& path);

// A saved data file: its header line, its rows as numbers, whether it ends in LF.
struct Csv {
    QByteArray header;
    std::vector<std::vector<double>> rows;
    bool ends_with_lf = false;
};
Csv read_csv(const QString& path);

// Whether `needles` occur in `haystack` in this order (others may lie between).
bool in_order(const QStringList& haystack, const QStringList& needles);

}  // namespace gui
