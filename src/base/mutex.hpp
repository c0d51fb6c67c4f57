// A mutex whose rules the compiler checks. Clang's thread-safety analysis
// (-Wthread-safety) reads these attributes: data says which lock guards it
// (GUARDED_BY), a function says whether the caller must hold a lock (REQUIRES) or must
// not (EXCLUDES), and the lock's own functions say what they take and give back. Other
// compilers see plain code.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define VRD_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VRD_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VRD_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VRD_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VRD_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VRD_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) VRD_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VRD_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) VRD_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VRD_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VRD_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) VRD_THREAD_ANNOTATION(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS VRD_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace vrd {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool tryLock() TRY_ACQUIRE(true) { return mu_.try_lock(); }
  // Tells the analysis what a caller's contract already guarantees.
  void assertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  std::mutex mu_;
};

// Holds a Mutex for the life of the scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  // Takes over a lock the caller already holds (after a successful tryLock).
  struct Adopt {};
  MutexLock(Mutex& mu, Adopt) REQUIRES(mu) : mu_(mu) {}
  ~MutexLock() RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

// Waits on a Mutex the caller holds; the lock is given up while waiting and held again
// on return.
class CondVar {
 public:
  void wait(Mutex& mu) REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  // The same, giving up at deadline; false when it passed.
  bool waitUntil(Mutex& mu, std::chrono::steady_clock::time_point deadline) REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    bool woken = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return woken;
  }
  void notifyAll() { cv_.notify_all(); }
  void notifyOne() { cv_.notify_one(); }

 private:
  std::condition_variable cv_;
};

}  // namespace vrd
