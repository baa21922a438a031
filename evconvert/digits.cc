#include "evconvert/digits.h"

#include <charconv>

namespace ev {

char* write_number(char* out, std::uint64_t v) {
  return std::to_chars(out, out + 20, v).ptr;
}

char* CountingNumber::write(char* out, std::uint64_t v) {
  // The digits kept are read before any of them changes: a read just after a one-byte
  // change would wait for it.
  std::memcpy(out, digits_.data(), digits_.size());
  if (size_ > 0 && v == value_ + 1) {
    std::size_t i = size_;
    while (i > 0 && digits_[i - 1] == '9') --i;
    if (i > 0) {
      ++digits_[i - 1];
      ++out[i - 1];
      for (std::size_t j = i; j < size_; ++j) digits_[j] = out[j] = '0';
      value_ = v;
      return out + size_;
    }
  }
  // The first number, another than the next one, or one digit more (999 to 1000).
  char* const end = write_number(out, v);
  size_ = static_cast<std::size_t>(end - out);
  std::memcpy(digits_.data(), out, size_);
  value_ = v;
  return end;
}

}  // namespace ev
