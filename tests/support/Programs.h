#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTest>

// A recorded Claude Code file from the fixtures folder; empty when it is missing.
inline QByteArray claudeFixture(const QString& name) {
    QFile f(QStringLiteral(WISPDECK_CLAUDE_FIXTURES "/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The steps of one recorded run in event-order.json, such as "PreToolUse(Bash)".
inline QStringList recordedOrder(const QString& scenario) {
    const QJsonObject order = QJsonDocument::fromJson(claudeFixture(QStringLiteral("event-order.json"))).object();
    QStringList steps;
    for (const QJsonValue& v : order.value("scenarios").toObject().value(scenario).toObject().value("order").toArray())
        steps << v.toString();
    return steps;
}

// "PreToolUse(Bash)" → the recorded payload of that event and tool; empty when that step was not recorded.
inline QByteArray recordedPayload(const QString& step) {
    static const QRegularExpression form(QStringLiteral("^(\\w+)(?:\\((\\w+)\\))?$"));
    const auto m = form.match(step);
    if (!m.hasMatch())
        return {};
    const QString event = m.captured(1), variant = m.captured(2);
    if (!variant.isEmpty()) {
        const QByteArray own = claudeFixture(event + '.' + variant + ".json");
        if (!own.isEmpty())
            return own;
    }
    const QByteArray plain = claudeFixture(event + ".json");
    const QJsonObject json = QJsonDocument::fromJson(plain).object();
    // The plain file stands for its own tool, its own notification type or its own end reason only.
    for (const char* key : {"tool_name", "notification_type", "reason", "source"}) {
        if (json.contains(key) && !variant.isEmpty() && json.value(key).toString() != variant)
            return {};
    }
    return plain;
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
        // A bare name is a program of the build; a path is run as it is.
        process.start(
            program.startsWith(QLatin1Char('/')) ? program : QStringLiteral(WISPDECK_BINARY_DIR "/") + program, args);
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
