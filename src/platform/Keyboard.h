#pragma once

#include <QList>
#include <QtGlobal>

#include <functional>

// Key presses posted to whatever application is frontmost. Keys and modifiers are named by fixed codes of
// our own (the three keys the bridge types, and one modifier); each backend maps them to its own keys.
namespace Keys {
inline constexpr quint16 a = 0x00;
inline constexpr quint16 v = 0x09;
inline constexpr quint16 returnKey = 0x24;
} // namespace Keys

namespace KeyFlags {
// The shortcut modifier: Ctrl on Linux.
inline constexpr quint64 command = 0x100000;
} // namespace KeyFlags

class Keyboard {
public:
    virtual ~Keyboard() = default;
    // Posts one key down and key up of `code`, with the modifiers of `flags` held, to the frontmost
    // application. False when nothing could be posted (no X server, no XTest extension, an unknown code).
    virtual bool post(quint16 code, quint64 flags) = 0;

    // The keyboard in force: the installed one, else the process-wide XTest one.
    static Keyboard& current();
    // Installs `keyboard` (not owned) until reset with nullptr.
    static void install(Keyboard* keyboard);
};

// Records every press; `onPost` lets a stand-in application react to it.
class MemoryKeyboard final : public Keyboard {
public:
    struct Press {
        quint16 code = 0;
        quint64 flags = 0;
        bool operator==(const Press&) const = default;
    };

    bool post(quint16 code, quint64 flags) override {
        if (!works)
            return false;
        posted.append({code, flags});
        if (onPost)
            onPost(posted.last());
        return true;
    }

    QList<Press> posted;
    // False: behaves like a session where keys cannot be posted.
    bool works = true;
    std::function<void(const Press&)> onPost;
};

// Posts through the X server's XTest extension on a connection of its own (so any thread may post).
// Under Wayland without an X server, posting fails.
class XTestKeyboard final : public Keyboard {
public:
    bool post(quint16 code, quint64 flags) override;
    static XTestKeyboard& shared();
};
