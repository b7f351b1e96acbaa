#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

// A small file system of its own (tmpfs) for tests of a full or read-only disk. Making one needs root
// (CAP_SYS_ADMIN); where it cannot be made, unavailable() says why, for QSKIP.
class SmallDisk {
public:
    explicit SmallDisk(qint64 bytes = 256 * 1024) {
        if (!dir_.isValid()) {
            why_ = QStringLiteral("no temporary folder");
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
        if (::mount("wispdeck-test", QFile::encodeName(dir_.path()).constData(), "tmpfs", 0, options.constData()) != 0)
            why_ = QStringLiteral("a small tmpfs can't be mounted here (%1; needs root)").arg(qt_error_string(errno));
        else
            mounted_ = true;
    }
    ~SmallDisk() {
        if (mounted_)
            ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Empty when the disk is there.
    const QString& unavailable() const { return why_; }
    QString path() const { return dir_.path(); }
    QString file(const QString& rel) const { return dir_.path() + QLatin1Char('/') + rel; }

    bool write(const QString& rel, const QByteArray& data) const {
        QFile f(file(rel));
        return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
    }

    QByteArray read(const QString& rel) const {
        QFile f(file(rel));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Fills the disk with a filler file until at most `leave` bytes are free.
    void fill(qint64 leave = 0) {
        const QString filler = file(QStringLiteral(".filler"));
        QFile::remove(filler);
        const int fd = ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return;
        const QByteArray page(4096, 'x');
        qint64 room = free() - leave;
        while (room >= page.size() && ::write(fd, page.constData(), size_t(page.size())) == page.size())
            room -= page.size();
        ::close(fd);
    }
    qint64 free() const {
        struct statvfs st {};
        if (::statvfs(QFile::encodeName(dir_.path()).constData(), &st) != 0)
            return 0;
        return qint64(st.f_bavail) * qint64(st.f_frsize);
    }
    // Makes the whole disk read-only from now on.
    bool makeReadOnly() {
        return mounted_ && ::mount(nullptr, QFile::encodeName(dir_.path()).constData(), nullptr, MS_REMOUNT | MS_RDONLY,
                                   nullptr) == 0;
    }

private:
    QTemporaryDir dir_;
    QString why_;
    bool mounted_ = false;
};
