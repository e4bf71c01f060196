#include "seal/zstd_stream.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <thread>
#include <vector>

#include "seal/seal_error.h"

namespace ridola {
namespace {

// Each worker takes jobs of this size: enough to keep the cores busy, while
// the jobs in flight stay within a few tens of MiB at every level.
constexpr int kJobSize = 4 << 20;
// 128 MiB, the largest window `zstd -d` opens without being told.
constexpr int kMaxWindowLog = 27;

struct CCtxFree {
  void operator()(ZSTD_CCtx* ctx) const { ZSTD_freeCCtx(ctx); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};

}  // namespace

struct TZstdCompressor::State {
  std::unique_ptr<ZSTD_CCtx, CCtxFree> ctx;
  IByteSink* next = nullptr;
  std::vector<std::uint8_t> out;

  // Runs the compressor over the input until it is taken (and, when ending,
  // until the frame is closed), passing on what it makes.
  void Run(const std::uint8_t* data, std::size_t size, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{data, size, 0};
    for (;;) {
      ZSTD_outBuffer buffer{out.data(), out.size(), 0};
      const std::size_t left = ZSTD_compressStream2(ctx.get(), &buffer, &in, mode);
      if (ZSTD_isError(left)) throw ESealError(std::string("Comprimeren mislukt: ") + ZSTD_getErrorName(left));
      if (buffer.pos > 0) next->Put(out.data(), buffer.pos);
      const bool done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
      if (done) return;
    }
  }
};

TZstdCompressor::TZstdCompressor(int level, int threads, IByteSink& next) : state_(new State) {
  state_->ctx.reset(ZSTD_createCCtx());
  state_->next = &next;
  state_->out.resize(ZSTD_CStreamOutSize());
  if (!state_->ctx) throw ESealError("Comprimeren mislukt: geen geheugen");
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  ZSTD_CCtx* ctx = state_->ctx.get();
  const std::size_t failed = ZSTD_isError(ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, level)) ||
                             ZSTD_isError(ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, 1));
  if (failed) throw ESealError("Comprimeren mislukt: niveau " + std::to_string(level));
  // A library built without threads compresses on the calling thread.
  if (!ZSTD_isError(ZSTD_CCtx_setParameter(ctx, ZSTD_c_nbWorkers, threads)))
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_jobSize, kJobSize);
}

TZstdCompressor::~TZstdCompressor() = default;

void TZstdCompressor::Put(const std::uint8_t* data, std::size_t size) {
  if (size > 0) state_->Run(data, size, ZSTD_e_continue);
}

void TZstdCompressor::Finish() {
  state_->Run(nullptr, 0, ZSTD_e_end);
  state_->next->Finish();
}

struct TZstdDecompressor::State {
  std::unique_ptr<ZSTD_DCtx, DCtxFree> ctx;
  std::string name;
  IByteSink* next = nullptr;
  std::vector<std::uint8_t> out;
  bool any = false;
  std::size_t hint = 0;  // 0 when the last frame is whole

  [[noreturn]] void Fail(const std::string& what) { throw ESealError(what + ": " + name); }
};

TZstdDecompressor::TZstdDecompressor(const std::string& name, IByteSink& next) : state_(new State) {
  state_->ctx.reset(ZSTD_createDCtx());
  state_->name = name;
  state_->next = &next;
  state_->out.resize(ZSTD_DStreamOutSize());
  if (!state_->ctx) throw ESealError("Decomprimeren mislukt: geen geheugen");
  ZSTD_DCtx_setParameter(state_->ctx.get(), ZSTD_d_windowLogMax, kMaxWindowLog);
}

TZstdDecompressor::~TZstdDecompressor() = default;

void TZstdDecompressor::Put(const std::uint8_t* data, std::size_t size) {
  State& s = *state_;
  if (size == 0) return;
  s.any = true;
  ZSTD_inBuffer in{data, size, 0};
  ZSTD_outBuffer buffer{};
  // Until the input is taken and nothing is left inside for a full buffer.
  do {
    buffer = {s.out.data(), s.out.size(), 0};
    const std::size_t taken = in.pos;
    const std::size_t hint = ZSTD_decompressStream(s.ctx.get(), &buffer, &in);
    if (ZSTD_isError(hint)) {
      switch (ZSTD_getErrorCode(hint)) {
        case ZSTD_error_prefix_unknown: s.Fail("Geen gecomprimeerde back-up (zstd)");
        case ZSTD_error_frameParameter_windowTooLarge: s.Fail("Gecomprimeerde back-up vraagt te veel geheugen");
        default: s.Fail("Gecomprimeerde back-up is beschadigd");
      }
    }
    // A call that found nothing to do says what the next frame would need,
    // not whether this one is whole.
    if (in.pos > taken || buffer.pos > 0) s.hint = hint;
    if (buffer.pos > 0) s.next->Put(s.out.data(), buffer.pos);
  } while (in.pos < in.size || buffer.pos == buffer.size);
}

void TZstdDecompressor::Finish() {
  State& s = *state_;
  if (!s.any || s.hint != 0) s.Fail("Gecomprimeerde back-up is onvolledig");
  s.next->Finish();
}

}  // namespace ridola
