// A change of an events file run in a child process that ends before a chosen system call, as
// a kill or a power cut there would end it, and what a reader and the next editor find after.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "store/system_calls.h"

namespace ev::test {

// The change, making its system calls through the table it is given.
using ChangeRun = std::function<void(SystemCalls&)>;

// A power cut instead of a kill: only what was synced of the files in `directory` is kept, in
// `image` (a directory the cut makes).
struct PowerCut {
  std::filesystem::path directory;
  std::filesystem::path image;
};

// Runs the change in a child that ends before its k-th system call (from 1). True when it
// ended there, false when the change finished first; a change that fails otherwise fails the
// test.
bool ends_at_call(int k, const ChangeRun& change, const PowerCut* cut = nullptr);
// How many system calls the change makes when nothing ends it (run in this process).
int calls_made(const ChangeRun& change);

// The whole records of `file` as a reader sees them: the file before a change that did not
// finish.
std::vector<std::uint8_t> reader_view(const std::filesystem::path& file);
// The file's bytes after the next editor's open (which puts back a change that did not
// finish).
std::vector<std::uint8_t> after_recovery(const std::filesystem::path& file);

}  // namespace ev::test
