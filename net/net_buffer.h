#pragma once
// Received bytes not yet consumed. Consumption advances a head index; the live
// bytes move to the front only once more than kGrowthFactor bytes lie before
// the head, so reading line by line does not copy the buffer every time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ridola {

class TNetBuffer {
 public:
  static constexpr std::size_t kGrowthFactor = 2048;

  // Called with the count of every consumption.
  std::function<void(int64_t)> OnBytesRemoved;

  std::size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  std::string_view View() const { return {reinterpret_cast<const char*>(data_.data()) + head_, size_}; }
  std::size_t HeadIndex() const { return head_; }

  void Append(const void* bytes, std::size_t count);
  // Room for `count` bytes at the tail, filled by the caller, then Commit().
  uint8_t* PrepareAppend(std::size_t count);
  void Commit(std::size_t count) { size_ += count; }

  // Position of `needle` at or after `start`, or -1.
  std::ptrdiff_t IndexOf(std::string_view needle, std::size_t start = 0) const;
  // Removes and returns the first `count` bytes.
  std::string Extract(std::size_t count);
  // Removes the first `count` bytes without returning them.
  void Remove(std::size_t count);
  void Clear();

 private:
  void Compact();
  std::vector<uint8_t> data_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace ridola
