// The exception boundary of the program's application object: a handler that
// throws is reported on the error stream and the window lives on.

#include <QPushButton>
#include <QtTest>

#include <iostream>
#include <sstream>

#include "app/App.h"
#include "app/excepthook.h"
#include "app_test_tab.h"
#include "support/board_sim.h"
#include "support/gui_helpers.h"
#include "ui/CreateConnectionControlBox.h"
#include "ui/CreateRunBox.h"

using apptest::TestTab;

namespace {

// Captures std::cerr for the length of a scope.
class CerrCapture {
public:
    CerrCapture() : old_(std::cerr.rdbuf(buffer_.rdbuf())) {}
    ~CerrCapture() { std::cerr.rdbuf(old_); }
    std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

}  // namespace

class TestExceptionBoundary : public QObject {
    Q_OBJECT

private slots:
    void throwing_slot_leaves_window_alive();
    void excepthook_reports_type_and_message();
};

void TestExceptionBoundary::throwing_slot_leaves_window_alive() {
    QVERIFY(dynamic_cast<GuardedApplication*>(qApp));
    sim::BoardSim board;
    sim::ListingSeam seam(board);
    gui::BoxRecorder boxes;
    App app(apptest::test_tabs(1));
    auto* tab = static_cast<TestTab*>(app.module_list.front().get());
    TestTab::throw_clicks = 0;

    std::string report;
    {
        CerrCapture capture;
        // A real mouse click goes through the event dispatch, as in the program.
        QTest::mouseClick(tab->btn_throw, Qt::LeftButton);
        report = capture.text();
    }
    QCOMPARE(TestTab::throw_clicks.load(), 1);
    QVERIFY2(report.find("std::runtime_error: thrown by a test slot") != std::string::npos, report.c_str());
    QVERIFY(app.isVisible());

    // The next click is handled normally, and so is the rest of the window.
    {
        CerrCapture capture;
        QTest::mouseClick(tab->btn_throw, Qt::LeftButton);
    }
    QCOMPARE(TestTab::throw_clicks.load(), 2);
    QTest::mouseClick(app.ConnectionControlBox->btn_autofind, Qt::LeftButton);
    QCOMPARE(app.ConnectionControlBox->state, board::READY);
    QVERIFY(app.RunBox->groupbox->isEnabled());
    QCOMPARE(boxes.count(), 0);
}

void TestExceptionBoundary::excepthook_reports_type_and_message() {
    CerrCapture capture;
    excepthook(std::make_exception_ptr(std::out_of_range("index 7")), "a test");
    excepthook(std::make_exception_ptr(42), "a test");
    const std::string text = capture.text();
    QVERIFY2(text.find("a test") != std::string::npos, text.c_str());
    QVERIFY2(text.find("std::out_of_range: index 7") != std::string::npos, text.c_str());
    QVERIFY2(text.find("  int\n") != std::string::npos, text.c_str());
}

// The program's own application object, so the test goes through its notify.
int main(int argc, char** argv) {
    GuardedApplication app(argc, argv);
    TestExceptionBoundary test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_exception_boundary.moc"
