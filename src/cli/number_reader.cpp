#include "number_reader.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <exception>
#include <new>

#include "pflik/error.hpp"
#include "pflik/filter.hpp"
#include "pflik/vocabulary.hpp"

namespace pflik_cli {
namespace {

bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The first 40 bytes of a token for a message: bytes outside printable
// ASCII (a NUL would end the message early) are shown as \xNN.
std::string printable(const std::string& token) {
    std::string out;
    for (const char ch : token.substr(0, 40)) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7f) {
            out += ch;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace

NumberReader::NumberReader(const std::string& path, const char* what)
    : what_(what), buffer_(1 << 16) {
    const bool standard_input = path.empty() || path == "-";
    name_ = standard_input ? "standard input" : "'" + path + "'";
    if (!standard_input) {
        opened_.reset(std::fopen(path.c_str(), "rb"));
        if (!opened_) {
            throw pflik::Error(pflik::id::kCliCannotRead,
                               "cannot open " + name_ + ": " + std::strerror(errno));
        }
    }
    in_ = standard_input ? stdin : opened_.get();
    // The bytes from here to the end, where the input can seek (a file).
    const long here = std::ftell(in_);
    if (here >= 0 && std::fseek(in_, 0, SEEK_END) == 0) {
        const long end = std::ftell(in_);
        if (std::fseek(in_, here, SEEK_SET) == 0 && end >= here) bytes_left_ = end - here;
    }
    std::clearerr(in_);
}

std::int64_t NumberReader::most_left() const {
    return bytes_left_ < 0 ? -1 : bytes_left_ / 2 + 1;
}

int NumberReader::get() {
    if (position_ == end_) {
        errno = 0;
        end_ = std::fread(buffer_.data(), 1, buffer_.size(), in_);
        position_ = 0;
        if (end_ == 0 && std::ferror(in_)) {
            const int error = errno != 0 ? errno : EIO;
            throw pflik::Error(pflik::id::kCliCannotRead,
                               "cannot read " + name_ + ": " + std::strerror(error));
        }
        if (end_ == 0) return -1;
    }
    return static_cast<unsigned char>(buffer_[position_++]);
}

void NumberReader::bad_token(const std::string& token) const {
    throw pflik::Error(pflik::id::kCliBadNumber,
                       std::string(what_) + " " + std::to_string(count_ + 1) + " ('" +
                           printable(token) + (token.size() > 40 ? "...": "") +
                           "') is not a number");
}

bool NumberReader::next(double& x) {
    int c = get();
    while (c >= 0 && is_space(c)) c = get();
    if (c < 0) return false;
    std::string token;
    for (; c >= 0 && !is_space(c); c = get()) {
        if (token.size() == kLongestToken) bad_token(token);
        token += static_cast<char>(c);
    }
    char* stop = nullptr;
    x = std::strtod(token.c_str(), &stop);
    if (stop != token.c_str() + token.size()) bad_token(token);
    ++count_;
    return true;
}

namespace {

// Reserves room for `room` more values in out, or fails pflik:outOfMemory
// naming the bytes, when they and held_bytes exceed the memory this
// process may use or cannot be had.
void reserve_room(const NumberReader& in, std::int64_t room, std::int64_t held_bytes,
                  std::vector<double>& out) {
    const std::int64_t values = static_cast<std::int64_t>(out.size()) + room;
    const bool beyond = values > (std::numeric_limits<std::int64_t>::max() - held_bytes) / 8;
    const std::int64_t bytes = beyond ? -1 : values * static_cast<std::int64_t>(sizeof(double));
    const std::uint64_t memory = pflik::usable_memory_bytes();
    try {
        if (beyond || (memory != 0 && static_cast<std::uint64_t>(bytes + held_bytes) > memory))
            throw std::bad_alloc();
        out.reserve(static_cast<std::size_t>(values));
    } catch (const std::exception&) {  // std::bad_alloc, std::length_error
        throw pflik::Error(pflik::id::kOutOfMemory,
                           "reading " + std::to_string(values) + " numbers of " + in.name() +
                               " needs " + pflik::bytes_text(bytes) + " beside the " +
                               pflik::bytes_text(held_bytes) + " held, more than " +
                               pflik::memory_text(memory));
    }
}

}  // namespace

void read_numbers(NumberReader& in, std::int64_t most, std::int64_t held_bytes,
                  std::vector<double>& out) {
    const std::int64_t bound = in.most_left();
    if (bound >= 0) reserve_room(in, bound < most ? bound : most, held_bytes, out);
    double x = 0.0;
    for (std::int64_t n = 0; n < most && in.next(x); ++n) {
        if (out.size() == out.capacity()) {
            const std::int64_t grow = static_cast<std::int64_t>(out.size()) + 1024;
            reserve_room(in, grow < most - n ? grow : most - n, held_bytes, out);
        }
        out.push_back(x);
    }
}

}  // namespace pflik_cli
