#pragma once

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTest>

// A recorded Claude Code file from the fixtures folder; empty when it is missing.
inline QByteArray claudeFixture(const QString& name) {
    QFile f(QStringLiteral(WISPDECK_CLAUDE_FIXTURES "/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A loopback port that was free a moment ago, for a server under test; 0 when none was found.
inline quint16 freePort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(20000, 60000));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    return 0;
}

// Runs one of the built hook programs with `input` on standard input, in whatever home the test set up.
// The host-app variables of the test's own environment are removed; `env` adds the ones a case needs.
struct ProgramRun {
    QProcess process;
    ProgramRun(const QString& program, const QStringList& args, const QByteArray& input,
               const QMap<QString, QString>& env = {}) {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"CLAUDE_CODE_ENTRYPOINT", "TERM_PROGRAM", "KITTY_WINDOW_ID", "ALACRITTY_WINDOW_ID",
                                 "ALACRITTY_SOCKET", "WEZTERM_PANE", "GHOSTTY_RESOURCES_DIR", "CURSOR_TRACE_ID"})
            e.remove(QString::fromLatin1(name));
        for (auto it = env.begin(); it != env.end(); ++it)
            e.insert(it.key(), it.value());
        process.setProcessEnvironment(e);
        process.start(QStringLiteral(WISPDECK_BINARY_DIR "/") + program, args);
        process.write(input);
        process.closeWriteChannel();
    }
    // Waits with the event loop running, so a server or stub in this thread can answer.
    bool finish(int ms = 10000) {
        return QTest::qWaitFor([this] { return process.state() == QProcess::NotRunning; }, ms);
    }
    bool stillRunningAfter(int ms) {
        QTest::qWait(ms);
        return process.state() != QProcess::NotRunning;
    }
};
