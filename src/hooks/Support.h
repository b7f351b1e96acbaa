#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// The application-support folder and the two files the installed scripts read there.
namespace Support {
// $XDG_DATA_HOME/Wispdeck. Computed from the environment on each call (tests move HOME).
QString dir();
// dir() + "/" + name.
QString path(const QString& name);
// Creates dir() (mode 0700) with any missing parents; errors are ignored here (the writes that follow
// report them).
void ensureDir();
// Makes dir() and checks that a file can be written there; the reason when not (a full disk, no
// permission).
std::optional<QString> checkWritable();
// The server token: the token file's trimmed text when it holds 32 or more characters, else a fresh
// 48-digit hex token from the system's secure random source, written 0600. When the fresh token could
// not be saved, `problem` gets the reason (the token is still good for this run).
QString token(QString* problem = nullptr);
// A fresh 48-digit hex token from the system's secure random source, written nowhere.
QString freshToken();
// Writes the listening port as decimal digits, atomically; the reason when it could not.
std::optional<QString> writePort(std::uint16_t port);
} // namespace Support
