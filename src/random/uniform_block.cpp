#include "random/uniform_block.hpp"

#include "pflik/random.hpp"
#include "random/mt_block.hpp"

namespace pflik::detail {

UniformBlock::UniformBlock(std::int32_t seed, Regenerate regenerate)
    : next_(kWords), regenerate_(regenerate) {
    static_assert(kWords == mt_block::kN, "one block is the generator's whole state");
    // seed(Sseq&) of [rand.eng.mers]: 2 * n 32-bit values from the seed
    // sequence std::seed_seq{seed, seed, seed}, two per word, low half
    // first; an all-zero state (in its significant bits) is replaced by
    // 2^63.
    static_assert(2 * kWords == 624, "the words that triple_seed_words writes");
    std::uint32_t a[2 * kWords];
    triple_seed_words(static_cast<std::uint32_t>(seed), a);
    bool zero = true;
    for (std::size_t i = 0; i < kWords; ++i) {
        state_[i] = static_cast<std::uint64_t>(a[2 * i]) |
                    (static_cast<std::uint64_t>(a[2 * i + 1]) << 32);
        // Only the top 33 bits of word 0 take part in the recurrence, so its low 31 bits are
        // ignored here. A state that is zero in this sense would produce zeros forever.
        if ((i == 0 ? state_[i] & mt_block::kUpper : state_[i]) != 0) zero = false;
    }
    if (zero) state_[0] = 0x8000000000000000ULL;
}

namespace {

// out[k * W * per + c * W + l] = from[k * W * per + l * per + c] for
// k < batches, c < per, l < W: each of `batches` runs of W particles, per
// values each, becomes rows of W values, one per particle. W is fixed for
// the common batch widths, so that the compiler unrolls the row.
template <std::size_t W>
void rows_of(const double* __restrict from, double* __restrict out, std::size_t per,
             std::size_t batches) {
    for (std::size_t k = 0; k < batches; ++k) {
        const double* const f = from + k * W * per;
        double* const o = out + k * W * per;
        for (std::size_t c = 0; c < per; ++c)
            for (std::size_t l = 0; l < W; ++l) o[c * W + l] = f[l * per + c];
    }
}

void rows_of(const double* from, double* out, std::size_t per, std::size_t w,
             std::size_t batches) {
    switch (w) {
        case 2: rows_of<2>(from, out, per, batches); return;
        case 4: rows_of<4>(from, out, per, batches); return;
        case 8: rows_of<8>(from, out, per, batches); return;
        default:
            for (std::size_t k = 0; k < batches; ++k)
                for (std::size_t c = 0; c < per; ++c)
                    for (std::size_t l = 0; l < w; ++l)
                        out[k * w * per + c * w + l] = from[k * w * per + l * per + c];
    }
}

}  // namespace

void stream_to_lanes(const double* stream, double* out, std::size_t count, std::size_t per,
                     std::size_t lanes) {
    const std::size_t whole = count / lanes;
    rows_of(stream, out, per, lanes, whole);
    if (count > whole * lanes)
        rows_of(stream + whole * lanes * per, out + whole * lanes * per, per,
                count - whole * lanes, 1);
}

void UniformBlock::regenerate() {
    regenerate_(state_, block_);
    next_ = 0;
}

void UniformBlock::fill(double* out, std::size_t n) {
    while (n > 0) {
        // Renewal waits until a value is needed, so a request ending exactly at the block's end
        // leaves it to the next call.
        if (next_ == kWords) regenerate();
        std::size_t take = kWords - next_;
        if (take > n) take = n;
        for (std::size_t i = 0; i < take; ++i) out[i] = block_[next_ + i];
        out += take;
        next_ += take;
        n -= take;
    }
}

void UniformBlock::fill_lanes(double* out, std::size_t count, std::size_t per,
                              std::size_t lanes) {
    if (per == 0) return;
    for (std::size_t b = 0; b < count;) {
        const std::size_t w = count - b < lanes ? count - b : lanes;
        double* const batch = out + b * per;
        if (next_ == kWords) regenerate();
        // The batches of this width that the current block holds whole, row
        // by row.
        std::size_t run = (kWords - next_) / (w * per);
        if (run > (count - b) / w) run = (count - b) / w;
        if (run > 0) {
            rows_of(block_ + next_, batch, per, w, run);
            next_ += run * w * per;
            b += run * w;
            continue;
        }
        for (std::size_t l = 0; l < w; ++l) {
            double* const to = batch + l;
            std::size_t c = 0;
            while (c < per) {
                if (next_ == kWords) regenerate();
                std::size_t take = kWords - next_;
                if (take > per - c) take = per - c;
                for (std::size_t i = 0; i < take; ++i) to[(c + i) * w] = block_[next_ + i];
                next_ += take;
                c += take;
            }
        }
        b += w;
    }
}

}  // namespace pflik::detail
