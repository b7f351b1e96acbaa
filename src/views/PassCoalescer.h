#pragma once

#include <QMetaObject>
#include <QObject>

#include <functional>

// Takes in changes at most twice per pass of the event loop: the first change at once (so a single
// change shows with no delay), then once after the pass for all that followed it. Many changes in
// one pass (cards arriving together) cost two runs, not one each.
class PassCoalescer {
public:
    PassCoalescer(QObject* owner, std::function<void()> work) : owner_(owner), work_(std::move(work)) {}
    PassCoalescer(const PassCoalescer&) = delete;
    PassCoalescer& operator=(const PassCoalescer&) = delete;

    void request() {
        if (inPass_) {
            again_ = true;
            return;
        }
        inPass_ = true;
        QMetaObject::invokeMethod(
            owner_, [this] { passEnded(); }, Qt::QueuedConnection);
        work_();
    }

private:
    void passEnded() {
        inPass_ = false;
        if (!again_)
            return;
        again_ = false;
        work_();
    }

    QObject* owner_;
    std::function<void()> work_;
    bool inPass_ = false;
    bool again_ = false;
};
