// Reference counting of the kit's objects: the interface, the counted implementation and the
// handle that owns one reference.
//
// Thread affinity: AddRef and Release may be called from any thread (atomic count); a handle
// itself is not shared between threads without a lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>
#include <utility>

#include "platform/kit/testing_hooks.h"

namespace talk_base {

// An object whose life ends with its last reference.
class RefCountInterface {
 public:
  // Both return the new count.
  virtual int AddRef() = 0;
  virtual int Release() = 0;

 protected:
  virtual ~RefCountInterface() = default;
};

// Supplies the count for T (a class derived from RefCountInterface). The count starts at 0; the
// object deletes itself when Release brings it back to 0.
template <class T>
class RefCountedObject : public T {
 public:
  template <class... Args>
  explicit RefCountedObject(Args&&... args) : T(std::forward<Args>(args)...) {}

  // `new (std::nothrow)` yields null when no memory is left (or when a test sets
  // Failure::kObjectAllocation); plain `new` throws as usual.
  static void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept {
    if (kit::testing::ShouldFail(kit::testing::Failure::kObjectAllocation)) {
      return nullptr;
    }
    return ::operator new(size, tag);
  }
  static void* operator new(std::size_t size) { return ::operator new(size); }
  static void operator delete(void* p) noexcept { ::operator delete(p); }
  static void operator delete(void* p, const std::nothrow_t& tag) noexcept {
    ::operator delete(p, tag);
  }

  int AddRef() override { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }

  int Release() override {
    const int count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
      delete this;
    }
    return count;
  }

 protected:
  ~RefCountedObject() override = default;

 private:
  std::atomic<int> m_refCount{0};
};

// The handle: owns one reference to its object, or is empty (null).
template <class T>
class scoped_refptr {
 public:
  scoped_refptr() = default;
  scoped_refptr(T* p) : m_ptr(p) {  // NOLINT: implicit, as raw pointers are stored freely
    if (m_ptr != nullptr) {
      m_ptr->AddRef();
    }
  }
  scoped_refptr(const scoped_refptr& other) : scoped_refptr(other.m_ptr) {}
  template <class U>
  scoped_refptr(const scoped_refptr<U>& other) : scoped_refptr(other.get()) {}
  scoped_refptr(scoped_refptr&& other) noexcept : m_ptr(other.release()) {}
  ~scoped_refptr() {
    if (m_ptr != nullptr) {
      m_ptr->Release();
    }
  }

  T* get() const { return m_ptr; }
  operator T*() const { return m_ptr; }  // NOLINT: tested and passed on like a raw pointer
  T* operator->() const { return m_ptr; }

  // Gives up the object without releasing it: the caller takes over the reference.
  T* release() {
    T* p = m_ptr;
    m_ptr = nullptr;
    return p;
  }

  // Adds a reference to the new object first, then releases the old one, so storing the object
  // already held never destroys it.
  scoped_refptr& operator=(T* p) {
    if (p != nullptr) {
      p->AddRef();
    }
    T* old = m_ptr;
    m_ptr = p;
    if (old != nullptr) {
      old->Release();
    }
    return *this;
  }
  scoped_refptr& operator=(const scoped_refptr& other) { return *this = other.m_ptr; }
  template <class U>
  scoped_refptr& operator=(const scoped_refptr<U>& other) {
    return *this = other.get();
  }
  scoped_refptr& operator=(scoped_refptr&& other) noexcept {
    scoped_refptr(std::move(other)).swap(*this);
    return *this;
  }

  void swap(scoped_refptr& other) noexcept { std::swap(m_ptr, other.m_ptr); }

 private:
  T* m_ptr = nullptr;
};

}  // namespace talk_base
