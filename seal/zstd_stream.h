#pragma once
// zstd compression in standard frames (with their content checksum, so that
// `zstd -d` checks them too), on the machine's cores, and its decompression.
#include <memory>
#include <string>

#include "seal/byte_sink.h"

namespace ridola {

class TZstdCompressor : public IByteSink {
 public:
  // `threads` 0: one worker per core.
  TZstdCompressor(int level, int threads, IByteSink& next);
  ~TZstdCompressor() override;
  void Put(const std::uint8_t* data, std::size_t size) override;
  void Finish() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Decompresses one or more frames; `name` is the file the error texts name.
// Frames whose window needs more than 128 MiB are refused, as `zstd -d`
// refuses them without --memory.
class TZstdDecompressor : public IByteSink {
 public:
  TZstdDecompressor(const std::string& name, IByteSink& next);
  ~TZstdDecompressor() override;
  void Put(const std::uint8_t* data, std::size_t size) override;
  void Finish() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ridola
