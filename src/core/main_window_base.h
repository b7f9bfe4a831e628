#pragma once
// What a measurement tab reaches of the main window through its `main`.
// The window (App) derives from this; the tabs depend on nothing above core.

#include <QString>
#include <QTabWidget>
#include <QWidget>

class CreateConnectionControlBox;
class CreateDataSettingsBox;
class CreateRunBox;
class CreateLogBox;
class CreateLiveValueBox;
class TimeDisplayBox;
class CreateSWInfoBox;

class MainWindowBase : public QWidget {
public:
    using QWidget::QWidget;
    ~MainWindowBase() override = default;

    CreateConnectionControlBox* ConnectionControlBox = nullptr;
    CreateDataSettingsBox* DataSettingsBox = nullptr;
    CreateRunBox* RunBox = nullptr;
    CreateLogBox* LogBox = nullptr;
    // The member shares its class's name; refer to the type as ::TimeDisplayBox here.
    ::TimeDisplayBox* TimeDisplayBox = nullptr;
    CreateLiveValueBox* LiveBox = nullptr;
    CreateSWInfoBox* SWInfoBox = nullptr;
    QTabWidget* tabs = nullptr;
    int tabtotalnum = 0;

    // Offers a board reboot after a failed run (question box, or at once with AUTO_RECOVER).
    virtual void offer_recovery(const QString& question) = 0;
};
