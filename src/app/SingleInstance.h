#pragma once

#include <QLockFile>

#include <memory>

// One running copy per user: a lock file in the support folder, held for the life of the process.
// A copy whose owner died leaves a stale lock that the next start takes over.
class SingleInstance {
public:
    // True when this process now holds the lock (or already did).
    bool acquire();
    static QString lockPath();

private:
    std::unique_ptr<QLockFile> lock_;
};
