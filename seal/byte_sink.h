#pragma once
// One stage of a streaming encode or decode: it takes bytes in pieces of any
// size and passes what it makes to the next stage, holding no more than a
// block of its own, so a file of any size passes in bounded memory.
#include <cstddef>
#include <cstdint>

namespace ridola {

class IByteSink {
 public:
  virtual ~IByteSink() = default;
  virtual void Put(const std::uint8_t* data, std::size_t size) = 0;
  // The input has ended: the stage writes what it holds and finishes the
  // next stage.
  virtual void Finish() = 0;
};

}  // namespace ridola
