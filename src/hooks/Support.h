#pragma once

#include <QString>

#include <cstdint>

// The application-support folder and the two files the installed scripts read there.
namespace Support {
// $XDG_DATA_HOME/Wispdeck. Computed from the environment on each call (tests move HOME).
QString dir();
// dir() + "/" + name.
QString path(const QString& name);
// Creates dir() (mode 0700) with any missing parents; errors are ignored.
void ensureDir();
// The server token: the token file's trimmed text when it holds 32 or more characters, else a fresh
// 48-digit hex token from the system's secure random source, written 0600.
QString token();
// A fresh 48-digit hex token from the system's secure random source, written nowhere.
QString freshToken();
// Writes the listening port as decimal digits, atomically; errors are ignored.
void writePort(std::uint16_t port);
} // namespace Support
