/*
 * Checks how a command line is searched for an information request and how that request is
 * answered. The first test passes bare arguments to find_info_request and compares the request it
 * returns. The other two call answer_info_request with a full argv, program name included, and
 * give it streams of their own, so that the exit code and the text on each stream can be compared.
 * Both tables run case by case under a SCOPED_TRACE that names the failing one.
 */
#include "console/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace ev::test {
namespace {

const ProgramInfo kInfo{"evedit", "Usage: evedit\nEdits events.\n"};

// Rewinds first, because the code under test leaves the position at the end of what it wrote. The
// stream must be open for reading too, as tmpfile() gives it.
std::string contents(std::FILE* f) {
  std::rewind(f);
  std::string s;
  // c is an int so that a byte 0xff is not taken for EOF.
  for (int c; (c = std::fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
  return s;
}

TEST(InfoRequest, TheFirstOptionAmongTheArgumentsDecides) {
  using Kind = InfoRequest::Kind;
  struct Case {
    std::vector<const char*> args;
    std::optional<InfoRequest> request;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"--help"}, InfoRequest{Kind::kHelp, {}}},
      {{"-h"}, InfoRequest{Kind::kHelp, {}}},
      {{"--version"}, InfoRequest{Kind::kVersion, {}}},
      {{"-V"}, InfoRequest{Kind::kVersion, {}}},
      {{"events.dat", "--help"}, InfoRequest{Kind::kHelp, {}}},
      {{"--version", "--help"}, InfoRequest{Kind::kVersion, {}}},
      {{"-x", "--help"}, InfoRequest{Kind::kUnknownOption, "-x"}},
      {{"--help", "-x"}, InfoRequest{Kind::kHelp, {}}},
      // Only the exact names; letters are not bundled, names not abbreviated.
      {{"--hlep"}, InfoRequest{Kind::kUnknownOption, "--hlep"}},
      {{"--he"}, InfoRequest{Kind::kUnknownOption, "--he"}},
      {{"--help=all"}, InfoRequest{Kind::kUnknownOption, "--help=all"}},
      {{"-hV"}, InfoRequest{Kind::kUnknownOption, "-hV"}},
      {{"-v"}, InfoRequest{Kind::kUnknownOption, "-v"}},
      // Not options: words, "-" and whatever follows "--".
      {{"help", "HELP", "-"}, std::nullopt},
      {{"--", "-x", "--help"}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const char* a : c.args) shown += std::string(a) + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(find_info_request(c.args), c.request);
  }
}

TEST(InfoRequest, WritesTheAnswerOrNothing) {
  struct Case {
    std::vector<const char*> argv;
    // No value means that nothing was asked for and both streams stay empty.
    std::optional<int> code;
    std::string output;  // regular expressions
    std::string error;
  };
  // The version number and the year are matched by shape, so a new release does not break the
  // test.
  const std::string version =
      "evedit \\(Orvanhall events\\) [0-9]+\\.[0-9]+\\.[0-9]+\n"
      "Copyright \\(C\\) [0-9]{4} Orvanhall Software\n"
      "License: MIT \\(Expat\\) <https://spdx.org/licenses/MIT.html>\n"
      "This is free software: you are free to change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n";
  // The help text serves as its own pattern: its only special characters are full stops, which
  // also match themselves. In the escape case the control byte 0x1b must come out as a question
  // mark, while the printable "[2J" is kept.
  const std::vector<Case> cases = {
      {{"evedit", "--help"}, 0, kInfo.help.data(), ""},
      {{"evedit", "x", "-V"}, 0, version, ""},
      {{"evedit", "-q"}, 64, "", "evedit: unknown option '-q'\nUsage: evedit\n"},
      {{"evedit", "--\x1b[2J"}, 64, "", "evedit: unknown option '--\\?\\[2J'\nUsage: evedit\n"},
      {{"evedit", "x"}, std::nullopt, "", ""},
      {{"evedit"}, std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    EXPECT_EQ(answer_info_request(static_cast<int>(c.argv.size()), c.argv.data(), kInfo, out, err),
              c.code);
    const std::string written = contents(out);
    // regex_match must cover the whole text, so an empty pattern accepts only empty output.
    EXPECT_TRUE(std::regex_match(written, std::regex(c.output))) << written;
    const std::string said = contents(err);
    EXPECT_TRUE(std::regex_match(said, std::regex(c.error))) << said;
    std::fclose(out);
    std::fclose(err);
  }
}

TEST(InfoRequest, AnOutputThatTakesNothingIsADiskWriteError) {
  std::FILE* out = std::fopen("/dev/null", "r");  // opened for reading: every write fails
  std::FILE* err = std::tmpfile();
  ASSERT_TRUE(out && err);
  const char* argv[] = {"evedit", "--help"};
  // The same request gives 0 when the output can be written.
  EXPECT_EQ(answer_info_request(2, argv, kInfo, out, err), 101);
  EXPECT_EQ(contents(err), "evedit: cannot write to standard output: Bad file descriptor\n");
  std::fclose(out);
  std::fclose(err);
}

}  // namespace
}  // namespace ev::test
