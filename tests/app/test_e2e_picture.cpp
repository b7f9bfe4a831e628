// The picture saved beside the data file shows the window as the run ended: the
// last rows in the plots, the idle run panel and live status, also when the
// window was closed (hidden) while the run wound down. Driven through the real
// main window against the board simulator on a pty.

#include <QCloseEvent>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "app/App.h"
#include "app_test_tab.h"
#include "board/board_recovery.h"
#include "core/create_class_super.h"
#include "support/board_sim.h"
#include "support/gui_helpers.h"
#include "ui/CreateConnectionControlBox.h"
#include "ui/CreateDataSettingsBox.h"
#include "ui/CreateLiveValueBox.h"
#include "ui/CreateRunBox.h"

namespace {

// A device of about 1 uA at every bias but the highest, where it conducts a
// hundred times more: the last point of a rising sweep lies far from the others
// and moves the plot's axes.
sim::ModelPtr far_last_point() {
    return sim::custom([](int c1, int, int) {
        const double volts = sim::bias_volts(c1);
        return volts > 0.9 ? 1e-4 : 1e-6 * (1 + volts);
    });
}

struct PictureCase {
    const char* name;
    QString title;
    sim::ModelPtr (*model)();
    std::vector<std::pair<QString, QString>> fields;  // label -> text typed
};

const std::vector<PictureCase>& cases() {
    static const std::vector<PictureCase> all{
        {"I-V",
         "I-V",
         far_last_point,
         {{"Vds start (Neg. Lim. cycle sweep)", "0"},
          {"Vds stop (Pos. Lim. cycle sweep)", "1"},
          {"Vds step", "0.25"},
          {"Number of sweeps", "1"},
          {"Delay before sweep", "0"}}},
        {"I-t",
         "I-t",
         [] { return sim::fet(); },
         {{"Vds", "1"},
          {"Measurement time", "0.3"},
          {"Delay between each data point", "50"},
          {"Delay before sweep starts", "0"}}},
        {"Endurance",
         "Endurance",
         [] { return sim::ModelPtr(sim::memristor()); },
         {{"V_set", "0.5"},
          {"SET width", "50"},
          {"V_reset", "-0.5"},
          {"RESET width", "50"},
          {"V_read", "0.1"},
          {"Number of cycles", "2"},
          {"Inter-pulse delay", "0"}}},
    };
    return all;
}

// The region of `widget` inside its window's picture.
QRect region_in_window(const QWidget* widget) {
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

// The picture as the program's JPG writer gives it back: what a render of the
// window looks like once saved, compression noise included.
QImage as_saved(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    if (!writer.write(image)) return QImage();
    return QImage::fromData(bytes, "jpg");
}

// Pixels of `region` whose colour differs between two pictures by more than a
// few levels in some channel. Both went through the same JPG coding, so equal
// renders agree closely; a line of the plot or a changed text does not.
int differing_pixels(const QImage& a, const QImage& b, const QRect& region) {
    constexpr int kTolerance = 16;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    const QRect r = region.intersected(x.rect()).intersected(y.rect());
    int differing = 0;
    for (int py = r.top(); py <= r.bottom(); ++py) {
        for (int px = r.left(); px <= r.right(); ++px) {
            const QRgb p = x.pixel(px, py), q = y.pixel(px, py);
            if (std::abs(qRed(p) - qRed(q)) > kTolerance || std::abs(qGreen(p) - qGreen(q)) > kTolerance ||
                std::abs(qBlue(p) - qBlue(q)) > kTolerance)
                ++differing;
        }
    }
    return differing;
}

// Two renders of a region agree: at most one pixel in a thousand apart (the JPG
// coding of neighbouring parts of the window may reach a little into it).
bool same_region(const QImage& a, const QImage& b, const QRect& region) {
    return differing_pixels(a, b, region) <= region.width() * region.height() / 1000;
}

QString difference_text(const QImage& a, const QImage& b, const QRect& region) {
    return QStringLiteral("%1 pixels of %2 x %3 differ")
        .arg(differing_pixels(a, b, region))
        .arg(region.width())
        .arg(region.height());
}

double mean_brightness(const QImage& image) {
    const QImage g = image.convertToFormat(QImage::Format_Grayscale8);
    if (g.isNull()) return 0;
    double sum = 0;
    for (int y = 0; y < g.height(); ++y) {
        const uchar* line = g.constScanLine(y);
        for (int x = 0; x < g.width(); ++x) sum += line[x];
    }
    return sum / (double(g.width()) * g.height());
}

bool run_ended(const App& app) {
    for (const auto& t : app.module_list)
        if (t->IO_Thread && t->IO_Thread->isRunning()) return false;
    return app.RunBox->btn_run->isEnabledTo(app.RunBox->groupbox);
}

}  // namespace

class TestE2EPicture : public QObject {
    Q_OBJECT

private slots:
    void picture_shows_the_end_of_the_run_data();
    void picture_shows_the_end_of_the_run();
    void window_hidden_during_wind_down_is_pictured();
};

void TestE2EPicture::picture_shows_the_end_of_the_run_data() {
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < cases().size(); ++i) QTest::newRow(cases()[i].name) << static_cast<int>(i);
}

