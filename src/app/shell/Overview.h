#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

// Whether the desktop's window overview is on screen while the panel is visible; the panel's glass
// turns opaque then.
class Overview : public QObject {
    Q_OBJECT
public:
    static Overview& shared();

    bool open() const { return open_; }
    // Takes the panel (held weakly). The first call starts a 0.1 s check; later calls do nothing.
    void start(QWidget* window);
    // One check.
    void tick();

Q_SIGNALS:
    // Views ease their change over 0.3 s.
    void openChanged(bool open);

private:
    Overview() = default;
    QPointer<QWidget> window_;
    QTimer* timer_ = nullptr;
    bool open_ = false;
};
