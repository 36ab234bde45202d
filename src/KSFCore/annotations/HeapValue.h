#pragma once
// A value that most records leave at its default, kept on the heap only
// when it is set: the distortion parameters of a BeginRedaction are 1.5 KB,
// and carried inline by every bookmark record and row they made up most of
// what sorting, copying and building thousands of them moved.
//
// Reads as the value (the default while none is set: `const T&`, ->);
// Edit() and the non-const -> make the value to change; assigning a T
// stores it. Copies copy the value, moves move the pointer; equal when the
// values are equal (an empty one is its default).
//
// A plain value; one thread at a time.

#include <memory>
#include <utility>

template <typename T>
class HeapValue {
 public:
  HeapValue() = default;
  HeapValue(const T& value) : value_(std::make_unique<T>(value)) {}  // NOLINT: a value reads as T
  HeapValue(const HeapValue& other)
      : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  HeapValue(HeapValue&&) noexcept = default;
  HeapValue& operator=(const HeapValue& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  HeapValue& operator=(HeapValue&&) noexcept = default;
  HeapValue& operator=(const T& value) {
    value_ = std::make_unique<T>(value);
    return *this;
  }

  const T& Get() const { return value_ ? *value_ : Default(); }
  operator const T&() const { return Get(); }  // NOLINT: reads as the value
  const T* operator->() const { return &Get(); }

  T& Edit() {
    if (!value_) value_ = std::make_unique<T>();
    return *value_;
  }
  T* operator->() { return &Edit(); }

  friend bool operator==(const HeapValue& a, const HeapValue& b) { return a.Get() == b.Get(); }

 private:
  static const T& Default() {
    static const T kDefault{};
    return kDefault;
  }

  std::unique_ptr<T> value_;
};
