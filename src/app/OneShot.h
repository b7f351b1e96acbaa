#pragma once

#include <QStringList>

#include <optional>

// The command-line flags that do one job and exit without starting the user interface. `args` is the
// full argument list, the program path included. Returns the exit status when such a flag ran.
// Needs a QCoreApplication (not a GUI one), so it works without a display.
std::optional<int> runOneShotFlags(const QStringList& args);
