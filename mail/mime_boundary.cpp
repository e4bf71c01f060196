/*
 * Random boundary text comes from one seeded engine shared by all calls. TNetMIMEBoundary keeps a
 * stack of boundary and part-index pairs whose back entry is the innermost open boundary; when the
 * stack is empty, it reports an empty string and -1.
 */
#include "mail/mime_boundary.h"

#include <chrono>
#include <mutex>
#include <random>

namespace ridola {

std::string GenerateMIMEBoundary() {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  static std::mutex lock;
  // Seeded once from the clock on the first call. The engine is shared by every call, so the lock
  // serializes the draws.
  static std::mt19937 random(static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()));
  std::lock_guard<std::mutex> guard(lock);
  std::uniform_int_distribution<int> character(0, 61);
  std::string boundary(34, ' ');
  for (char& c : boundary) c = kAlphabet[character(random)];
  // p is in 1..33, so "=" lands at index p-1 and "_" at index p, both inside the 34 characters.
  // For example, p=33 writes indices 32 and 33, the last two.
  const int p = std::uniform_int_distribution<int>(1, 33)(random);  // 1-based
  boundary[p - 1] = '=';
  boundary[p] = '_';
  return boundary;
}

void TNetMIMEBoundary::Push(std::string boundary, int partIndex) {
  FEntries.push_back({std::move(boundary), partIndex});
}

// Popping an empty stack does nothing.
void TNetMIMEBoundary::Pop() {
  if (!FEntries.empty()) FEntries.pop_back();
}

std::string TNetMIMEBoundary::Boundary() const { return FEntries.empty() ? std::string() : FEntries.back().boundary; }

int TNetMIMEBoundary::ParentPart() const { return FEntries.empty() ? -1 : FEntries.back().partIndex; }

}  // namespace ridola
