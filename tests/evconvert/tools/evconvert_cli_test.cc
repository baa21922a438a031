// evconvert's command line, exit codes and notes, on the real program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "store/event_file.h"
#include "store/journal.h"
#include "tests/e2e/process.h"
#include "tests/evconvert/tools/evconvert_run.h"
#include "tests/support/harness.h"

namespace ev {
namespace {

using test::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(EvconvertCli, HelpAndVersion) {
  TempDir dir;
  const test::ConvertRun help = test::run_evconvert(dir, "--help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_THAT(help.out, StartsWith("Usage: evconvert export FORMAT [FILE]\n"));
  EXPECT_EQ(test::run_evconvert(dir, "-h").out, help.out);
  const test::ConvertRun version = test::run_evconvert(dir, "-V");
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_THAT(version.out, ::testing::MatchesRegex("evconvert \\(Orvanhall events\\) "
                                                   "[0-9]+\\.[0-9]+\\.[0-9]+\nCopyright .*"));
  EXPECT_EQ(test::run_evconvert(dir, "--version").out, version.out);
  // Each write to /dev/full fails with ENOSPC: help that could not be printed must not end with 0.
  EXPECT_EQ(test::run_evconvert(dir, "--help", ">/dev/full").exit_code, 74);
}

TEST(EvconvertCli, WrongArgumentsEndWith64) {
  TempDir dir;
  // The arguments pass through a shell: `''` arrives as an empty SOURCE, and the quotes around
  // {name} are gone before the program sees it.
  for (const char* args :
       {"", "export", "export xml", "import xml a.ics", "import ics", "export ics a b", "--bogus",
        "frobnicate", "import csv ''", "import --year 20x5 ics a.ics", "import --year ics a.ics",
        "import --year 2025 --every-dated ics a.ics", "export --every-dated ics",
        "import --text '{name}' ics a.ics", "import ics a.ics --text"}) {
    const test::ConvertRun r = test::run_evconvert(dir, args);
    EXPECT_EQ(r.exit_code, 64) << args;
    // The leading newline in the expected text makes the hint a line of its own, after the message
    // that says what was wrong.
    EXPECT_THAT(r.err, HasSubstr("\nTry 'evconvert ")) << args;
  }
}

TEST(EvconvertCli, EachCommandHasItsHelp) {
  TempDir dir;
  const std::string all = test::run_evconvert(dir, "--help").out;
  for (const std::string command : {"export", "import", "sync"}) {
    SCOPED_TRACE(command);
    const test::ConvertRun asked = test::run_evconvert(dir, command + " --help");
    EXPECT_EQ(asked.exit_code, 0);
    EXPECT_THAT(asked.out, StartsWith("Usage: evconvert " + command + " "));
    // The search starts at offset 1 to pass over the usage line at offset 0, which was checked
    // just above; a hit after it would mean that another command's usage was printed too.
    EXPECT_EQ(asked.out.find("Usage: evconvert", 1), std::string::npos) << asked.out;
    EXPECT_THAT(asked.out, HasSubstr("\nExit status: "));
    EXPECT_LT(asked.out.size(), all.size());
    // The same help through "help COMMAND", and with the option before the command.
    EXPECT_EQ(test::run_evconvert(dir, "help " + command).out, asked.out);
    EXPECT_EQ(test::run_evconvert(dir, "-h " + command).out, asked.out);
  }
  EXPECT_EQ(test::run_evconvert(dir, "help").out, all);
  const test::ConvertRun unknown = test::run_evconvert(dir, "help frobnicate");
  EXPECT_EQ(unknown.exit_code, 64);
  // The word is no known command, so the hint leads to the general help and not to that of a
  // command.
  EXPECT_EQ(unknown.err,
            "evconvert: no command frobnicate: export, import or sync\nTry 'evconvert --help'.\n");
}

TEST(EvconvertCli, AnOptionOfAnotherCommandSaysWhichTakesIt) {
  TempDir dir;
  // Each err is the start of the expected message, without the program's name. An option that
  // belongs to another command leads to the help of the command that takes it; an unknown option
  // leads to the help of the command given, or to the general help when there is none.
  const struct {
    const char* args;
    const char* err;
  } cases[] = {
      {"export --dry-run ics", "option '--dry-run' is for sync, not export\nTry 'evconvert sync"},
      {"import --prefer local ics a.ics",
       "option '--prefer' is for sync, not import\nTry 'evconvert sync"},
      {"export --year=2027 ics",
       "option '--year' is for import, not export\nTry 'evconvert import"},
      {"sync --every-dated https://h/c/",
       "option '--every-dated' is for import, not sync\nTry 'evconvert import"},
      {"import --bogus ics a.ics", "unknown option '--bogus'\nTry 'evconvert import --help'."},
      {"--bogus", "unknown option '--bogus'\nTry 'evconvert --help'."},
      {"sync -x https://h/c/", "unknown option '-x'\nTry 'evconvert sync --help'."},
  };
  for (const auto& c : cases) {
    const test::ConvertRun r = test::run_evconvert(dir, c.args);
    EXPECT_EQ(r.exit_code, 64) << c.args;
    // Only the start is compared, which lets the rows above break off in the middle of the hint.
    EXPECT_THAT(r.err, StartsWith(std::string("evconvert: ") + c.err)) << c.args;
  }
}

TEST(EvconvertCli, FaultsOfTheEventsFileEndWithTheCodesOfEvedit) {
  TempDir dir;
  // The directory is still empty, so events.dat is missing; the exit code 2 is the number in the
  // message, Runtime error 002.
  const test::ConvertRun missing = test::run_evconvert(dir, "export csv");
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_THAT(missing.err, StartsWith("evconvert: events.dat: cannot open it: No such file or "
                                      "directory (Runtime error 002 at 0314:"));

  // 100 bytes are two records of 45 and 10 bytes over, so the length alone shows the damage.
  // Nothing may reach standard output, not even the two whole records.
  dir.write_bytes(std::vector<std::uint8_t>(100, 0x20));
  const test::ConvertRun damaged = test::run_evconvert(dir, "export ics");
  EXPECT_EQ(damaged.exit_code, 100);
  EXPECT_EQ(damaged.out, "");
  EXPECT_THAT(damaged.err,
              HasSubstr("damaged: its length is not a whole number of 45-byte records"));
  test::write_file(dir, "new.csv", "day,month,text\n1,1,x\n");
  // The source is a sound CSV, so the 100 comes from the events file: an import must neither
  // append to a damaged file nor cut off its odd bytes.
  EXPECT_EQ(test::run_evconvert(dir, "import csv new.csv").exit_code, 100);
  EXPECT_EQ(dir.read_bytes(), std::vector<std::uint8_t>(100, 0x20));

  // A directory given as FILE can be found but not used as an events file, hence 5 and not the 2
  // of a missing one.
  std::filesystem::create_directory(dir.path() / "folder");
  EXPECT_EQ(test::run_evconvert(dir, "export csv folder").exit_code, 5);
}

TEST(EvconvertCli, RecordsWithoutACalendarDateAreSkippedAndSaidSo) {
  TempDir dir;
  // Rows are day, month, text. A record holds no year, so 29 February counts as a date of the
  // calendar while 30 February does not.
  dir.write_events(
      {{14, 3, "kept"}, {0, 1, "day 0"}, {30, 2, "30 Feb"}, {1, 13, "month 13"}, {29, 2, "leap"}});
  const test::ConvertRun r = test::run_evconvert(dir, "export csv");
  EXPECT_EQ(r.exit_code, 1);
  // The number column is the record's place in the file, counted from 1, and skipped records keep
  // theirs: after 1 comes 5. The good records are exported although the exit code is 1.
  EXPECT_EQ(r.out, "number,day,month,text\r\n1,14,3,\"kept\"\r\n5,29,2,\"leap\"\r\n");
  EXPECT_EQ(r.err,
            "evconvert: events.dat: record 2: day 0 of month 1 is no date of the calendar: "
            "skipped\n"
            "evconvert: events.dat: record 3: day 30 of month 2 is no date of the calendar: "
            "skipped\n"
            "evconvert: events.dat: record 4: day 1 of month 13 is no date of the calendar: "
            "skipped\n");
}

TEST(EvconvertCli, CodeZeroAndAnOverLongLengthAreNoted) {
  TempDir dir;
  // The length 3 is passed explicitly because a std::string made from the bare literal would end
  // at the zero byte, as just "a".
  auto bytes = test::bytes_of({{1, 1, std::string("a\0b", 3)}, {2, 1, std::string(40, 'x')}});
  // Byte 45 starts the second record, and its length byte follows the day and the month of two
  // bytes each: 45 + 4 = 49. The 40 text bytes after it make up the 45 of a record.
  bytes[45 + 4] = 90;  // the second record's length byte
  dir.write_bytes(bytes);
  const test::ConvertRun r = test::run_evconvert(dir, "export csv");
  // Both oddities are only noted, so the exit code stays 0: code 0 is exported as a space, and the
  // length 90 is treated as 40, the most a record can hold.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "number,day,month,text\r\n1,1,1,\"a b\"\r\n2,2,1,\"" + std::string(40, 'x') + "\"\r\n");
  EXPECT_THAT(r.err, HasSubstr("record 1: 1 character(s) of code 0"));
  EXPECT_THAT(r.err, HasSubstr("record 2: text length 90 is above 40"));
}

TEST(EvconvertCli, TheUpperCaseFileFromThePcIsUsedWhenThereIsNoOther) {
  TempDir dir;
  dir.write_bytes(test::bytes_of({{1, 1, "old"}}), "EVENTS.DAT");
  EXPECT_EQ(test::run_evconvert(dir, "export csv").out,
            "number,day,month,text\r\n1,1,1,\"old\"\r\n");
  test::write_file(dir, "new.csv", "day,month,text\n2,2,new\n");
  // An import has to find the same file as the export: it appends to EVENTS.DAT and must not start
  // a second file, events.dat, beside it.
  const test::ConvertRun in = test::run_evconvert(dir, "import csv new.csv");
  EXPECT_EQ(in.err, "evconvert: new.csv: 1 event appended to EVENTS.DAT\n");
  EXPECT_EQ(dir.read_bytes("EVENTS.DAT"), test::bytes_of({{1, 1, "old"}, {2, 2, "new"}}));
  // This check needs a file system that tells upper from lower case; elsewhere both names would
  // mean the same file.
  EXPECT_FALSE(std::filesystem::exists(dir.events()));
}

TEST(EvconvertCli, SeveralCaseVariantsAreNamed) {
  TempDir dir;
  dir.write_bytes(test::bytes_of({{1, 1, "a"}}), "EVENTS.DAT");
  dir.write_bytes(test::bytes_of({{2, 2, "b"}}), "Events.dat");
  // Both directions must refuse to choose between the two files. new.csv matters to the import
  // only and is simply written again on each pass.
  for (const char* args : {"export csv", "import csv new.csv"}) {
    test::write_file(dir, "new.csv", "day,month,text\n2,2,new\n");
    const test::ConvertRun r = test::run_evconvert(dir, args);
    EXPECT_EQ(r.exit_code, 2) << args;
    // The order of the two names is part of the expected text, so it must not vary with the order
    // in which the directory lists them.
    EXPECT_THAT(r.err, StartsWith("evconvert: events.dat: not found, but EVENTS.DAT and "
                                  "Events.dat are: rename the one to use to events.dat"))
        << args;
  }
}

TEST(EvconvertCli, AReadOnlyFileExports) {
  TempDir dir;
  dir.write_events({{1, 1, "x"}});
  // Permission bits do not normally stop root, so the refusal of the import below expects the
  // tests to run as an ordinary user.
  std::filesystem::permissions(dir.events(), std::filesystem::perms::owner_read);
  EXPECT_EQ(test::run_evconvert(dir, "export remind").out, "REM 1 Jan MSG x\n");
  test::write_file(dir, "new.csv", "day,month,text\n2,2,new\n");
  EXPECT_EQ(test::run_evconvert(dir, "import csv new.csv").exit_code, 5);
  // A change left unfinished beside it cannot be put back: its bytes are not to be trusted.
  test::write_file(dir, "events.dat-journal", "EVJOURN1");
  const test::ConvertRun unfinished = test::run_evconvert(dir, "export remind");
  EXPECT_EQ(unfinished.exit_code, 5);
  // The unfinished change has to be noticed before the first line is written, or a reader of the
  // output would get doubtful records ahead of the error.
  EXPECT_EQ(unfinished.out, "");
  EXPECT_THAT(unfinished.err, HasSubstr("a change of it did not finish"));
}

// The import is one of evedit's own changes: while an editor (here, this test's process)
// holds the file, it is refused and writes nothing.
TEST(EvconvertCli, AnImportIsRefusedWhileAnEditorHasTheFile) {
  TempDir dir;
  dir.write_events({{1, 1, "before"}});
  test::write_file(dir, "new.csv", "day,month,text\n2,2,new\n");
  {
    EventRecord buffer;
    EventFile editor(buffer, dir.path(), EventFile::Access::kEdit);
    // The lock lasts as long as `editor`, which is why it lives in a block of its own: the same
    // import after the block must succeed.
    editor.lock_for_editing();
    const test::ConvertRun refused = test::run_evconvert(dir, "import csv new.csv");
    EXPECT_EQ(refused.exit_code, 5);
    // The comparison stops inside the address, so the rest of it may change without breaking the
    // test.
    EXPECT_THAT(refused.err, StartsWith("evconvert: events.dat: open in another editor; nothing "
                                        "imported (Runtime error 005 at 03"));
    EXPECT_EQ(dir.read_bytes(), test::bytes_of({{1, 1, "before"}}));
    // The refusal comes before any journal is made; one left here could be taken for an unfinished
    // change of the file being edited.
    EXPECT_FALSE(std::filesystem::exists(journal_path_for(dir.events())));
  }
  EXPECT_EQ(test::run_evconvert(dir, "import csv new.csv").exit_code, 0);
  EXPECT_EQ(dir.read_bytes(), test::bytes_of({{1, 1, "before"}, {2, 2, "new"}}));
}

TEST(EvconvertCli, AFaultySourceImportsNothing) {
  TempDir dir;
  dir.write_events({{1, 1, "before"}});
  const auto before = dir.read_bytes();
  // No header: no CSV at all.
  test::write_file(dir, "bad.csv", "2,2,fine\n3,3,x\n");
  const test::ConvertRun bad = test::run_evconvert(dir, "import csv bad.csv");
  EXPECT_EQ(bad.exit_code, 65);
  EXPECT_THAT(bad.err, StartsWith("evconvert: bad.csv:1: the header names no day column"));
  EXPECT_THAT(bad.err, ::testing::EndsWith("; nothing imported\n"));
  EXPECT_EQ(dir.read_bytes(), before);
  test::write_file(dir, "bad.ics", "BEGIN:VCARD\r\nEND:VCARD\r\n");
  // The other formats get a source of the wrong kind in turn. All end with 65, for a source that
  // can be read but does not hold the format asked for.
  EXPECT_EQ(test::run_evconvert(dir, "import ics bad.ics").exit_code, 65);
  EXPECT_EQ(test::run_evconvert(dir, "import vcard bad.csv").exit_code, 65);
  EXPECT_EQ(test::run_evconvert(dir, "import calendar bad.ics").exit_code, 65);
  EXPECT_EQ(test::run_evconvert(dir, "import remind bad.csv").exit_code, 65);
  EXPECT_EQ(dir.read_bytes(), before);

  // An import makes its FILE when there is none, so the source has to be opened first: otherwise a
  // mistyped SOURCE would leave a new.dat behind. 66 stands for a source that cannot be read,
  // which covers a directory too.
  const test::ConvertRun missing = test::run_evconvert(dir, "import ics none.ics new.dat");
  EXPECT_EQ(missing.exit_code, 66);
  EXPECT_EQ(missing.err, "evconvert: none.ics: No such file or directory; nothing imported\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "new.dat"));
  EXPECT_EQ(test::run_evconvert(dir, "import ics .").exit_code, 66);
}

TEST(EvconvertCli, SkippedEventsEndWith1AndTheRestIsAppended) {
  TempDir dir;
  test::write_file(
      dir, "cal.ics",
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART;VALUE=DATE:19800314\r\n"
      "RRULE:FREQ=WEEKLY\r\nSUMMARY:\x1b]0;owned\x07weekly\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nDTSTART;VALUE=DATE:19800315\r\nRRULE:FREQ=YEARLY\r\n"
      "SUMMARY:yearly\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nDTSTART;VALUE=DATE:20240305\r\nSUMMARY:dentist\r\nEND:VEVENT\r\n"
      "END:VCALENDAR\r\n");
  // Of the three events only the yearly one fits a record. The numbers in the notes are lines of
  // the source: 4 is the RRULE of the weekly event, 14 the SUMMARY of the dentist. There was no
  // events.dat before, so this import makes it.
  const test::ConvertRun r = test::run_evconvert(dir, "import ics cal.ics");
  EXPECT_EQ(r.exit_code, 1);
  // The escape sequence of the source does not reach the terminal.
  EXPECT_EQ(r.err,
            "evconvert: cal.ics:4: event \"?]0;owned?weekly\" skipped: it repeats weekly (RRULE "
            "\"FREQ=WEEKLY\"), not once a year on one date\n"
            "evconvert: cal.ics:14: event \"dentist\" skipped: it happens once (2024-03-05)\n"
            "evconvert: cal.ics: 1 event appended to events.dat, 2 skipped (yearly events only)\n");
  EXPECT_EQ(dir.read_bytes(), test::bytes_of({{15, 3, "yearly"}}));
  // The single event of its year, on its date; the yearly one is there already.
  const test::ConvertRun of_year = test::run_evconvert(dir, "import --year=2024 ics cal.ics");
  // Still 1, since the weekly event is skipped again. With --year the three events divide into one
  // appended (5 March 2024), one already there (15 March) and one skipped. This run builds on the
  // file the first import left.
  EXPECT_EQ(of_year.exit_code, 1);
  EXPECT_THAT(of_year.err,
              HasSubstr("evconvert: cal.ics: 1 event appended to events.dat, 1 already there, 1 "
                        "skipped (yearly events and the dated events of 2024)\n"));
  EXPECT_EQ(dir.read_bytes(), test::bytes_of({{15, 3, "yearly"}, {5, 3, "dentist"}}));
}

TEST(EvconvertCli, OutputThatCannotBeWrittenIsAFailure) {
  // One record fails at the last write; 100,000 at the first of many, long before the end.
  for (const std::size_t records : {1, 100'000}) {
    TempDir dir;
    dir.write_events(std::vector<test::Row>(records, {1, 1, "x"}));
    for (const char* format : {"ics", "csv", "calendar", "remind"}) {
      const test::ConvertRun full =
          test::run_evconvert(dir, std::string("export ") + format, ">/dev/full");
      EXPECT_EQ(full.exit_code, 74) << format << ", " << records << " records";
      // The whole of standard error is compared: the failure is reported once, however many writes
      // the export would have needed.
      EXPECT_EQ(full.err, "evconvert: standard output: No space left on device\n")
          << format << ", " << records << " records";
    }
  }
  TempDir dir;
  dir.write_events({{1, 1, "x"}});
  // Into the events file itself, as cat refuses to.
  const auto before = dir.read_bytes();
  // The redirection has to be `>>`: with `>` the shell would empty events.dat before the program
  // started, and the bytes compared below would be lost whatever it did.
  EXPECT_EQ(test::run_evconvert(dir, "export csv", ">>events.dat").exit_code, 64);
  EXPECT_EQ(dir.read_bytes(), before);
}

TEST(EvconvertCli, AClosedStandardDescriptorIsNeverTheEventsFile) {
  // With standard error closed, the events file would be opened on descriptor 2 and the
  // summary written into its first record.
  TempDir dir;
  dir.write_events({{1, 2, "first"}});
  test::write_file(dir, "new.rem", "REM 3 Apr MSG second\n");
  // `2>&-` starts the program without descriptor 2, and open() hands out the lowest free number.
  // The source comes through descriptor 0, as `-` with `<new.rem`, so 2 is the first number free
  // for another file.
  const test::ConvertRun closed_err = test::run_evconvert(dir, "import remind - <new.rem", "2>&-");
  EXPECT_EQ(closed_err.exit_code, 0);
  // The record is appended and the exit code is 0 even though the summary had nowhere to go. `3
  // Apr` becomes day 3, month 4.
  EXPECT_EQ(dir.read_bytes(), test::bytes_of({{1, 2, "first"}, {3, 4, "second"}}));
  // With standard output closed an export has nowhere to go: a failure, not "itself".
  const test::ConvertRun closed_out = test::run_evconvert(dir, "export csv", ">&-");
  // The same code as for a full device, but with the text of EBADF: the two faults differ only in
  // the message.
  EXPECT_EQ(closed_out.exit_code, 74);
  EXPECT_EQ(closed_out.err, "evconvert: standard output: Bad file descriptor\n");
  // A closed standard input as SOURCE cannot be read: not an empty source.
  const test::ConvertRun closed_in = test::run_evconvert(dir, "import csv -", "<&-");
  EXPECT_EQ(closed_in.exit_code, 66);
  EXPECT_EQ(closed_in.err, "evconvert: standard input: Bad file descriptor; nothing imported\n");
  // Neither of the two failed runs changed the file: it still holds the first record and the one
  // from new.rem.
  EXPECT_EQ(dir.read_bytes(), test::bytes_of({{1, 2, "first"}, {3, 4, "second"}}));
}

}  // namespace
}  // namespace ev
