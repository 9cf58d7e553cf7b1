// The runner's inputs: whitespace-separated numbers read from a file a
// piece at a time, so that no more is read than the call needs and the
// text is never held whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace pflik_cli {

class NumberReader {
public:
    // Opens `path` (standard input for "" and "-"); a path that cannot be
    // opened fails pflik:cli:cannotRead with the system's reason. `what`
    // names an element in messages ("element", "uniform").
    NumberReader(const std::string& path, const char* what);

    // "standard input" or "'path'".
    const std::string& name() const { return name_; }

    // The next number into x, false at the end of the input. A token that
    // is not a number (strtod's syntax, NaN and Inf included) or longer
    // than kLongestToken bytes fails pflik:cli:badNumber, naming the
    // element by its position (counting from 1); a read that fails (a
    // directory, an unreadable device) fails pflik:cli:cannotRead.
    bool next(double& x);

    // Numbers read so far.
    std::int64_t count() const { return count_; }

    // The most numbers the rest of the input can hold when it is a file of
    // known size (one byte and a separator each), else -1.
    std::int64_t most_left() const;

    static constexpr std::size_t kLongestToken = 400;

private:
    struct Close {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    // The next byte, or -1 at the end of the input.
    int get();
    [[noreturn]] void bad_token(const std::string& token) const;

    std::string name_;
    const char* what_;
    std::unique_ptr<std::FILE, Close> opened_;
    std::FILE* in_ = nullptr;
    std::vector<char> buffer_;
    std::size_t position_ = 0, end_ = 0;
    std::int64_t count_ = 0;
    std::int64_t bytes_left_ = -1;  // at opening, for a file of known size
};

// Reads the numbers of `in` onto the end of out, at most `most` of them,
// and no further. Room for them is reserved once where the input's size
// bounds them (a file), else it grows as they come (a pipe); room beyond
// the memory this process may use, with held_bytes, is refused
// (pflik:outOfMemory, naming the bytes).
void read_numbers(NumberReader& in, std::int64_t most, std::int64_t held_bytes,
                  std::vector<double>& out);

}  // namespace pflik_cli
