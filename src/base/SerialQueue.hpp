#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quorlane {

// A serial queue: work posted here runs one item at a time, in order, on the shared pool.
// The label is the full reverse-DNS name used in logs ("com.kezo.quorlane.engine").
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const;
    void post(std::function<void()> work);
    // Runs `work` on the queue and waits for it. Never call from the queue itself.
    void sync(const std::function<void()>& work);
    // True when called from work running on this queue.
    bool isCurrent() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace quorlane
