#pragma once

#include "model/Records.h"
#include "platform/SerialQueue.h"

#include <QString>

#include <atomic>
#include <functional>

class TranscriptWatcherWorker;

// Follows Claude Code's session transcripts below ~/.claude/projects: the ones modified lately and the
// ones named through track(). Every poll (every 1.5 s, on the "wispdeck.transcripts" thread) reads the
// new bytes of each followed file and sends its TranscriptUpdate through onUpdate when it differs from the
// one sent last: a quiet file costs a look at its attributes and nothing more.
class TranscriptWatcher {
public:
    static constexpr quint64 largeFileThreshold = 16'777'217;
    static constexpr quint64 tailWindow = 6'291'456;
    static constexpr quint64 catchUpChunk = 12'582'912;
    static constexpr int pollIntervalMs = 1500;

    // Reads HOME now; starts nothing.
    TranscriptWatcher();
    ~TranscriptWatcher();
    TranscriptWatcher(const TranscriptWatcher&) = delete;
    TranscriptWatcher& operator=(const TranscriptWatcher&) = delete;

    // Called on the watcher's thread, per followed file on the polls that change its update. Set before start().
    std::function<void(const TranscriptUpdate&)> onUpdate;

    // Polls at once and then every 1.5 s. Called once.
    void start();
    // Follows `path` for the life of the process. Returns at once; the work happens on the watcher's thread.
    void track(const QString& path);
    // Runs one poll now. Before start() it runs on the calling thread, after work posted by track()
    // has been done; after start() it runs on the watcher's thread and waits for it.
    void pollNow();

    QString root() const { return root_; }
    QString queueLabel() const { return queue_.label(); }

private:
    QString root_;
    SerialQueue queue_;
    TranscriptWatcherWorker* worker_;
    bool started_ = false;
    std::atomic<bool> trackPosted_{false};
};
