#include "ui/CreateLogBox.h"

#include <QLocale>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

CreateLogBox::CreateLogBox() {
    groupbox = new QGroupBox(QStringLiteral("System log"));
    owner_.own(groupbox);
    vbox_status = new QVBoxLayout;
    te_status_panel = new QTextEdit;
    vbox_status->addWidget(te_status_panel);
    groupbox->setLayout(vbox_status);
}

QString CreateLogBox::stamp(const QDateTime& when) {
    // The C locale keeps the digits ASCII whatever the system language is.
    return QLocale::c().toString(when, QStringLiteral("[yyyy-MM-dd HH:mm:ss]"));
}

void CreateLogBox::update_log(const QString& update_text) {
    const QString line = stamp(clock()) + QLatin1Char(' ') + update_text;
    // Like QTextEdit::append (new paragraph at the end, one undo step, follows
    // the end when the view was there), but never parsing the text as HTML.
    QScrollBar* bar = te_status_panel->verticalScrollBar();
    const bool at_bottom = te_status_panel->textCursor().atEnd();
    QTextDocument* doc = te_status_panel->document();
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    if (!doc->isEmpty()) cursor.insertBlock();
    cursor.insertText(line);
    cursor.endEditBlock();
    if (at_bottom) bar->setValue(bar->maximum());
}

void CreateLogBox::remove_last_sentence() { te_status_panel->undo(); }
