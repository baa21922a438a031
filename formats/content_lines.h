// Content lines as iCalendar (RFC 5545 §3.1) and vCard (RFC 6350 §3.2, and the 2.1 and 3.0
// that phones still write) share them: [group.]NAME[;PARAM=VALUE[,VALUE]...]:value, folded
// by a line end and one blank.
//
// The reader takes a source in pieces of any size and hands out each content line with
// - its first physical line, counted from 1;
// - its raw bytes: every physical line it occupies, its folds and its line end;
// - its group, name, parameters and value, unfolded.
// A line that lies in one piece is handed out where it lies: raw, name, parameters and value
// are views into the piece, and only a folded line is copied (into a buffer that keeps its
// memory from line to line). A source read whole (read_content_lines) is thus handed out as
// views into it: the lines' raw bytes, one after the other, are the source after its byte
// order mark, so that a writer can copy the lines it keeps byte for byte. A line's views
// last while the handler has it; those into a source read whole, as long as the source.
//
// Lines may end in CRLF, LF, CR alone or CR CR LF (one line end). A source that begins with
// a byte order mark of UTF-8 loses it; one of UTF-16 (little or big endian) is converted to
// UTF-8 first (through iconv), and its lines are views into that conversion.
//
// Memory stays bounded for a source of any size: a line's unfolded text keeps its first
// 64 KiB (the line is then `truncated`), and the raw bytes of a line that spans pieces keep
// their first 128 KiB. What the text and the faults are does not depend on the pieces.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ev {

