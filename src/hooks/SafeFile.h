#pragma once

#include "platform/RegularFile.h"

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

// The one way the program replaces a file, and reads one that may be damaged. A full disk, a quota or
// an unwritable folder never leaves a half-written file in place of a good one, and never passes for
// success.
namespace SafeFile {

struct Options {
    // The mode the file gets; without it a replaced file keeps its mode and a new one gets the default.
    std::optional<QFileDevice::Permissions> permissions;
    // For files that are the user's: the data and the rename reach the disk before success is reported.
    bool durable = false;
};

// Replaces `path` with exactly `data`: written beside it, every write, the flush, the size on disk and
// the commit checked, then moved over the old file. Nothing on success; otherwise the reason, and the
// old file is as it was.
std::optional<QString> write(const QString& path, const QByteArray& data, const Options& options = {});
// The same, with the reason alone ("No space left on device"), for callers that name the place themselves.
std::optional<QString> writeReason(const QString& path, const QByteArray& data, const Options& options = {});

// Reads a whole file, a missing one told apart from one that cannot be read (RegularFile).
using RegularFile::Read;
using RegularFile::read;

// Moves a file that could not be used to "<path>.bad-<seconds since 1970>" (a free name), so that
// nothing written later replaces it. Returns the new path, or none with the reason in `error`.
std::optional<QString> moveAside(const QString& path, QString* error = nullptr);

} // namespace SafeFile
