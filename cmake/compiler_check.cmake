# Fails at configure time, with the compilers that work, when the C++ compiler lacks what the
# code uses: C++20 with std::source_location (GCC 11 and Clang 15 are the first to have it;
# Clang 14, Debian 12's default clang++, does not), std::span, <bit> and std::erase_if.
include(CheckCXXSourceCompiles)
set(EV_SUPPORTED_COMPILERS "GCC 11 or later, or Clang 15 or later")
set(CMAKE_REQUIRED_FLAGS "-std=c++20")
check_cxx_source_compiles([[
#include <bit>
#include <cstdint>
#include <source_location>
#include <span>
#include <vector>
struct Where {
  std::uint_least32_t line;
  static Where here(std::source_location at = std::source_location::current()) {
    return {at.line()};
  }
  bool operator==(const Where&) const = default;
};
int main() {
  std::vector<int> v{1, 2, 3};
  std::erase_if(v, [](int x) { return x == 2; });
  const std::span<const int> s(v);
  const bool little = std::endian::native == std::endian::little;
  return Where::here() == Where{0} ? 1 : std::countr_zero(8u) + static_cast<int>(s.size()) - 5 + little - 1;
}
]] EV_COMPILER_HAS_CXX20)
unset(CMAKE_REQUIRED_FLAGS)
if(NOT EV_COMPILER_HAS_CXX20)
  unset(EV_COMPILER_HAS_CXX20 CACHE)
  message(FATAL_ERROR
    "The C++ compiler ${CMAKE_CXX_COMPILER} (${CMAKE_CXX_COMPILER_ID} "
    "${CMAKE_CXX_COMPILER_VERSION}) cannot build this code, which needs C++20 with "
    "std::source_location. The compilers that can are ${EV_SUPPORTED_COMPILERS} (on Debian 12: "
    "g++, clang++-15, clang++-16); configure a new build directory with one of them, for "
    "example: CXX=g++ cmake -S . -B build -G Ninja")
endif()
