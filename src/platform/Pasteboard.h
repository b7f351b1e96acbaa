#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// The system clipboard. Main thread only: the window system's clipboard belongs to the GUI thread.
class Pasteboard {
public:
    // Every format the clipboard offers, with its data, in the clipboard's order.
    using Contents = QList<std::pair<QString, QByteArray>>;

    virtual ~Pasteboard() = default;

    // The plain text on the clipboard; none when it holds no text.
    virtual std::optional<QString> string() const = 0;
    // Empties the clipboard and puts `text` on it as plain text.
    virtual void setString(const QString& text) = 0;
    // The whole contents, to put back later with setContents.
    virtual Contents contents() const = 0;
    // Empties the clipboard and, when `contents` is not empty, writes it back.
    virtual void setContents(const Contents& contents) = 0;

    // The clipboard in force: the installed one, else an in-memory one (the GUI layer installs the real one).
    static Pasteboard& current();
    // Installs `pasteboard` (not owned) until reset with nullptr.
    static void install(Pasteboard* pasteboard);
};

// A clipboard in memory: the tests' and the stand-ins' clipboard.
class MemoryPasteboard final : public Pasteboard {
public:
    std::optional<QString> string() const override;
    void setString(const QString& text) override;
    Contents contents() const override { return data; }
    void setContents(const Contents& contents) override { data = contents; }

    Contents data;
};
