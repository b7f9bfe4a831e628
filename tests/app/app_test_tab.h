#pragma once
// A measurement tab of the tests' own: a short bias list on output 1, one current
// reading per point, rows (V, I). Just enough to drive the real window end to end.

#include <QComboBox>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <QVariantMap>
#include <QWidget>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "app/App.h"
#include "support/gate.h"
#include "core/create_class_super.h"
#include "ui/CreateConnectionControlBox.h"
#include "ui/CreateLiveValueBox.h"
#include "ui/CreateLogBox.h"

namespace apptest {

struct Script {
    QVector<double> volts{0.0, 0.5, -1.0};
    int pause_ms = 0;   // after each row
    // After the loop, before the thread's stop, the thread waits here until the
    // test opens it (a slow wind-down).
    std::shared_ptr<support::Gate> hold;
};

class TestThread : public IO_Thread_Super {
public:
    TestThread(const QVariantMap& kwargs, Script script) : IO_Thread_Super(kwargs), script_(std::move(script)) {}

    void run_scan() override {
        for (double v : script_.volts) {
            if (flag != 1) break;
            apply_bias(1, v);
            const double amps = read_current();
            emit signal(Row{v, amps});
            if (script_.pause_ms) QThread::msleep(static_cast<unsigned long>(script_.pause_ms));
        }
        if (script_.hold) script_.hold->wait();
    }

private:
    Script script_;
};

class TestTab : public CreateClass_Super {
public:
    using CreateClass_Super::CreateClass_Super;

    inline static Script script;
    inline static std::atomic<int> throw_clicks{0};

    void tab_setup() override {
        tab = new QWidget();
        auto* layout = new QVBoxLayout(tab);
        // A button whose handler throws, for the exception boundary.
        btn_throw = new QPushButton(QStringLiteral("Throw"));
        layout->addWidget(btn_throw);
        QObject::connect(btn_throw, &QPushButton::clicked, btn_throw, [] {
            ++throw_clicks;
            throw std::runtime_error("thrown by a test slot");
        });
        scan_type = QStringLiteral("Test");
        main->LogBox->update_log(QStringLiteral("Test module loaded"));
    }

    void update_plot(const Row& row) override {
        if (is_end_row(row)) {
            measurement_done_flag = true;
            stop_measurement();
            return;
        }
        if (is_new_curve_row(row)) return;
        result_data.store_row(N, row);
        ++N;
        main->LiveBox->set_status_run();
    }

    void run_measurement_start() override {
        result_data.reset(2);
        N = 0;
        start = 0;
        count = 0;
        header = QStringLiteral("V, I");
        QVariantMap kwargs;
        kwargs[QStringLiteral("com_port")] = main->ConnectionControlBox->cb_connect_TFT->currentText();
        auto* thread = adopt_thread(std::make_unique<TestThread>(kwargs, script));
        // Reconnect attempts without their half-second pauses.
        thread->link->sleep = [](double) { QThread::msleep(1); };
        main->LogBox->update_log(QStringLiteral("Measurement start!"));
        thread->start();
    }

    QPushButton* btn_throw = nullptr;
};

inline std::vector<modules::TabFactory> test_tabs(int n = 2) {
    std::vector<modules::TabFactory> out;
    for (int i = 0; i < n; ++i)
        out.push_back([](MainWindowBase* w) -> std::unique_ptr<CreateClass_Super> {
            return CreateClass_Super::create<TestTab>(w);
        });
    return out;
}

}  // namespace apptest
