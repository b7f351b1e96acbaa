#pragma once

#include <QLockFile>
#include <QString>

#include <memory>
#include <optional>

// One running copy per user: a lock file in the support folder, held for the life of the process.
// A copy whose owner died leaves a stale lock that the next start takes over.
class SingleInstance {
public:
    enum class Outcome {
        acquired,    // this process holds the lock (or already did)
        anotherCopy, // a live copy holds it
        failed,      // the lock could not be made at all: see problem()
    };
    Outcome acquire();
    // Why the lock could not be made (a full disk, an unwritable folder).
    const QString& problem() const { return problem_; }
    static QString lockPath();

private:
    std::unique_ptr<QLockFile> lock_;
    QString problem_;
};
