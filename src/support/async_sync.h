// src/support/async_sync.h
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

// Waiting primitives for coroutines of the shared runtime: a wake-up signal,
// a cancellation token, a first-come-first-served lock and a counting
// semaphore. Each is a cheap handle to shared state (copies share it) and
// safe to use from any thread. Every wait may be cancelled per operation, so
// it combines with a timer or a token through asio's awaitable operators:
//   co_await (notify.wait() || token.cancelled());
namespace brenk {

namespace detail {
class WaitQueue;
struct KeyTable;

// One holder or waiter of a key of a KeyedAsyncMutex; the key's lock is
// dropped once its last one goes away.
class KeyUse {
 public:
  KeyUse(std::shared_ptr<KeyTable> table, std::string key) : table_(std::move(table)), key_(std::move(key)) {}
  KeyUse(KeyUse&&) noexcept = default;
  KeyUse& operator=(KeyUse&&) = delete;
  ~KeyUse();

 private:
  std::shared_ptr<KeyTable> table_;
  std::string key_;
};
}  // namespace detail

//! A wake-up signal: notify_one() wakes one waiting task, or, when none
//! waits, leaves one pending wake-up for the next wait(); signals while one is
//! pending are absorbed. A wake-up handed to a wait whose result is then
//! dropped (the losing side of `||`) is passed on when the wait was
//! suspended, but one taken at once from the pending slot is gone: waiters
//! pair every wait with a generation counter for that reason.
class Notify {
 public:
  Notify();
  //! Any thread; never blocks.
  void notify_one() const;
  //! Completes when woken or when the wait is cancelled (no exception).
  asio::awaitable<void> wait() const;

 private:
  std::shared_ptr<detail::WaitQueue> queue_;
};

//! The cancellation token of an engine run. Copies are clones: cancelling one
//! cancels all. Cancelling is final.
class CancellationToken {
 public:
  CancellationToken();
  //! Any thread; idempotent; wakes every cancelled() wait.
  void cancel() const;
  bool is_cancelled() const;
  //! Completes once the token is cancelled (at once when it already is) or
  //! when this wait itself is cancelled (no exception).
  asio::awaitable<void> cancelled() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

//! Waits `duration` unless `token` is cancelled first; true when the whole
//! time passed, false on cancellation.
asio::awaitable<bool> sleep_unless_cancelled(std::chrono::steady_clock::duration duration,
                                             const CancellationToken& token);

//! One unit of a lock or semaphore; gives it back when it goes away.
class Permit {
 public:
  Permit() = default;
  Permit(Permit&&) noexcept = default;
  Permit& operator=(Permit&& other) noexcept;
  ~Permit();
  void release();
  bool owns() const { return queue_ != nullptr; }

 private:
  friend class AsyncMutex;
  friend class AsyncSemaphore;
  explicit Permit(std::shared_ptr<detail::WaitQueue> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<detail::WaitQueue> queue_;
};

//! A lock with one holder whose waiters are served in arrival order.
class AsyncMutex {
 public:
  AsyncMutex();
  //! Waits for the lock. A cancelled wait throws asio's operation_aborted.
  asio::awaitable<Permit> lock() const;
  //! The lock when it is free now; an empty permit otherwise.
  Permit try_lock() const;

 private:
  std::shared_ptr<detail::WaitQueue> queue_;
};

//! A lock per key: holders of different keys never wait for each other,
//! holders of one key are served in arrival order. A key's lock exists only
//! while someone holds or waits for it.
class KeyedAsyncMutex {
 public:
  //! The lock of one key; given back when it goes away.
  class Held {
   public:
    Held(Held&&) noexcept = default;
    Held& operator=(Held&&) = delete;

   private:
    friend class KeyedAsyncMutex;
    explicit Held(detail::KeyUse use) : use_(std::move(use)) {}
    // Destroyed in reverse order: the lock goes to the next waiter before
    // this holder leaves the key.
    detail::KeyUse use_;
    Permit permit_;
  };

  KeyedAsyncMutex();
  //! Waits for the lock of `key`. A cancelled wait throws asio's
  //! operation_aborted.
  asio::awaitable<Held> lock(std::string key) const;
  //! Keys held or waited for right now (a snapshot).
  std::size_t keys_in_use() const;

 private:
  std::shared_ptr<detail::KeyTable> table_;
};

//! A counting semaphore whose waiters are served in arrival order.
class AsyncSemaphore {
 public:
  explicit AsyncSemaphore(std::size_t permits);
  //! Waits for a permit. A cancelled wait throws asio's operation_aborted.
  asio::awaitable<Permit> acquire() const;
  //! A permit when one is free now; an empty permit otherwise.
  Permit try_acquire() const;
  //! Permits free right now (a snapshot).
  std::size_t available() const;

 private:
  std::shared_ptr<detail::WaitQueue> queue_;
};

}  // namespace brenk
