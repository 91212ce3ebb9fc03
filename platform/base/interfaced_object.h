#pragma once
// Reference-counted interfaces. An object decides at creation whether its references are counted:
// with counting on, the first TInterfacePtr taken makes the count 1 and releasing the last one
// deletes the object; with counting off, _AddRef/_Release answer -1 and the owner deletes it.

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

class IInterface {
 public:
  virtual ~IInterface() = default;
  virtual int32_t _AddRef() = 0;
  virtual int32_t _Release() = 0;
};

// The root class of the system's interface implementations. Interfaces derive virtually from
// IInterface, so one THDBInterfacedObject serves every interface a class implements.
class THDBInterfacedObject : public virtual IInterface {
 public:
  explicit THDBInterfacedObject(bool AUseRefCount) : FUseRefCount(AUseRefCount) {}
  THDBInterfacedObject(const THDBInterfacedObject&) = delete;
  THDBInterfacedObject& operator=(const THDBInterfacedObject&) = delete;

  int32_t _AddRef() override;
  int32_t _Release() override;

  bool UseRefCount() const { return FUseRefCount; }
  int32_t RefCount() const { return FRefCount.load(); }

 private:
  std::atomic<int32_t> FRefCount{0};
  const bool FUseRefCount;
};

// The interface `I` of `object`, or null when it does not implement it.
template <typename I>
I* Supports(IInterface* object) {
  return dynamic_cast<I*>(object);
}

// An interface reference: takes a reference on construction and copy, releases it on destruction.
template <typename T>
class TInterfacePtr {
 public:
  TInterfacePtr() = default;
  TInterfacePtr(T* object) : object_(object) {
    if (object_) object_->_AddRef();
  }
  TInterfacePtr(const TInterfacePtr& other) : TInterfacePtr(other.object_) {}
  TInterfacePtr(TInterfacePtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  template <typename U>
    requires std::is_convertible_v<U*, T*>
  TInterfacePtr(const TInterfacePtr<U>& other) : TInterfacePtr(other.get()) {}
  ~TInterfacePtr() { reset(); }

  TInterfacePtr& operator=(TInterfacePtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }

  void reset() {
    if (T* object = std::exchange(object_, nullptr)) object->_Release();
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};
