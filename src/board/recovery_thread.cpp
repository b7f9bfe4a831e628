// Board recovery: find dfu-util, send a USB DFU detach, wait for the board's answer.

#include "board/board_recovery.h"

#include "board/fixed0.h"
#include "platform/platform.h"
#include "platform/timing.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>

namespace board {

namespace {

QString tool_file_name() { return QStringLiteral("dfu-util") + platform::executable_suffix(); }

// Converts seconds to the int milliseconds that QProcess waits take. Zero, negative and NaN limits
// fail the test and give 0, because QProcess reads a negative wait as no limit at all. Rounding up
// keeps a tiny limit from becoming 0 (0.0004 s gives 1), and the 2.0e9 cap keeps the cast within
// int.
int to_msecs(double s) {
    if (!(s > 0.0)) return 0;
    return static_cast<int>(std::min(std::ceil(s * 1000.0), 2.0e9));
}

}  // namespace

// Tries three places in order and stops at the first hit: own_copy, the Arduino tool folders, then
// the search path. A null optional means that none of them had the tool.
std::optional<QString> find_dfu_util_in(const QString& own_copy, const QString& local_app_data) {
    if (QFileInfo(own_copy).isFile()) return own_copy;

    // An Arduino installation keeps one folder per tool version; the last by plain text
    // order wins (so 0.9 beats 0.11, as a name sort has it). Without LOCALAPPDATA the
    // step is skipped rather than searched below the working folder.
    if (!local_app_data.isEmpty()) {
        const QString versions = QDir(local_app_data).filePath(QStringLiteral("Arduino15/packages/arduino/tools/dfu-util"));
        QStringList matches;
        const QDir dir(versions);
        // "*" as a shell pattern has it: one folder level, no names that begin with a dot.
        for (const QString& version : dir.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
            // QDir::Hidden lets dot names through as well, so they are dropped here; a folder that
            // is hidden by its attribute alone stays in.
            if (version.startsWith(QLatin1Char('.'))) continue;
            const QString candidate = QDir(dir.filePath(version)).filePath(tool_file_name());
            if (QFileInfo::exists(candidate)) matches.push_back(candidate);
        }
        if (!matches.isEmpty()) {
            std::sort(matches.begin(), matches.end());
            return matches.last();
        }
    }

    const QString on_path = platform::find_executable_on_path(QStringLiteral("dfu-util"));
    if (!on_path.isEmpty()) return on_path;
    return std::nullopt;
}

std::optional<QString> find_dfu_util() {
    return find_dfu_util_in(config::resource_path(QDir(QStringLiteral("tools")).filePath(tool_file_name())),
                            platform::local_app_data());
}

// Runs the tool and blocks the calling thread until it ends. The first value is false when the
// tool could not start or overran limit_s, and the second then holds the reason. Otherwise it is
// true with the trimmed output, stdout before stderr, whatever exit code the tool gave, so only
// wait_for_board tells whether the board came back.
std::pair<bool, QString> detach(const QString& dfu_util, double limit_s) {
    QProcess process;
    platform::set_no_window(process);
    process.setProgram(dfu_util);
    process.setArguments({QStringLiteral("-d"), QString::fromLatin1(DFU_ID), QStringLiteral("-e")});
    // Text mode: a Windows console tool ends its lines in CR LF.
    process.start(QIODevice::ReadOnly | QIODevice::Text);
    if (!process.waitForStarted(-1))
        return {false, QStringLiteral("could not run dfu-util: ") + process.errorString()};
    // waitForFinished also returns false when the process had already ended before the call, so
    // the state is checked too before the run counts as too long.
    if (!process.waitForFinished(to_msecs(limit_s)) && process.state() != QProcess::NotRunning) {
        process.kill();
        // Gives the killed process time to end, so that the QProcess is not destroyed while it
        // still runs.
        process.waitForFinished(5000);
        return {false, QStringLiteral("dfu-util did not finish within ") + QString::fromStdString(fixed0(limit_s)) +
                           QStringLiteral(" s")};
    }
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput()) +
                        QString::fromLocal8Bit(process.readAllStandardError());
    return {true, out.trimmed()};
}

