#pragma once
// The system log: one paragraph per event, "[YYYY-MM-DD hh:mm:ss] " + the text.
// Texts are inserted as plain text, so port names, OS errors and tool output
// appear exactly as they are, never interpreted as markup.

#include <QDateTime>
#include <QGroupBox>
#include <QString>
#include <QTextEdit>
#include <QVBoxLayout>
#include <functional>

#include "ui/ui_common.h"

class CreateLogBox {
public:
    CreateLogBox();

    QGroupBox* groupbox = nullptr;
    QVBoxLayout* vbox_status = nullptr;
    QTextEdit* te_status_panel = nullptr;

    // Appends the stamped text as a new paragraph at the end. Line feeds in the
    // text start further paragraphs, which carry no stamp of their own.
    void update_log(const QString& update_text);
    // Undoes the text panel's last undoable edit (an appended line, or the
    // user's own typing when that came last).
    void remove_last_sentence();

    // The local wall clock read for the stamp; tests may replace it.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };

    // "[%Y-%m-%d %H:%M:%S]" of a local date and time, locale-free.
    static QString stamp(const QDateTime& when);

private:
    ui::GroupBoxOwner owner_;
};
