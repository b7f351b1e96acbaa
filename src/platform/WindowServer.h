#pragma once

#include <QList>

#include <mutex>

// The window server's list of top-level windows, on every desktop.
struct ServerWindow {
    qint64 pid = 0;
    // 0 for ordinary application windows; docks, panels, menus, tooltips and the like sit above.
    int layer = 0;
    quint32 number = 0;
    double width = 0;
    double height = 0;
    // Shown on the current desktop now.
    bool onScreen = true;

    bool operator==(const ServerWindow&) const = default;
};

class WindowServer {
public:
    virtual ~WindowServer() = default;
    // Every window but the desktop itself.
    virtual QList<ServerWindow> windows() = 0;

    // The installed list, else X11's.
    static WindowServer& current();
    // Installs `server` (not owned) until reset with nullptr.
    static void install(WindowServer* server);
};

// A fixed list for tests.
class MemoryWindowServer final : public WindowServer {
public:
    QList<ServerWindow> windows() override { return list; }
    QList<ServerWindow> list;
};

// The window manager's client list (_NET_CLIENT_LIST) with each client's _NET_WM_PID, _NET_WM_DESKTOP and
// window type, over a connection of its own (any thread). Empty without an X server.
class X11WindowServer final : public WindowServer {
public:
    ~X11WindowServer() override;
    QList<ServerWindow> windows() override;
    static X11WindowServer& shared();

private:
    std::mutex lock_;
    void* connection_ = nullptr;
};
