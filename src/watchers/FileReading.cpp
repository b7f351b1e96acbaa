/*
 * Wraps the POSIX calls for opening, reading, dating and listing files, and reports failure
 * through the return value: false, a negative count, none or an empty list. readAll builds on
 * openRegular and readAt, with Fd closing the descriptor on every way out.
 */
#include "watchers/FileReading.h"

#include "platform/RegularFile.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileReading {

Fd::~Fd() {
    if (fd >= 0)
        ::close(fd);
}

bool openRegular(const QByteArray& path, Fd& out) {
    // Overwrites the descriptor without closing an earlier one, so out must come in empty.
    out.fd = RegularFile::open(path);
    return out.fd >= 0;
}

qsizetype readAt(int fd, char* buffer, qsizetype size, quint64 offset) {
    for (;;) {
        // Reads at a given offset without moving the descriptor's own position. The result may be
        // shorter than size, and 0 means the end of the file.
        const ssize_t n = ::pread(fd, buffer, size_t(size), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

double seconds(const struct timespec& t) {
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

std::optional<double> mtime(const QByteArray& path) {
    struct stat st;
    if (::stat(path.constData(), &st) != 0)
        return std::nullopt;
    return seconds(st.st_mtim);
}

QList<QByteArray> list(const QByteArray& dir) {
    QList<QByteArray> out;
    DIR* d = ::opendir(dir.constData());
    if (!d)
        return out;
    while (const dirent* entry = ::readdir(d)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        out.append(dir + '/' + entry->d_name);
    }
    ::closedir(d);
    return out;
}

std::optional<QByteArray> readAll(const QByteArray& path) {
    Fd file;
    if (!openRegular(path, file))
        return std::nullopt;
    QByteArray bytes;
    char chunk[64 << 10];
    for (;;) {
        // The bytes gathered so far are the next offset. An error discards them all, so a caller
        // does not get half a file.
        const qsizetype n = readAt(file.fd, chunk, sizeof chunk, quint64(bytes.size()));
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return bytes;
        bytes.append(chunk, n);
    }
}

} // namespace FileReading
