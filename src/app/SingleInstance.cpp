#include "app/SingleInstance.h"

#include "hooks/Support.h"

QString SingleInstance::lockPath() {
    return Support::path(QStringLiteral("wispdeck.lock"));
}

bool SingleInstance::acquire() {
    if (lock_)
        return true;
    Support::ensureDir();
    auto lock = std::make_unique<QLockFile>(lockPath());
    // Never stale by age: only a lock whose process is gone is taken over.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return false;
    lock_ = std::move(lock);
    return true;
}
