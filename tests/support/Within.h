#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// Runs `fn` on a thread of its own and waits at most `ms` for its result: none when it had not returned by then.
// A call that never returns (a blocking open of a pipe no one writes to) fails the test instead of hanging it; its
// thread is left to the end of the process. `fn` must own what it uses (capture by value).
template <typename Fn> auto resultWithin(int ms, Fn fn) -> std::optional<decltype(fn())> {
    using Result = decltype(fn());
    struct Shared {
        std::mutex lock;
        std::condition_variable done;
        std::optional<Result> result;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, fn = std::move(fn)]() mutable {
        Result value = fn();
        const std::lock_guard guard(shared->lock);
        shared->result = std::move(value);
        shared->done.notify_all();
    }).detach();
    std::unique_lock guard(shared->lock);
    shared->done.wait_for(guard, std::chrono::milliseconds(ms), [&] { return shared->result.has_value(); });
    return shared->result;
}
