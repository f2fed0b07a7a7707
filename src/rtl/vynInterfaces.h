// Reference-counted interfaces: the counting contract and the smart reference that
// holds one count for as long as it points at an object.
#pragma once

#include <cstdint>
#include <utility>

namespace vyn {

// What every interface offers: taking and giving back a reference. The object decides
// what happens when the last reference goes.
class IInterface {
public:
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;

protected:
  ~IInterface() = default;
};

// Holds one reference on the object it points at; copying takes another, destruction
// and reassignment give it back.
template <class T>
class TIntfPtr {
public:
  TIntfPtr() = default;
  TIntfPtr(std::nullptr_t) {}
  TIntfPtr(T* AObject) : FObject(AObject) {
    if (FObject) FObject->AddRef();
  }
  TIntfPtr(const TIntfPtr& AOther) : TIntfPtr(AOther.FObject) {}
  TIntfPtr(TIntfPtr&& AOther) noexcept : FObject(std::exchange(AOther.FObject, nullptr)) {}
  template <class U>
  TIntfPtr(const TIntfPtr<U>& AOther) : TIntfPtr(AOther.Get()) {}
  ~TIntfPtr() { Reset(); }

  TIntfPtr& operator=(TIntfPtr AOther) noexcept {
    std::swap(FObject, AOther.FObject);
    return *this;
  }

  void Reset() {
    if (T* object = std::exchange(FObject, nullptr)) object->Release();
  }
  T* Get() const { return FObject; }
  T* operator->() const { return FObject; }
  T& operator*() const { return *FObject; }
  explicit operator bool() const { return FObject != nullptr; }
  friend bool operator==(const TIntfPtr& A, const TIntfPtr& B) { return A.FObject == B.FObject; }

private:
  T* FObject = nullptr;
};

}  // namespace vyn
