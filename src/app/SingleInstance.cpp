#include "app/SingleInstance.h"

#include "hooks/Support.h"

#include <QDir>

QString SingleInstance::lockPath() {
    return Support::path(QStringLiteral("wispdeck.lock"));
}

SingleInstance::Outcome SingleInstance::acquire() {
    if (lock_)
        return Outcome::acquired;
    Support::ensureDir();
    auto lock = std::make_unique<QLockFile>(lockPath());
    // Never stale by age: only a lock whose process is gone is taken over.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        lock_ = std::move(lock);
        return Outcome::acquired;
    }
    if (lock->error() == QLockFile::LockFailedError)
        return Outcome::anotherCopy;
    // The lock file gives no reason; writing a file of our own there does.
    problem_ = Support::checkWritable().value_or(
        QStringLiteral("the lock file %1 can't be made").arg(QDir::toNativeSeparators(lockPath())));
    return Outcome::failed;
}