void TestE2EPicture::picture_shows_the_end_of_the_run() {
    QFETCH(int, index);
    const PictureCase& c = cases()[static_cast<std::size_t>(index)];
    QTemporaryDir dir;
    sim::BoardSim board(c.model());
    sim::ListingSeam seam(board);
    gui::BoxRecorder boxes;
    App app;
    app.DataSettingsBox->root.dirName = dir.path();
    app.DataSettingsBox->le_filename->setText(QStringLiteral("picture"));

    int page = -1;
    for (int i = 0; i < app.tabs->count(); ++i)
        if (app.tabs->tabText(i) == c.title) page = i;
    QVERIFY2(page >= 0, qPrintable(c.title));
    CreateClass_Super* tab = app.module_list[static_cast<std::size_t>(page)].get();
    app.ConnectionControlBox->btn_autofind->click();
    QCOMPARE(app.ConnectionControlBox->state, board::READY);
    app.tabs->setCurrentIndex(page);
    for (const auto& [label, text] : c.fields) QVERIFY2(gui::type_into(tab->tab, label, text), qPrintable(label));

    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    gui::pump(50);
    const QImage before = as_saved(app.grab().toImage());

    app.RunBox->btn_run->click();
    QVERIFY(tab->IO_Thread);
    // The window takes in nothing until the run is over, so every row, the end
    // row included, arrives in one go: no paint falls between the last rows and
    // the picture.
    QVERIFY(tab->IO_Thread->wait(15000));
    QVERIFY2(gui::wait_until([&] { return run_ended(app); }, 5000), "the run did not end");
    QCOMPARE(boxes.summary(), QStringList());
    QVERIFY(tab->N > 0);

    const QImage saved(dir.filePath(QStringLiteral("picture.jpg")));
    QVERIFY(!saved.isNull());
    gui::pump(100);
    const QImage after = as_saved(app.grab().toImage());
    QCOMPARE(saved.size(), after.size());

    const QList<QCustomPlot*> plots = tab->tab->findChildren<QCustomPlot*>();
    QVERIFY(!plots.isEmpty());
    for (const QCustomPlot* plot : plots) {
        if (!plot->isVisible()) continue;
        const QRect area = region_in_window(plot);
        QVERIFY2(same_region(saved, after, area), qPrintable(difference_text(saved, after, area)));
        // The comparison means something: the run did change the plot.
        QVERIFY(!same_region(before, after, area));
    }
    // And the rest of the window as the run ended: run panel and live status idle.
    for (const QWidget* panel : {app.RunBox->groupbox, app.LiveBox->groupbox}) {
        const QRect area = region_in_window(panel);
        QVERIFY2(same_region(saved, after, area), qPrintable(difference_text(saved, after, area)));
    }
}

void TestE2EPicture::window_hidden_during_wind_down_is_pictured() {
    // Closed while a run winds down for longer than the close waits with the
    // window shown: the window is hidden when the end row comes.
    QTemporaryDir dir;
    sim::BoardSim board;
    sim::ListingSeam seam(board);
    gui::BoxRecorder boxes;
    apptest::TestTab::script = apptest::Script{};
    apptest::TestTab::script.volts = QVector<double>(1, 0.5);
    auto wind_down = std::make_shared<support::Gate>();
    apptest::TestTab::script.hold = wind_down;
    App app(apptest::test_tabs(1));
    app.DataSettingsBox->root.dirName = dir.path();
    app.close_wait_ms = 50;
    app.ConnectionControlBox->btn_autofind->click();
    QCOMPARE(app.ConnectionControlBox->state, board::READY);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));

    app.RunBox->btn_run->click();
    QVERIFY(gui::wait_until([&] { return app.module_list[0]->N >= 1; }));
    app.close();
    QVERIFY(!app.isVisible());
    QVERIFY(app.busy());  // the end row is still to come
    wind_down->open();
    QVERIFY2(gui::wait_until([&] { return run_ended(app); }, 5000), "the run did not end");
    QCOMPARE(boxes.summary(), QStringList());

    const QImage saved(dir.filePath(QStringLiteral("noname.jpg")));
    QVERIFY(!saved.isNull());
    QCOMPARE(saved.size(), app.size());
    QVERIFY2(mean_brightness(saved) > 100, qPrintable(QString::number(mean_brightness(saved))));
    // The panels as the run ended, not as they were last painted.
    const QImage now = as_saved(app.grab().toImage());
    for (const QWidget* panel : {app.RunBox->groupbox, app.LiveBox->groupbox}) {
        const QRect area = region_in_window(panel);
        QVERIFY2(same_region(saved, now, area), qPrintable(difference_text(saved, now, area)));
    }
    QCOMPARE(app.LiveBox->lbl_status_value->text(), QStringLiteral("Idle"));
}

QTEST_MAIN(TestE2EPicture)
#include "test_e2e_picture.moc"
