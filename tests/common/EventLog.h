// What threads under test report, in order, and a bounded wait for what is
// expected to come.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class TEventLog {
public:
  using TEvents = std::vector<std::string>;

  void Add(const std::string& AEvent) {
    std::lock_guard<std::mutex> LLock(FMutex);
    FEvents.push_back(AEvent);
    FChanged.notify_all();
  }

  TEvents Events() const {
    std::lock_guard<std::mutex> LLock(FMutex);
    return FEvents;
  }

  size_t Count(const std::string& AEvent) const {
    std::lock_guard<std::mutex> LLock(FMutex);
    return static_cast<size_t>(std::count(FEvents.begin(), FEvents.end(), AEvent));
  }

  // False when AEvent has not been reported ACount times within the limit.
  bool WaitFor(const std::string& AEvent, size_t ACount = 1,
               std::chrono::milliseconds ALimit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> LLock(FMutex);
    return FChanged.wait_for(LLock, ALimit, [&] {
      return static_cast<size_t>(std::count(FEvents.begin(), FEvents.end(), AEvent)) >= ACount;
    });
  }

private:
  mutable std::mutex FMutex;
  std::condition_variable FChanged;
  TEvents FEvents;
};
