#pragma once

#include "model/Records.h"
#include "watchers/Poller.h"

#include <QObject>
#include <QString>

#include <functional>

// Follows the Claude app's Cowork tasks: each task's record (title, model, archived) and its audit log, whose
// lines give the task's status, activity, tokens, plan and pending tool request. Polls every 1.5 s on the
// "wispdeck.cowork" thread and sends a CoworkUpdate whenever what the panel shows of a task changes.
class CoworkWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr int firstPollMs = 500;
    static constexpr int pollIntervalMs = 1500;
    // A log changed this recently gets its task followed.
    static constexpr double recentSeconds = 600;
    // Past this quiet time a task that was talking counts as idle.
    static constexpr double quietSeconds = 120;

    // Reads WISPDECK_COWORK_ROOT (or the Claude app's folder) now; starts nothing.
    explicit CoworkWatcher(QObject* parent = nullptr);
    ~CoworkWatcher() override;

    // Called on the main thread, once per update. Set before start().
    std::function<void(const CoworkUpdate&)> onUpdate;

    // Polls 0.5 s from now and then every 1.5 s. Called once.
    void start();
    // Runs one poll now: before start() on the calling thread, after it on the watcher's thread, waiting for it.
    // Its updates reach onUpdate through the main thread's event loop either way.
    void pollNow();

    QString root() const { return root_; }
    QString queueLabel() const { return thread_.label(); }

private:
    QString root_;
    PollerThread thread_;
};
