#pragma once

#include <QString>

// Short display texts, the same in every locale.
namespace Fmt {
// "0s" below zero, then seconds, minutes, hours up to 47h, then days.
QString ago(double seconds);
// Plain up to 999, "1.0K" to "1000.0K", then "1.00M".
QString tokens(qint64 count);
} // namespace Fmt
