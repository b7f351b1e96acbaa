#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

// A private X display for the lifetime of the object.
class Xvfb {
public:
    ~Xvfb() {
        process_.terminate();
        process_.waitForFinished(3000);
    }

    static QString program() { return QStandardPaths::findExecutable(QStringLiteral("Xvfb")); }

    // Starts it (the program is there: `program()`); its name (":<number>"), or empty when it did not start.
    QString start() {
        process_.start(program(), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                   QStringLiteral("tcp"), QStringLiteral("-noreset")});
        QElapsedTimer timer;
        timer.start();
        while (!process_.canReadLine() && timer.elapsed() < 10000 && process_.state() != QProcess::NotRunning)
            process_.waitForReadyRead(100);
        const QByteArray number = process_.readLine().trimmed();
        return number.isEmpty() ? QString() : QLatin1Char(':') + QString::fromLatin1(number);
    }

private:
    QProcess process_;
};
