#include "console/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace ev::test {
namespace {

const ProgramInfo kInfo{"evedit", "Usage: evedit\n"};

std::string contents(std::FILE* f) {
  std::rewind(f);
  std::string s;
  for (int c; (c = std::fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
  return s;
}

TEST(InfoRequest, TheFirstHelpOrVersionAmongTheArgumentsDecides) {
  struct Case {
    std::vector<const char*> args;
    std::optional<InfoRequest> request;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"--help"}, InfoRequest::kHelp},
      {{"--version"}, InfoRequest::kVersion},
      {{"events.dat", "--help"}, InfoRequest::kHelp},
      {{"--version", "--help"}, InfoRequest::kVersion},
      // Only the exact long names: anything else is an ignored argument.
      {{"-h"}, std::nullopt},
      {{"--he"}, std::nullopt},
      {{"--help=all"}, std::nullopt},
      {{"-V", "--HELP", "help"}, std::nullopt},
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
    std::optional<int> code;
    std::string output;  // a regular expression
  };
  const std::vector<Case> cases = {
      {{"evedit", "--help"}, 0, "Usage: evedit\n"},
      {{"evedit", "x", "--version"}, 0, "evedit \\(Orvanhall events\\) [0-9]+\\.[0-9]+\\.[0-9]+\n"},
      {{"evedit", "x"}, std::nullopt, ""},
      {{"evedit"}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    EXPECT_EQ(answer_info_request(static_cast<int>(c.argv.size()), c.argv.data(), kInfo, out, err),
              c.code);
    const std::string written = contents(out);
    EXPECT_TRUE(std::regex_match(written, std::regex(c.output))) << written;
    EXPECT_EQ(contents(err), "");
    std::fclose(out);
    std::fclose(err);
  }
}

TEST(InfoRequest, AnOutputThatTakesNothingIsADiskWriteError) {
  std::FILE* out = std::fopen("/dev/null", "r");  // opened for reading: every write fails
  std::FILE* err = std::tmpfile();
  ASSERT_TRUE(out && err);
  const char* argv[] = {"evedit", "--help"};
  EXPECT_EQ(answer_info_request(2, argv, kInfo, out, err), 101);
  EXPECT_EQ(contents(err), "evedit: cannot write to standard output: Bad file descriptor\n");
  std::fclose(out);
  std::fclose(err);
}

}  // namespace
}  // namespace ev::test
