#pragma once
// Overwriting dictated texts and audio samples with zeros before release, in a
// way the optimiser may not drop.
#include <string>
#include <vector>

namespace zentar::base {

void zero_bytes(void* data, std::size_t size);

inline void zero(std::string& s) {
  zero_bytes(s.data(), s.size());
  s.clear();
}

template <class T>
void zero(std::vector<T>& v) {
  zero_bytes(v.data(), v.size() * sizeof(T));
  v.clear();
}

// A string that is zeroed when it goes away. Contract: a plain value, not
// shared between threads without a lock; str() hands out a reference owned by
// the SecretString (a copy taken from it is the caller's to wipe).
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string s) : value_(std::move(s)) {}
  SecretString(const SecretString&) = default;
  SecretString(SecretString&&) noexcept = default;
  // An assignment wipes the value it replaces (a plain string would free it
  // as it is); a moved value changes hands without a copy.
  SecretString& operator=(const SecretString& other) {
    if (this != &other) {
      zero(value_);
      value_ = other.value_;
    }
    return *this;
  }
  SecretString& operator=(SecretString&& other) noexcept {
    if (this != &other) {
      zero(value_);
      value_.swap(other.value_);
    }
    return *this;
  }
  ~SecretString() { zero(value_); }
  const std::string& str() const { return value_; }
  std::string& str() { return value_; }

 private:
  std::string value_;
};

}  // namespace zentar::base