// A letter in ASCII capitals, and a name or value so: property and parameter names, and the
// values that are names (FREQ=yearly), compare without case.
inline char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
inline std::string ascii_upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = ascii_upper(c);
  return u;
}
// `s` in any letter case is `upper` (given in capitals).
inline bool is_named(std::string_view s, std::string_view upper) {
  if (s.size() != upper.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (ascii_upper(s[i]) != upper[i]) return false;
  return true;
}

// A TEXT value with its backslash escapes undone (\n and \N a line break, any other escaped
// character itself), into `out`.
void unescape_text(std::string_view value, std::string& out);

struct ContentParameter {
  std::string_view name;  // as written
  // Each value without its quotes; none for a parameter without "=" (vCard 2.1's ";HOME").
  std::span<const std::string_view> values;
  bool bare = false;  // written without "="
  bool is(std::string_view upper) const { return is_named(name, upper); }
  // The first value, or empty.
  std::string_view value() const { return values.empty() ? std::string_view() : values[0]; }
};

struct ContentLine {
  // What keeps a line from being a property; kNone for one that is.
  enum class Fault : std::uint8_t {
    kNone,
    kBlank,          // nothing but blanks
    kNoName,         // no name at its start (a folded line that lost its blank, often)
    kBadParameter,   // a ";" with no parameter name after it
    kUnclosedQuote,  // a quoted parameter value that is never closed
    kNoColon,        // no ":" after the name and the parameters
  };

  std::uint64_t line = 0;  // its first physical line, from 1
  std::string_view raw;    // its physical lines with their line ends
  std::string_view text;   // unfolded, without its line end: at most 64 KiB
  bool truncated = false;  // the text is the start of a longer one
  bool folded = false;     // it spans physical lines
  Fault fault = Fault::kNone;
  // Of a property (fault kNone), and as far as it could be read otherwise:
  std::string_view group;  // "item1" of "item1.X-ABDATE"; empty for none
  std::string_view name;   // as written
  std::span<const ContentParameter> parameters;
  std::string_view value;  // the rest of the text after the ":"

  bool is(std::string_view upper) const { return is_named(name, upper); }
  // The first parameter of that name (given in capitals), or nullptr.
  const ContentParameter* parameter(std::string_view upper) const {
    for (const ContentParameter& p : parameters)
      if (p.is(upper)) return &p;
    return nullptr;
  }
};

// Turns a source's bytes into UTF-8 as they come, through iconv: the bytes of a character
// cut between two pieces wait for the next one. A byte sequence that is no character of the
// charset becomes U+FFFD.
class CharsetDecoder {
 public:
  // Fails (is_open() false) for a charset iconv does not know.
  // `unit`: the bytes of the charset's code unit (2 for UTF-16), passed over for each unit
  // that is no character.
  explicit CharsetDecoder(const char* charset, std::size_t unit = 1);
  ~CharsetDecoder();
  CharsetDecoder(const CharsetDecoder&) = delete;
  CharsetDecoder& operator=(const CharsetDecoder&) = delete;
  bool is_open() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // The UTF-8 of `bytes`, in a buffer of the decoder's that the next call overwrites.
  std::string_view decode(std::string_view bytes);
  // The end of the source: what is left waiting is no whole character.
  std::string_view finish();

 private:
  iconv_t cd_;
  std::size_t unit_;
  std::string held_;  // a character's first bytes, from the piece before
  std::string out_;
};

class ContentLineReader {
 public:
  using Handler = std::function<void(const ContentLine&)>;
  struct Options {
    // vCard 2.1: a quoted-printable value (ENCODING=QUOTED-PRINTABLE) that ends in "=" goes
    // on at the next physical line, the "=" taken out.
    bool quoted_printable_breaks = false;
  };
  enum class Encoding : std::uint8_t { kUtf8, kUtf8Bom, kUtf16Le, kUtf16Be };

  explicit ContentLineReader(Handler handler) : ContentLineReader(std::move(handler), Options{}) {}
  ContentLineReader(Handler handler, Options options);
  ~ContentLineReader();
  ContentLineReader(const ContentLineReader&) = delete;
  ContentLineReader& operator=(const ContentLineReader&) = delete;

  // Hands out each line that the bytes complete. What the handler throws comes out of here;
  // the reader is then done.
  void feed(std::string_view bytes);
  // The source has ended: hands out its last line.
  void finish();
  // What the source began with; kUtf8 until its first bytes are known.
  Encoding encoding() const { return encoding_; }

 private:
  friend void read_content_lines(std::string_view, const Handler&, Options);

  // The source after its byte order mark, as UTF-8. `last`: nothing follows.
  void scan(std::string_view piece, bool last);
  // A line end was read: the byte at `at` says whether the line goes on.
  void after_line_end(std::string_view piece, std::size_t at);
  void add_text(std::string_view piece, std::size_t from, std::size_t to);
  // The line so far (its raw bytes up to `raw_end` of the piece) is handed out.
  void emit(std::string_view piece, std::size_t raw_end);
  // A line begins at `at` of the piece.
  void begin_line(std::size_t at);
  // Of two CRs, the first ended the line; the second, which ends just before `after` of the
  // piece (in the piece before it when `after` is 0), begins an empty line of its own.
  void end_before_second_cr(std::string_view piece, std::size_t after);
  // The line goes on in the next piece: what it has of this one is kept.
  void hold(std::string_view piece);
  void keep_raw(std::string_view piece, std::size_t from, std::size_t to);
  void end_of_source(std::string_view piece);
  std::string_view text_of(std::string_view piece) const;
  bool continues_quoted_printable(std::string_view text);
  // Reads the text's group, name, parameters and value into out_.
  void parse();

  Handler handler_;
  Options options_;
  Encoding encoding_ = Encoding::kUtf8;
  std::string head_;  // the first bytes, until it is known whether they are a byte order mark
  bool head_done_ = false;
  std::unique_ptr<CharsetDecoder> utf16_;

  // The line being read.
  enum class State : std::uint8_t {
    kContent,  // in its text
    kCr,       // after a CR
    kCrCr,     // after CR CR
    kEnded,    // after a line end: the next byte says whether the line goes on
  };
  State state_ = State::kContent;
  std::uint64_t line_ = 1;      // its first physical line
  std::uint64_t physical_ = 1;  // the physical line being read
  // Its raw bytes: from raw_start_ of the piece; or, for a line begun in an earlier piece,
  // held in raw_ (raw_held_) and going on from the piece's start.
  std::size_t raw_start_ = 0;
  bool raw_held_ = false;
  bool raw_cut_ = false;  // raw_ holds only the first kRawKept bytes
  std::string raw_;
  // Its text: text_start_ to text_end_ of the piece while it is one stretch there; else in
  // text_ (text_copied_).
  std::size_t text_start_ = 0;
  std::size_t text_end_ = 0;
  bool text_copied_ = false;
  std::string text_;
  bool truncated_ = false;
  bool folded_ = false;

  ContentLine out_;
  std::vector<ContentParameter> parameters_;
  std::vector<std::string_view> values_;
  std::vector<std::size_t> first_values_;  // by parameter, into values_
};

// Every content line of a source held in memory, in order: each a view into `source` (or,
// for a UTF-16 source, into its conversion) but for the text of a folded line.
void read_content_lines(std::string_view source, const ContentLineReader::Handler& handler,
                        ContentLineReader::Options options = {});

}  // namespace ev
