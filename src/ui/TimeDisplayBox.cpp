#include "ui/TimeDisplayBox.h"

#include <QDate>
#include <QLocale>
#include <QTime>
#include <chrono>
#include <cmath>
#include <string>

#include "text/text.h"

namespace {

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Floor division of two doubles, exact: from the remainder, with a quotient a
// hair below a whole number snapped onto it, and a zero keeping the sign of x / d.
double floor_div(double x, double d) {
    const double r = std::fmod(x, d);
    double q = (x - r) / d;
    if (r != 0.0 && ((r < 0.0) != (d < 0.0))) q -= 1.0;
    if (q == 0.0) return std::copysign(0.0, x / d);
    double f = std::floor(q);
    if (q - f > 0.5) f += 1.0;
    return f;
}

// printf's zero padding to `width`: zeros go after the sign; texts that are not
// numbers (nan, inf) are padded with blanks in front instead.
std::string pad(std::string s, std::size_t width, bool finite) {
    if (s.size() >= width) return s;
    const std::size_t fill = width - s.size();
    if (!finite) return std::string(fill, ' ') + s;
    const std::size_t at = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    s.insert(at, fill, '0');
    return s;
}

// "%0<width>.0f" of a whole number.
std::string whole(double v, std::size_t width) {
    std::string s = text::fixed2(v);
    const bool finite = std::isfinite(v);
    if (finite && s.size() > 3 && s.compare(s.size() - 3, 3, ".00") == 0) s.resize(s.size() - 3);
    return pad(s, width, finite);
}

}  // namespace

TimeDisplayBox::TimeDisplayBox() : clock(steady_seconds) {
    const QFont value_font(QStringLiteral("Arial"), 12, QFont::Bold);
    groupbox = new QGroupBox(QStringLiteral("Time Display:"));
    owner_.own(groupbox);
    hbox_time_display = new QHBoxLayout;
    vbox_current_time = new QVBoxLayout;
    vbox_recording_time = new QVBoxLayout;
    lbl_current_time_label = new QLabel(QStringLiteral("Current date & time"));
    lbl_current_time = new QLabel(QStringLiteral("00:00:00"));
    lbl_recording_time_label = new QLabel(QStringLiteral("Time elapsed:"));
    lbl_recording_time = new QLabel(QStringLiteral("00:00:00.00"));
    timer = std::make_unique<QTimer>();
    // The group box is the context: once a window has deleted it, ticks stop
    // reaching labels that are gone.
    QObject::connect(timer.get(), &QTimer::timeout, groupbox, [this] { refresh(); });
    timer->start(100);
    vbox_current_time->addWidget(lbl_current_time_label);
    vbox_current_time->addWidget(lbl_current_time);
    vbox_recording_time->addWidget(lbl_recording_time_label);
    vbox_recording_time->addWidget(lbl_recording_time);
    hbox_time_display->addLayout(vbox_current_time);
    hbox_time_display->addLayout(vbox_recording_time);
    groupbox->setLayout(hbox_time_display);
    lbl_current_time->setFont(value_font);
    lbl_recording_time->setFont(value_font);
    for (QLabel* label : {lbl_current_time_label, lbl_current_time, lbl_recording_time_label, lbl_recording_time})
        label->setAlignment(Qt::AlignCenter);
}

TimeDisplayBox::~TimeDisplayBox() = default;

void TimeDisplayBox::refresh() {
    // Time before date: across midnight one tick may pair them wrongly; the next fixes it.
    const QTime now = QTime::currentTime();
    const QDate today = QDate::currentDate();
    const QLocale c = QLocale::c();
    lbl_current_time->setText(c.toString(today, QStringLiteral("yyyy/MM/dd")) + QLatin1Char(' ') +
                              c.toString(now, QStringLiteral("hh:mm:ss")));
}

void TimeDisplayBox::check_start_time() { start_time = clock(); }

void TimeDisplayBox::update_time_elapsed() {
    if (!start_time) return;
    current_time = clock();
    time_elapsed = current_time - *start_time;
    lbl_recording_time->setText(convert_time(time_elapsed));
}

QString TimeDisplayBox::convert_time(double time_second) {
    const double hours = floor_div(time_second, 3600.0);
    time_second = time_second - hours * 3600.0;
    const double minutes = floor_div(time_second, 60.0);
    time_second = time_second - minutes * 60.0;
    const std::string out = whole(hours, 2) + ':' + whole(minutes, 2) + ':' +
                            pad(text::fixed2(time_second), 5, std::isfinite(time_second));
    return QString::fromStdString(out);
}
