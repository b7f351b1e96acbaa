#pragma once

#include "model/Records.h"
#include "watchers/Poller.h"

#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Finds the Claude app's recently active chats in the newest write-ahead log of its web app's IndexedDB store.
// The log is scanned as plain bytes for the conversation records the browser engine serialises, once the
// block headers that can cut a record in two are taken out; the database itself is never opened. Polls every 3 s on the
// "wispdeck.chats" thread.
class ChatWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr int firstPollMs = 1000;
    static constexpr int pollIntervalMs = 3000;
    // A chat updated or opened this recently is listed.
    static constexpr double activeSeconds = 2700;
    // An unchanged log is read again after this many skipped polls.
    static constexpr int skippedPollsBeforeReread = 10;

    explicit ChatWatcher(QObject* parent = nullptr);
    ~ChatWatcher() override;

    // Called on the main thread with every list read, an empty one too. Set before start().
    std::function<void(const QList<ChatInfo>&)> onUpdate;

    // Polls 1 s from now and then every 3 s. Called once.
    void start();
    // Runs one poll now: before start() on the calling thread, after it on the watcher's thread, waiting for it.
    // Its list reaches onUpdate through the main thread's event loop either way.
    void pollNow();

    // The app's IndexedDB folder, where the web app's store is looked for on every poll.
    QString indexedDbDir() const { return indexedDbDir_; }
    QString queueLabel() const { return thread_.label(); }

    // The log is written in blocks of 32 KiB, each starting with a 7-byte header, and a record that does not fit
    // in what is left of a block runs on in the next one, past that header.
    static constexpr qsizetype blockSize = 32768;
    static constexpr qsizetype blockHeaderSize = 7;

    // Every conversation record in the bytes of a log, one per conversation id (the last record wins).
    static QList<ChatInfo> parse(QByteArrayView bytes);
    // The log without its block headers: a record split over two blocks reads whole again. The rest of the
    // store's framing stays in the bytes; the scan passes over it.
    static QByteArray joinBlocks(QByteArray log);
    // The store's folder among a folder's entry names: the browser engine names it after the web origin
    // ("https_<host>_<port>") followed by ".indexeddb.leveldb". None when no entry is it.
    static std::optional<QString> storeFolder(const QStringList& names, const QString& host);

private:
    QString indexedDbDir_;
    PollerThread thread_;
};
