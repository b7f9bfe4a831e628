#pragma once
// The free screen area the program's windows are fitted to, for app tests. The
// offscreen platform's one screen is 800 x 600, smaller than the window under its
// fonts: tests that measure the window at the size its layout needs give it a
// desktop with room, and tests of a small screen give it that screen.

#include <QRect>
#include <QWidget>

#include <functional>

#include "app/App.h"

namespace screenarea {

inline QRect roomy_desktop(const QWidget&) { return QRect(0, 0, 4000, 3000); }

// Gives the windows made while it lives another free screen area.
struct ScreenArea {
    explicit ScreenArea(const QRect& area) : saved(App::available_area) {
        App::available_area = [area](const QWidget&) { return area; };
    }
    ~ScreenArea() { App::available_area = saved; }
    ScreenArea(const ScreenArea&) = delete;
    ScreenArea& operator=(const ScreenArea&) = delete;
    std::function<QRect(const QWidget&)> saved;
};

}  // namespace screenarea
