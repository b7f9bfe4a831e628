// Tick labels in the program's window: on every plot of every tab, at the size
// the window opens with and at the smallest the user can make it on a screen with
// room, with data whose labels are long, neighbouring labels keep clear of each
// other and every labelled axis keeps at least two ticks. On a small screen the
// plots give up their width to the panels, down to axes with no length left:
// their labels still keep clear, with a single tick where two do not fit.

#include <QTabWidget>
#include <QtTest>
#include <qcustomplot.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "app/App.h"
#include "modules/module_mem_endurance.h"
#include "modules/module_mem_pd.h"
#include "modules/module_mem_retention.h"
#include "modules/sweep_tab.h"
#include "support/gui_helpers.h"
#include "support/screen_area.h"
#include "support/tick_check.h"
#include "ui/CreateGraphBox.h"

namespace {

struct Data {
    const char* name;
    double x0, x1, y0, y1;
};

const std::vector<Data>& data_sets() {
    static const std::vector<Data> all{
        {"currents near 1e-4 A over 100000 s", 0, 100000, 9.8e-5, 1.04e-4},
        {"currents of 1e-5 to 1e-4 A in a 2 s run", 0, 2, 1e-5, 1.04e-4},
        {"negative currents over a sweep", -5, 5, -1.04e-4, -9.8e-5},
        {"log10 of currents over 100000 s", 0, 100000, -5.01, -3.98},
    };
    return all;
}

ui::CreateGraphBox* graph_box_of(CreateClass_Super* tab) {
    if (auto* t = dynamic_cast<sweep::SweepTab*>(tab)) return t->graph_box();
    if (auto* t = dynamic_cast<module_mem_retention::CreateClass*>(tab)) return t->Ret_GraphBox.get();
    if (auto* t = dynamic_cast<module_mem_endurance::CreateClass*>(tab)) return t->End_GraphBox.get();
    if (auto* t = dynamic_cast<module_mem_pd::CreateClass*>(tab)) return t->PD_GraphBox.get();
    return nullptr;
}

// Rising through the data's box, as a curve of a run would.
void feed(ui::CreateGraphBox& box, const Data& d) {
    constexpr int kPoints = 40;
    std::vector<double> x, y;
    for (int i = 0; i < kPoints; ++i) {
        const double f = double(i) / (kPoints - 1);
        x.push_back(d.x0 + f * (d.x1 - d.x0));
        y.push_back(d.y0 + f * (d.y1 - d.y0));
    }
    box.reset_plot();
    for (int i = 0; i < box.num_graph; ++i) {
        box.addnew_plot(i);
        box.update_plot(i, x, y);
    }
    box.flush();
}

enum class Window { start, minimum, small_screen };

const char* window_name(Window w) {
    switch (w) {
        case Window::start: return "start size";
        case Window::minimum: return "minimum size";
        case Window::small_screen: return "small screen";
    }
    return "";
}

struct Shortest {
    int length = 1 << 30;
    int ticks = 0;
    QString where;
};

}  // namespace

Q_DECLARE_METATYPE(Window)

class TestTickLabels : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {}
    void cleanupTestCase();
    void labels_keep_apart_data();
    void labels_keep_apart();

private:
    // The window for the rows of one kind: a screen with room, or a laptop's
    // 800 x 600 (the offscreen platform's own screen) far smaller than it needs.
    App* window_for(Window w);

    std::unique_ptr<App> app;
    bool small_ = false;
    QSize start_size;
    // Per kind of window and data set: the shortest bottom and left axes met, for the log.
    std::array<std::vector<std::array<Shortest, 2>>, 3> shortest{
        std::vector<std::array<Shortest, 2>>(data_sets().size()),
        std::vector<std::array<Shortest, 2>>(data_sets().size()),
        std::vector<std::array<Shortest, 2>>(data_sets().size())};
};

App* TestTickLabels::window_for(Window w) {
    const bool small = w == Window::small_screen;
    if (!app || small != small_) {
        app.reset();
        const screenarea::ScreenArea area(small ? QRect(0, 0, 800, 600) : QRect(0, 0, 4000, 3000));
        app = std::make_unique<App>();
        small_ = small;
        if (!QTest::qWaitForWindowExposed(app.get())) return nullptr;
        start_size = app->size();
    }
    return app.get();
}

void TestTickLabels::cleanupTestCase() {
    for (Window w : {Window::start, Window::minimum, Window::small_screen})
        for (std::size_t d = 0; d < data_sets().size(); ++d)
            for (const Shortest& s : shortest[static_cast<std::size_t>(w)][d])
                qInfo("%s, %s: shortest %s", window_name(w), data_sets()[d].name,
                      qPrintable(QStringLiteral("%1 px, %2 ticks: %3").arg(s.length).arg(s.ticks).arg(s.where)));
    app.reset();
}

void TestTickLabels::labels_keep_apart_data() {
    QTest::addColumn<Window>("window");
    QTest::addColumn<int>("data");
    for (Window w : {Window::start, Window::minimum, Window::small_screen})
        for (int d = 0; d < static_cast<int>(data_sets().size()); ++d)
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(window_name(w), data_sets()[d].name))) << w << d;
}

void TestTickLabels::labels_keep_apart() {
    QFETCH(Window, window);
    QFETCH(int, data);
    QVERIFY(window_for(window));
    // The smallest the user can make it: the minimum the window keeps, else its layout's.
    QSize size = start_size;
    if (window == Window::minimum) size = app->minimumSize().isEmpty() ? app->minimumSizeHint() : app->minimumSize();
    app->resize(size);
    gui::pump(20);

    for (int page = 0; page < app->tabs->count(); ++page) {
        app->tabs->setCurrentIndex(page);
        gui::pump(20);
        const QString tab_name = app->tabs->tabText(page);
        ui::CreateGraphBox* box = graph_box_of(app->module_list[static_cast<std::size_t>(page)].get());
        QVERIFY2(box, qPrintable(tab_name));
        // Every plot on the page is one of the panel's.
        QCOMPARE(app->tabs->widget(page)->findChildren<QCustomPlot*>().size(), static_cast<int>(box->canvas.size()));
        feed(*box, data_sets()[data]);

        for (int i = 0; i < box->num_graph; ++i) {
            for (auto side : {QCPAxis::atBottom, QCPAxis::atLeft}) {
                const QCPAxis& axis = *box->plot[i]->axis(side);
                const QString where = QStringLiteral("%1 plot %2 %3 axis (%4 px), window %5x%6")
                                          .arg(tab_name)
                                          .arg(i)
                                          .arg(side == QCPAxis::atBottom ? "bottom" : "left")
                                          .arg(tickcheck::length(axis))
                                          .arg(app->width())
                                          .arg(app->height());
                const QString labels = tickcheck::shown(axis);
                QVERIFY2(axis.tickVector().size() >= (window == Window::small_screen ? 1 : 2),
                         qPrintable(where + ": " + labels));
                const QString bad = tickcheck::overlaps(axis);
                QVERIFY2(bad.isEmpty(), qPrintable(where + ": " + labels + " -- " + bad));

                Shortest& s = shortest[static_cast<std::size_t>(window)][static_cast<std::size_t>(data)]
                                      [side == QCPAxis::atBottom ? 0 : 1];
                if (tickcheck::length(axis) < s.length)
                    s = {tickcheck::length(axis), static_cast<int>(axis.tickVector().size()), where + ": " + labels};
            }
        }
    }
}

QTEST_MAIN(TestTickLabels)
#include "test_tick_labels.moc"
