/*
 * Keeps a value beside its mutex and hands it out through guards that hold the lock while they
 * live. A guard locks first, then checks the poison flag. An exclusive guard sets that flag when
 * an exception unwinds past it. Nothing here clears the flag, so a poisoned lock stays poisoned.
 */
#pragma once
// Locks that carry a name. A holder that leaves by an exception poisons the lock; whoever takes
// it afterwards fails with `LockPoisoned`, whose message is the lock's name.

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace tessellon {

class LockPoisoned : public std::runtime_error {
 public:
  explicit LockPoisoned(const std::string& name) : std::runtime_error(name) {}
};

template <class T>
class NamedMutex {
 public:
  class Guard {
   public:
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    ~Guard() {
      // A higher count than at the start means this scope is being unwound. A guard made in a
      // destructor during unwinding starts at 1 and, leaving normally, still sees 1, so it does
      // not poison. The flag is set before `lock_` is released, so the next holder sees it.
      if (std::uncaught_exceptions() > uncaught_) owner_->poisoned_ = true;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    friend class NamedMutex;
    explicit Guard(NamedMutex* owner)
        : owner_(owner), lock_(owner->mu_), uncaught_(std::uncaught_exceptions()) {
      // Read under the lock, so a holder that failed while this thread waited is noticed. Throwing
      // here skips `~Guard`, as the guard was never fully built.
      if (owner_->poisoned_) {
        lock_.unlock();
        throw LockPoisoned(owner_->name_);
      }
    }
    NamedMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_;
  };

  explicit NamedMutex(std::string name, T value = T{})
      : name_(std::move(name)), value_(std::move(value)) {}

  // A guard can be neither copied nor moved; the returned one is built directly in the caller's
  // variable.
  Guard lock() { return Guard(this); }

  // Runs `f` with the value under the lock and gives back its result.
  template <class F>
  decltype(auto) with(F&& f) {
    Guard g = lock();
    // The result is made before the guard goes. If `f` returns a reference, it stays one and
    // outlives the lock.
    return std::forward<F>(f)(*g);
  }

  const std::string& name() const { return name_; }
  bool is_poisoned() const { return poisoned_; }

 private:
  std::string name_;
  std::mutex mu_;
  // Atomic because `is_poisoned` reads it without the mutex.
  std::atomic<bool> poisoned_{false};
  T value_;
};

template <class T>
class NamedRwLock {
 public:
  // Has no destructor of its own, so a reader that throws does not poison the lock: it had only
  // const access.
  class ReadGuard {
   public:
    const T& operator*() const { return owner_->value_; }
    const T* operator->() const { return &owner_->value_; }

   private:
    friend class NamedRwLock;
    explicit ReadGuard(NamedRwLock* owner) : owner_(owner), lock_(owner->mu_) {
      if (owner_->poisoned_) {
        lock_.unlock();
        throw LockPoisoned(owner_->name_);
      }
    }
    NamedRwLock* owner_;
    std::shared_lock<std::shared_mutex> lock_;
  };

  class WriteGuard {
   public:
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    ~WriteGuard() {
      if (std::uncaught_exceptions() > uncaught_) owner_->poisoned_ = true;
    }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

   private:
    friend class NamedRwLock;
    explicit WriteGuard(NamedRwLock* owner)
        : owner_(owner), lock_(owner->mu_), uncaught_(std::uncaught_exceptions()) {
      if (owner_->poisoned_) {
        lock_.unlock();
        throw LockPoisoned(owner_->name_);
      }
    }
    NamedRwLock* owner_;
    std::unique_lock<std::shared_mutex> lock_;
    int uncaught_;
  };

  explicit NamedRwLock(std::string name, T value = T{})
      : name_(std::move(name)), value_(std::move(value)) {}

  ReadGuard read() { return ReadGuard(this); }
  WriteGuard write() { return WriteGuard(this); }

  template <class F>
  decltype(auto) with_read(F&& f) {
    ReadGuard g = read();
    return std::forward<F>(f)(*g);
  }
  template <class F>
  decltype(auto) with_write(F&& f) {
    WriteGuard g = write();
    return std::forward<F>(f)(*g);
  }

  const std::string& name() const { return name_; }
  bool is_poisoned() const { return poisoned_; }

 private:
  std::string name_;
  std::shared_mutex mu_;
  // Written only under the exclusive lock; read under either.
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace tessellon
