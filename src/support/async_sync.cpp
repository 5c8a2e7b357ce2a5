// src/support/async_sync.cpp
#include "support/async_sync.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>

#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace brenk {
namespace detail {

// A count of free units and a first-in-first-out list of waiters. Every
// waiter gets a channel of its own, used once. The channel is what makes a
// hand-over race-free: a unit sent before the waiter starts to receive is
// kept in the channel's one-slot buffer, and a receive that was cancelled
// refuses the send (asio 1.22 blocks a channel's sends once a receive on it
// has been cancelled), so the unit goes to the next waiter instead. That same
// quirk is why a channel is never waited on again after a cancellation.
// The waiting task owns its channel and the queue only refers to it, so a
// channel never outlives the task (and with it the io_context) that made it.
class WaitQueue : public std::enable_shared_from_this<WaitQueue> {
 public:
  using Channel = asio::experimental::concurrent_channel<void(std::error_code, bool)>;

  WaitQueue(std::size_t units, std::size_t max_units) : free_(units), max_(max_units) {}

  // Takes a unit: true when one was taken, false when the wait was cancelled.
  asio::awaitable<bool> take() {
    std::shared_ptr<Channel> channel;
    {
      std::lock_guard lock(mutex_);
      if (free_ > 0) {
        --free_;
        co_return true;
      }
      channel = std::make_shared<Channel>(co_await asio::this_coro::executor, 1);
      waiters_.push_back(channel);
    }
    // The outcome of the receive must be seen even when the task is being
    // cancelled, or a unit handed over at that moment would be lost.
    const bool throw_if_cancelled = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    auto [error, unused] = co_await channel->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    co_await asio::this_coro::throw_if_cancelled(throw_if_cancelled);
    if (!error) co_return true;
    std::lock_guard lock(mutex_);
    std::erase_if(waiters_, [&](const auto& weak) {
      auto strong = weak.lock();
      return !strong || strong == channel;
    });
    co_return false;
  }

  bool try_take() {
    std::lock_guard lock(mutex_);
    if (free_ == 0) return false;
    --free_;
    return true;
  }

  // Gives a unit to the first waiter that still waits, else keeps it (up to
  // the maximum; a Notify keeps at most one pending wake-up).
  void give() {
    std::lock_guard lock(mutex_);
    while (!waiters_.empty()) {
      std::shared_ptr<Channel> next = waiters_.front().lock();
      waiters_.pop_front();
      if (next && next->try_send(std::error_code{}, true)) return;
    }
    if (free_ < max_) ++free_;
  }

  std::size_t free_units() const {
    std::lock_guard lock(mutex_);
    return free_;
  }

 private:
  mutable std::mutex mutex_;
  std::size_t free_;
  const std::size_t max_;
  std::deque<std::weak_ptr<Channel>> waiters_;
};

}  // namespace detail

namespace {

asio::awaitable<bool> cancellation_requested() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

Notify::Notify() : queue_(std::make_shared<detail::WaitQueue>(0, 1)) {}

void Notify::notify_one() const { queue_->give(); }

asio::awaitable<void> Notify::wait() const {
  auto queue = queue_;
  const bool woken = co_await queue->take();
  // Woken while the wait was being given up: whoever cancelled it will drop
  // this result, so the wake-up goes on to the next waiter.
  if (woken && co_await cancellation_requested()) queue->give();
}

struct CancellationToken::State {
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  // Waits in progress; each ends when its channel is closed.
  std::vector<std::weak_ptr<detail::WaitQueue::Channel>> waits;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
  std::vector<std::weak_ptr<detail::WaitQueue::Channel>> waits;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled.exchange(true)) return;
    waits.swap(state_->waits);
  }
  for (auto& weak : waits) {
    if (auto channel = weak.lock()) channel->close();
  }
}

bool CancellationToken::is_cancelled() const { return state_->cancelled.load(); }

asio::awaitable<void> CancellationToken::cancelled() const {
  auto state = state_;
  auto channel = std::make_shared<detail::WaitQueue::Channel>(co_await asio::this_coro::executor, 0);
  {
    std::lock_guard lock(state->mutex);
    if (state->cancelled.load()) co_return;
    std::erase_if(state->waits, [](const auto& weak) { return weak.expired(); });
    state->waits.push_back(channel);
  }
  // Nothing is ever sent: the receive ends when cancel() closes the channel,
  // or when this wait is cancelled.
  const bool throw_if_cancelled = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  co_await channel->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  co_await asio::this_coro::throw_if_cancelled(throw_if_cancelled);
}

asio::awaitable<bool> sleep_unless_cancelled(std::chrono::steady_clock::duration duration,
                                             const CancellationToken& token) {
  using namespace asio::experimental::awaitable_operators;
  if (token.is_cancelled()) co_return false;
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await (timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)) || token.cancelled());
  co_return !token.is_cancelled();
}

Permit& Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

Permit::~Permit() { release(); }

void Permit::release() {
  if (queue_) {
    queue_->give();
    queue_.reset();
  }
}

AsyncMutex::AsyncMutex() : queue_(std::make_shared<detail::WaitQueue>(1, 1)) {}

asio::awaitable<Permit> AsyncMutex::lock() const {
  auto queue = queue_;
  if (!co_await queue->take()) throw std::system_error(asio::error::operation_aborted);
  co_return Permit(queue);
}

Permit AsyncMutex::try_lock() const { return queue_->try_take() ? Permit(queue_) : Permit(); }

namespace detail {

struct KeyTable {
  struct Entry {
    AsyncMutex mutex;
    std::size_t users = 0;
  };
  std::mutex mutex;
  std::map<std::string, Entry> entries;
};

KeyUse::~KeyUse() {
  if (!table_) return;
  std::lock_guard lock(table_->mutex);
  auto it = table_->entries.find(key_);
  if (it != table_->entries.end() && --it->second.users == 0) table_->entries.erase(it);
}

}  // namespace detail

KeyedAsyncMutex::KeyedAsyncMutex() : table_(std::make_shared<detail::KeyTable>()) {}

asio::awaitable<KeyedAsyncMutex::Held> KeyedAsyncMutex::lock(std::string key) const {
  AsyncMutex mutex;
  {
    std::lock_guard lock(table_->mutex);
    auto& entry = table_->entries[key];
    ++entry.users;
    mutex = entry.mutex;
  }
  Held held(detail::KeyUse(table_, std::move(key)));
  // A cancelled wait unwinds `held`, which leaves the key.
  held.permit_ = co_await mutex.lock();
  co_return held;
}

std::size_t KeyedAsyncMutex::keys_in_use() const {
  std::lock_guard lock(table_->mutex);
  return table_->entries.size();
}

AsyncSemaphore::AsyncSemaphore(std::size_t permits)
    : queue_(std::make_shared<detail::WaitQueue>(permits, permits)) {}

asio::awaitable<Permit> AsyncSemaphore::acquire() const {
  auto queue = queue_;
  if (!co_await queue->take()) throw std::system_error(asio::error::operation_aborted);
  co_return Permit(queue);
}

Permit AsyncSemaphore::try_acquire() const { return queue_->try_take() ? Permit(queue_) : Permit(); }

std::size_t AsyncSemaphore::available() const { return queue_->free_units(); }

}  // namespace brenk
