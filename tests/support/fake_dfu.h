#pragma once
// The fake dfu-util for the recovery tests: tests/board/fake_dfu_util.sh off Windows,
// the fake_dfu_util.exe built beside the tests on Windows. Both take the same
// environment (see either file).

#include <QString>

namespace fake {

// The name the program looks for: "dfu-util", "dfu-util.exe" on Windows.
QString dfu_util_name();
// Copies the fake tool into dir (made if missing) as `name` (default dfu_util_name()),
// executable; its path, empty on failure.
QString install_dfu_util(const QString& dir, const QString& name = QString());

}  // namespace fake
