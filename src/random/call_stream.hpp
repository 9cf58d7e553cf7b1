// The uniforms of one plain filter call, one at a time: the stream seeded
// from the call's seed, or the values the caller supplied, in stream order.
#pragma once

#include <cstdint>
#include <optional>

#include "pflik/random.hpp"

namespace pflik::detail {

class CallStream {
public:
    // The seeded stream when supplied is null; otherwise supplied[0], [1],
    // ..., which must hold every value the call draws.
    CallStream(std::int32_t seed, const double* supplied) : supplied_(supplied) {
        if (supplied_ == nullptr) source_.emplace(seed);
    }

    double draw() { return supplied_ != nullptr ? *supplied_++ : source_->draw_uniform(); }

    // v(1..n) as draw_normals fills it: all n uniforms first, then each
    // converted by normal_quantile.
    void draw_normals(std::int32_t n, double* v) {
        for (std::int32_t i = 0; i < n; ++i) v[i] = draw();
        for (std::int32_t i = 0; i < n; ++i) v[i] = normal_quantile(v[i]);
    }

private:
    std::optional<UniformSource> source_;
    const double* supplied_;
};

}  // namespace pflik::detail
