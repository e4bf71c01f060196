/*
 * Implements the input buffer over a byte vector with a head index and a live size. Appends make
 * room at the tail by compacting or growing the vector. Removals only advance the head and report
 * each consumed count through OnBytesRemoved.
 */
#include "net/net_buffer.h"

#include <algorithm>
#include <cstring>

namespace ridola {

uint8_t* TNetBuffer::PrepareAppend(std::size_t count) {
  const std::size_t needed = head_ + size_ + count;
  if (needed > data_.size()) {
    // If the live bytes plus the new ones fit the current capacity, sliding them to the front
    // avoids a reallocation. Example: capacity 100, head 40, size 50, count 20 gives needed 110,
    // but 70 fits, so it compacts.
    if (head_ > 0 && size_ + count <= data_.size()) {
      Compact();
    } else {
      // Grows by at least half the capacity, so repeated small appends reallocate rarely.
      data_.resize(std::max(needed, data_.size() + data_.size() / 2));
    }
  }
  return data_.data() + head_ + size_;
}

void TNetBuffer::Append(const void* bytes, std::size_t count) {
  if (count == 0) return;
  std::memcpy(PrepareAppend(count), bytes, count);
  size_ += count;
}

std::ptrdiff_t TNetBuffer::IndexOf(std::string_view needle, std::size_t start) const {
  if (needle.empty() || start >= size_) return -1;
  const std::size_t pos = View().find(needle, start);
  return pos == std::string_view::npos ? -1 : static_cast<std::ptrdiff_t>(pos);
}

std::string TNetBuffer::Extract(std::size_t count) {
  count = std::min(count, size_);
  std::string out(View().substr(0, count));
  Remove(count);
  return out;
}

void TNetBuffer::Remove(std::size_t count) {
  count = std::min(count, size_);
  if (count == 0) return;
  head_ += count;
  size_ -= count;
  // An emptied buffer resets the head at no cost; otherwise compacting waits until more than
  // kGrowthFactor bytes lie before the head.
  if (size_ == 0)
    head_ = 0;
  else if (head_ > kGrowthFactor)
    Compact();
  if (OnBytesRemoved) OnBytesRemoved(static_cast<int64_t>(count));
}

void TNetBuffer::Clear() {
  // Unlike Remove, this does not raise OnBytesRemoved.
  head_ = 0;
  size_ = 0;
}

void TNetBuffer::Compact() {
  if (head_ == 0) return;
  std::memmove(data_.data(), data_.data() + head_, size_);
  head_ = 0;
}

}  // namespace ridola
