// A bounded queue between threads: a sender waits while it is full, a receiver while it
// is empty. Closing it ends the conversation: later sends are refused (the value is
// dropped) and receivers still get what was queued before, then nothing. Either side
// may close it, and closing twice is harmless, so a reader that stops early can close
// it to release a sender waiting on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace brisko {

template <class T>
class Channel {
 public:
  // A capacity of 0 is taken as 1: every send may wait for a receiver to make room.
  explicit Channel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Waits for room; false when the channel is (or becomes) closed, the value dropped.
  bool send(T value) {
    std::unique_lock lk(mu_);
    notFull_.wait(lk, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(value));
    notEmpty_.notify_one();
    return true;
  }

  enum class SendResult { Sent, Closed, TimedOut };
  // As send, but waits at most `wait` for room. The value is moved from only when sent,
  // so a caller can look at why it waited (a cancelled run) and try again.
  template <class Rep, class Period>
  SendResult sendFor(T& value, std::chrono::duration<Rep, Period> wait) {
    std::unique_lock lk(mu_);
    if (!notFull_.wait_for(lk, wait, [&] { return closed_ || items_.size() < capacity_; })) {
      return SendResult::TimedOut;
    }
    if (closed_) return SendResult::Closed;
    items_.push_back(std::move(value));
    notEmpty_.notify_one();
    return SendResult::Sent;
  }

  // Waits for a value; nothing once the channel is closed and every queued value taken.
  std::optional<T> receive() {
    std::unique_lock lk(mu_);
    notEmpty_.wait(lk, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    notFull_.notify_one();
    return value;
  }

  void close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    notFull_.notify_all();
    notEmpty_.notify_all();
  }

  bool closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }
  std::size_t capacity() const { return capacity_; }

 private:
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace brisko
