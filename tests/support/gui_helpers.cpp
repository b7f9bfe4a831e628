/*
 * Lets GUI tests turn Qt's event loop by hand, answer message boxes from a queue, find widgets by
 * their text, and read logs and files back. The waiting helpers process events on the calling
 * thread, so the windows under test keep working while a test waits. The box recorder shares its
 * state with the handler it installs, and a mutex guards that state. The lookup and reading
 * helpers return null, empty or false when they find nothing, so a test has to check the result.
 */
#include "support/gui_helpers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTextEdit>
#include <QThread>

namespace gui {

QString shown_text(const QString& raw) {
    QString out;
    for (int i = 0; i < raw.size(); ++i) {
        if (raw[i] != QLatin1Char('&')) {
            out += raw[i];
        } else if (i + 1 < raw.size() && raw[i + 1] == QLatin1Char('&')) {
            out += QLatin1Char('&');
            // Skips the second half of a pair so it is not read as a new marker: "&&&x" gives
            // "&x", the first two forming one "&" and the third being dropped.
            ++i;
        }
    }
    return out;
}

bool wait_until(const std::function<bool()>& cond, int timeout_ms) {
    QDeadlineTimer deadline(timeout_ms);
    while (!cond()) {
        // Looks once more, since another thread may have made the condition true after the loop's
        // test. The condition can thus run twice in a row and should tolerate that.
        if (deadline.hasExpired()) return cond();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents alone leaves deleteLater() objects alive when no event loop is running, so
        // a wait for a widget to go away could time out. pump() has no such step.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
    return true;
}

void pump(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

BoxRecorder::BoxRecorder() : state_(std::make_shared<State>()) {
    // A weak reference keeps the handler from prolonging the recorder's state; if it is called
    // after the recorder is gone, it gives the default button.
    std::weak_ptr<State> weak = state_;
    ui::set_message_box_handler([weak](const ui::BoxRequest& request) {
        auto state = weak.lock();
        if (!state) return request.default_button;
        std::function<void(const ui::BoxRequest&)> hook;
        QMessageBox::StandardButton answer = request.default_button;
        {
            std::lock_guard<std::mutex> lock(state->m);
            state->boxes.push_back(request);
            if (!state->answers.empty()) {
                answer = state->answers.front();
                state->answers.pop_front();
            }
            // Copied out so it runs without the lock and may itself call boxes() or answer_next().
            // An answer queued from inside the hook goes to the next box, as this one's is already
            // taken.
            hook = state->hook;
        }
        if (answer == QMessageBox::NoButton) answer = QMessageBox::Ok;
        if (hook) hook(request);
        return answer;
    });
}

BoxRecorder::~BoxRecorder() { ui::set_message_box_handler({}); }

void BoxRecorder::answer_next(QMessageBox::StandardButton button) {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->answers.push_back(button);
}

void BoxRecorder::on_box(std::function<void(const ui::BoxRequest&)> hook) {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->hook = std::move(hook);
}

std::vector<ui::BoxRequest> BoxRecorder::boxes() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->boxes;
}

int BoxRecorder::count() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return static_cast<int>(state_->boxes.size());
}

QStringList BoxRecorder::summary() const {
    QStringList out;
    for (const ui::BoxRequest& b : boxes()) out << b.title + QLatin1Char('|') + b.text;
    return out;
}

// Drops records and unused answers but keeps the hook installed.
void BoxRecorder::clear() {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->boxes.clear();
    state_->answers.clear();
}

QAbstractButton* find_button(QWidget* root, const QString& text) {
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

QGroupBox* find_group(QWidget* root, const QString& title) {
    for (QGroupBox* g : root->findChildren<QGroupBox*>())
        if (g->title() == title) return g;
    return nullptr;
}

namespace {
const QRegularExpression& stamp_rx() {
    // Checks the shape only, digits and the blank after the bracket, not whether the date exists.
    static const QRegularExpression rx(QStringLiteral("^\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\] "));
    return rx;
}
}  // namespace

QStringList log_lines(const QTextEdit* panel) {
    QStringList out;
    for (QString line : panel->toPlainText().split(QLatin1Char('\n'))) {
        const auto m = stamp_rx().match(line);
        if (m.hasMatch()) line.remove(0, m.capturedLength());
        out << line;
    }
    return out;
}

bool all_stamped(const QTextEdit* panel) {
    // An empty panel splits into one empty line, so it counts as not stamped.
    for (const QString& line : panel->toPlainText().split(QLatin1Char('\n')))
        if (!stamp_rx().match(line).hasMatch()) return false;
    return true;
}

bool in_order(const QStringList& haystack, const QStringList& needles) {
    int at = 0;
    for (const QString& n : needles) {
        while (at < haystack.size() && haystack[at] != n) ++at;
        if (at == haystack.size()) return false;
        // Steps past the match so one entry cannot serve two needles: a, a is not found in a, x.
        // An empty list of needles is in order.
        ++at;
    }
    return true;
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QList<QByteArray> file_lines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QList<QByteArray> lines = f.readAll().split('\n');
    // "a\nb\n" splits into a, b and an empty piece, which is dropped; a blank line before the
    // final LF stays. An empty file gives no lines.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

QStringList text_lines(const QString& path) {
    QStringList out;
    for (const QByteArray& line : file_lines(path)) out << QString::fromLatin1(line);
    return out;
}

QLineEdit* field_for(QWidget* root, const QString& label) {
    for (QHBoxLayout* row : root->findChildren<QHBoxLayout*>()) {
        for (int i = 0; i + 1 < row->count(); ++i) {
            // Spacers and nested layouts have no widget, and the cast turns that null into null,
            // so they are passed over.
            auto* name = qobject_cast<QLabel*>(row->itemAt(i)->widget());
            if (name && name->text() == label) return qobject_cast<QLineEdit*>(row->itemAt(i + 1)->widget());
        }
    }
    return nullptr;
}

bool type_into(QWidget* root, const QString& label, const QString& text) {
    QLineEdit* le = field_for(root, label);
    if (!le) return false;
    le->clear();
    QTest::keyClicks(le, text);
    // Characters the validator refuses never reach the field, so the comparison shows whether the
    // whole text was accepted.
    return le->text() == text;
}

Csv read_csv(const QString& path) {
    Csv out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return out;
    QByteArray all = f.readAll();
    out.ends_with_lf = all.endsWith('\n');
    // Removes just the final LF, which would otherwise become an extra row.
    if (out.ends_with_lf) all.chop(1);
    QList<QByteArray> lines = all.split('\n');
    // split() returns at least one piece, so this holds even for an empty file.
    out.header = lines.takeFirst();
    for (const QByteArray& line : lines) {
        std::vector<double> row;
        // A cell that is not a number becomes 0.
        for (const QByteArray& cell : line.split(',')) row.push_back(cell.trimmed().toDouble());
        out.rows.push_back(row);
    }
    return out;
}

}  // namespace gui