RecoveryThread::RecoveryThread(QObject* parent)
    : QThread(parent),
      clock_([] {
          using namespace std::chrono;
          return duration<double>(steady_clock::now().time_since_epoch()).count();
      }),
      sleep_([](double s) { platform::sleep_seconds(s); }),
      poll_([] { return responding_port(); }),
      finder_([] { return find_dfu_util(); }) {}

// The setters take no lock and the recovery thread reads these members, so call them before
// start().
void RecoveryThread::set_clock(Clock clock, Sleep sleep) {
    clock_ = std::move(clock);
    sleep_ = std::move(sleep);
}
void RecoveryThread::set_poll(Poll poll) { poll_ = std::move(poll); }
void RecoveryThread::set_finder(Finder finder) { finder_ = std::move(finder); }
void RecoveryThread::set_limits(double wait_s, double poll_s, double detach_limit_s) {
    wait_s_ = wait_s;
    poll_s_ = poll_s;
    detach_limit_s_ = detach_limit_s;
}

// Polls, then reports and sleeps, until timeout_s has passed on clock_. The time left is taken
// after the poll, since a poll can itself be slow: with timeout_s 25 and a first poll of 3 s, the
// first message says 22 s left. The poll after the loop catches a board that came back during the
// last sleep, and gives a timeout of 0 one look as well.
std::optional<std::string> RecoveryThread::wait_for_board(double timeout_s) {
    const double deadline = clock_() + timeout_s;
    while (clock_() < deadline) {
        if (auto port = poll_()) return port;
        const double left = std::max(0.0, deadline - clock_());
        emit progress(QStringLiteral("Board recovery: waiting for the board... ") + QString::fromStdString(fixed0(left)) +
                      QStringLiteral(" s left"));
        sleep_(poll_s_);
    }
    return poll_();
}

void RecoveryThread::run() {
    // done must be the last signal whatever happens, or the window would stay locked.
    try {
        recover();
    } catch (const std::exception& e) {
        // The program's own exception texts are UTF-8 (std::string from QString and literals).
        emit done(false, QStringLiteral("Board recovery failed: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        emit done(false, QStringLiteral("Board recovery failed: unexpected error"));
    }
}

// At most two rounds of detach and wait, with one done signal on each way out. A first detach that
// fails to start or overruns ends the recovery at once, and an answer in either wait ends it with
// success. With 20 s per detach and 25 s per wait, the longest way through takes roughly 2 x (20 +
// 25) = 90 s.
void RecoveryThread::recover() {
    const std::optional<QString> tool = finder_();
    if (!tool) {
        emit done(false, QStringLiteral("dfu-util was not found, so the board cannot be rebooted from here. "
                                        "Unplug and replug the USB cable."));
        return;
    }
    emit progress(QStringLiteral("Board recovery: rebooting via USB DFU detach..."));
    const auto [ok, output] = detach(*tool, detach_limit_s_);
    if (!output.isEmpty()) std::cout << ("dfu-util: " + output.toLocal8Bit().toStdString() + "\n") << std::flush;
    if (!ok) {
        emit done(false, QStringLiteral("Board recovery failed: ") + output);
        return;
    }
    if (auto port = wait_for_board(wait_s_)) {
        emit done(true, QStringLiteral("Board recovery: the board is answering on ") + QString::fromStdString(*port));
        return;
    }
    emit progress(QStringLiteral("Board recovery: still quiet, sending a second detach..."));
    detach(*tool, detach_limit_s_);  // its result decides nothing: the wait does
    if (auto port = wait_for_board(wait_s_)) {
        emit done(true, QStringLiteral("Board recovery: the board is answering on ") + QString::fromStdString(*port));
        return;
    }
    emit done(false, QStringLiteral("Board recovery: the board did not come back. Power-cycle the instrument "
                                    "(unplug the USB cable)."));
}

}  // namespace board
