#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Points HOME and the XDG folders at a fresh temporary folder for the lifetime of the object, so a
// test never touches the real home. Restores the previous values afterwards.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    QString path() const { return dir_.path(); }
    // path() + "/" + rel
    QString file(const QString& rel) const { return dir_.path() + QLatin1Char('/') + rel; }
    // Writes `data` to path()/rel, creating parent folders.
    void write(const QString& rel, const QByteArray& data) const;
    QByteArray read(const QString& rel) const;

private:
    QTemporaryDir dir_;
    struct Saved {
        const char* name;
        QByteArray value;
        bool had;
    };
    Saved saved_[5];
};
