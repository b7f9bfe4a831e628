#include "ui/CreateLogBox.h"

#include <QLocale>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>

namespace {

// Keeps the view on the newest line while it is at the bottom, and where the user
// put it once they scroll up. Whether the view is at the bottom is read from the
// scroll bar as it moves, never from the text cursor (which the user may have
// clicked anywhere). The jump to the end happens whenever the scroll range grows:
// right after an insert, and again each time the layout catches up later (lines
// laid out lazily, lines wrapped anew because the panel got narrower or shorter,
// the first layout of a panel not shown yet), each of which moves the end down
// after a scroll made at insert time had already been done.
void follow_end(QTextEdit* panel) {
    QScrollBar* bar = panel->verticalScrollBar();
    auto at_end = std::make_shared<bool>(true);
    QObject::connect(bar, &QScrollBar::valueChanged, bar,
                     [bar, at_end](int value) { *at_end = value >= bar->maximum(); });
    QObject::connect(bar, &QScrollBar::rangeChanged, bar, [bar, at_end](int, int maximum) {
        if (*at_end) bar->setValue(maximum);
    });
}

}  // namespace

CreateLogBox::CreateLogBox() {
    groupbox = new QGroupBox(QStringLiteral("System log"));
    owner_.own(groupbox);
    vbox_status = new QVBoxLayout;
    te_status_panel = new QTextEdit;
    follow_end(te_status_panel);
    vbox_status->addWidget(te_status_panel);
    groupbox->setLayout(vbox_status);
}

QString CreateLogBox::stamp(const QDateTime& when) {
    // The C locale keeps the digits ASCII whatever the system language is.
    return QLocale::c().toString(when, QStringLiteral("[yyyy-MM-dd HH:mm:ss]"));
}

void CreateLogBox::update_log(const QString& update_text) {
    const QString line = stamp(clock()) + QLatin1Char(' ') + update_text;
    // Like QTextEdit::append (a new paragraph at the end, one undo step), but never
    // parsing the text as HTML. The view follows by itself (follow_end).
    QTextDocument* doc = te_status_panel->document();
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    if (!doc->isEmpty()) cursor.insertBlock();
    cursor.insertText(line);
    cursor.endEditBlock();
}

void CreateLogBox::remove_last_sentence() { te_status_panel->undo(); }
