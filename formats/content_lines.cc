#include "formats/content_lines.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>

#include "formats/source_error.h"
#include "store/address_space.h"

namespace ev {

namespace {

// What a line that spans pieces keeps of its raw bytes.
constexpr std::size_t kRawKept = 2 * kLineKept;

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The room iconv takes to load a charset's module, and some to spare.
constexpr std::size_t kCharsetRoom = 1 << 20;

// The bytes of a name: letters, digits, "-", and the "_" that older vCard names hold
// (X-WAB-WEDDING_ANNIVERSARY).
constexpr auto kNameChars = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  return t;
}();

bool is_name_char(char c) {
  return kNameChars[static_cast<unsigned char>(c)];
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::size_t name_end(std::string_view s, std::size_t pos) {
  while (pos < s.size() && is_name_char(s[pos])) ++pos;
  return pos;
}

// What the first bytes say: the encoding, and how many bytes the mark takes; kUtf8 with 0
// when they may still become a mark (fewer than three bytes, `last` not set).
struct Mark {
  ContentLineReader::Encoding encoding;
  std::size_t size;
  bool known;
};
Mark mark_of(std::string_view head, bool last) {
  using Encoding = ContentLineReader::Encoding;
  if (head.starts_with(kUtf8Mark)) return {Encoding::kUtf8Bom, 3, true};
  if (head.starts_with(kUtf16LeMark)) return {Encoding::kUtf16Le, 2, true};
  if (head.starts_with(kUtf16BeMark)) return {Encoding::kUtf16Be, 2, true};
  const bool may_become = !last && head.size() < 3 &&
                          (kUtf8Mark.starts_with(head) || kUtf16LeMark.starts_with(head) ||
                           kUtf16BeMark.starts_with(head));
  return {Encoding::kUtf8, 0, !may_become};
}

}  // namespace

void unescape_text(std::string_view v, std::string& out) {
  out.clear();
  for (;;) {
    const std::size_t escape = v.find('\\');
    // A backslash at the very end stands for itself.
    if (escape == std::string_view::npos || escape + 1 == v.size()) {
      out.append(v);
      return;
    }
    out.append(v.substr(0, escape));
    const char next = v[escape + 1];
    out.push_back(next == 'n' || next == 'N' ? '\n' : next);
    v.remove_prefix(escape + 2);
  }
}

CharsetDecoder::CharsetDecoder(const char* charset, std::size_t unit)
    : cd_(iconv_open("UTF-8", charset)), unit_(unit) {
  // iconv loads a charset's module when it is first asked for; short of memory for it, it
  // says that it does not know the charset (EINVAL). The charset is then not unknown.
  if (!is_open() && address_space_short_of(kCharsetRoom)) throw std::bad_alloc();
}

CharsetDecoder::~CharsetDecoder() {
  if (is_open()) iconv_close(cd_);
}

std::string_view CharsetDecoder::decode(std::string_view bytes) {
  if (!is_open()) return {};
  out_.clear();
  if (!held_.empty()) {
    held_.append(bytes);
    bytes = held_;
  }
  std::string in(bytes);  // iconv takes a pointer to mutable bytes
  held_.clear();
  char* from = in.data();
  std::size_t left = in.size();
  std::size_t done = 0;
  out_.resize(in.size() * 3 + 16);
  while (left > 0) {
    char* to = out_.data() + done;
    std::size_t room = out_.size() - done;
    const std::size_t r = iconv(cd_, &from, &left, &to, &room);
    done = static_cast<std::size_t>(to - out_.data());
    if (r != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      out_.resize(out_.size() * 2);
    } else if (errno == EINVAL) {
      held_.assign(from, left);  // a character's first bytes: the rest comes next
      break;
    } else {
      // No character of the charset: a stand-in, and on with the byte after it (a UTF-16
      // code unit lost this way is its two bytes: the next unit begins on an even byte).
      if (out_.size() - done < kReplacement.size()) out_.resize(out_.size() * 2);
      std::memcpy(out_.data() + done, kReplacement.data(), kReplacement.size());
      done += kReplacement.size();
      const std::size_t skip = std::min<std::size_t>(left, unit_);
      from += skip;
      left -= skip;
    }
  }
  out_.resize(done);
  return out_;
}

std::string_view CharsetDecoder::finish() {
  out_.clear();
  if (!held_.empty()) out_.assign(kReplacement);
  held_.clear();
  return out_;
}

ContentLineReader::ContentLineReader(Handler handler, Options options)
    : handler_(std::move(handler)), options_(options) {}

ContentLineReader::~ContentLineReader() = default;

void ContentLineReader::feed(std::string_view bytes) {
  if (!head_done_) {
    // The mark is judged on the first three bytes, kept here only while they come in pieces
    // smaller than that.
    std::string_view head = bytes;
    if (!head_.empty() || bytes.size() < 3) {
      head_.append(bytes);
      head = head_;
    }
    const Mark mark = mark_of(head, false);
    if (!mark.known) return;
    head_done_ = true;
    encoding_ = mark.encoding;
    if (encoding_ == Encoding::kUtf16Le || encoding_ == Encoding::kUtf16Be)
      utf16_ = std::make_unique<CharsetDecoder>(
          encoding_ == Encoding::kUtf16Le ? "UTF-16LE" : "UTF-16BE", 2);
    const std::string held = std::move(head_);
    head_.clear();
    const std::string_view rest = (held.empty() ? bytes : std::string_view(held)).substr(mark.size);
    if (!rest.empty()) feed(rest);
    return;
  }
  scan(utf16_ ? utf16_->decode(bytes) : bytes, false);
}

void ContentLineReader::finish() {
  if (!head_done_) {
    head_done_ = true;
    const Mark mark = mark_of(head_, true);
    encoding_ = mark.encoding;
    const std::string held = std::move(head_);
    scan(std::string_view(held).substr(mark.size), false);
  }
  if (utf16_) scan(utf16_->finish(), false);
  end_of_source({});
}

void ContentLineReader::begin_line(std::size_t at) {
  line_ = physical_;
  raw_start_ = at;
  raw_held_ = raw_cut_ = false;
  raw_.clear();
  text_start_ = text_end_ = at;
  text_copied_ = false;
  text_.clear();
  truncated_ = folded_ = false;
  state_ = State::kContent;
}

std::string_view ContentLineReader::text_of(std::string_view piece) const {
  return text_copied_ ? std::string_view(text_)
                      : piece.substr(text_start_, text_end_ - text_start_);
}

void ContentLineReader::add_text(std::string_view piece, std::size_t from, std::size_t to) {
  if (from == to) return;
  const std::size_t size = text_copied_ ? text_.size() : text_end_ - text_start_;
  const std::size_t room = kLineKept - std::min(kLineKept, size);
  if (to - from > room) {
    truncated_ = true;
    to = from + room;
  }
  if (!text_copied_ && from == text_end_) {
    text_end_ = to;  // the same stretch goes on
    return;
  }
  if (!text_copied_) {
    text_.assign(piece.substr(text_start_, text_end_ - text_start_));
    text_copied_ = true;
  }
  text_.append(piece.substr(from, to - from));
}

void ContentLineReader::keep_raw(std::string_view piece, std::size_t from, std::size_t to) {
  const std::size_t room = kRawKept - std::min(kRawKept, raw_.size());
  if (to - from > room) {
    raw_cut_ = true;
    to = from + room;
  }
  raw_.append(piece.substr(from, to - from));
}

void ContentLineReader::hold(std::string_view piece) {
  if (!text_copied_) {
    text_.assign(piece.substr(text_start_, text_end_ - text_start_));
    text_copied_ = true;
  }
  keep_raw(piece, raw_held_ ? 0 : raw_start_, piece.size());
  raw_held_ = true;
  raw_start_ = text_start_ = text_end_ = 0;
}

void ContentLineReader::scan(std::string_view piece, bool last) {
  const std::size_t n = piece.size();
  // Where the next LF and the next CR are, each looked for again only once passed: a file
  // of CR-only lines is read as quickly as one of CRLF.
  const auto find = [&](char c, std::size_t from) {
    const void* at = std::memchr(piece.data() + from, c, n - from);
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - piece.data()) : n;
  };
  std::size_t next_lf = n ? find('\n', 0) : 0;
  std::size_t next_cr = n ? find('\r', 0) : 0;
  std::size_t i = 0;
  while (i < n) {
    switch (state_) {
      case State::kContent: {
        if (next_lf < i) next_lf = find('\n', i);
        if (next_cr < i) next_cr = find('\r', i);
        const std::size_t e = std::min(next_lf, next_cr);
        add_text(piece, i, e);
        if (e == n) {
          i = n;
          break;
        }
        // The line end, where its bytes and the one after it are here (most lines): the line
        // is handed out at once. Otherwise the states below take it byte by byte.
        std::size_t end = 0;
        if (piece[e] == '\n') {
          end = e + 1;
        } else if (e + 2 < n && piece[e + 1] == '\n') {
          end = e + 2;
        } else if (e + 3 < n && piece[e + 1] == '\r' && piece[e + 2] == '\n') {
          end = e + 3;
        } else if (e + 2 < n && piece[e + 1] != '\r') {
          end = e + 1;
        }
        if (end == 0 || end == n) {
          if (piece[e] == '\n') {
            ++physical_;
            state_ = State::kEnded;
          } else {
            state_ = State::kCr;
          }
          i = e + 1;
          break;
        }
        ++physical_;
        i = end;
        if (is_blank(piece[i])) {
          folded_ = true;
          ++i;
        } else {
          after_line_end(piece, i);
        }
        break;
      }
      case State::kCr:
        if (piece[i] == '\r') {
          state_ = State::kCrCr;
          ++i;
          break;
        }
        if (piece[i] == '\n') ++i;  // CRLF; a CR alone ends the line all the same
        ++physical_;
        state_ = State::kEnded;
        break;
      case State::kCrCr:
        ++physical_;
        if (piece[i] == '\n') {  // CR CR LF: one line end
          ++i;
          state_ = State::kEnded;
          break;
        }
        end_before_second_cr(piece, i);
        state_ = State::kCr;
        break;
      case State::kEnded:
        if (is_blank(piece[i])) {  // a fold: the line goes on after the blank
          folded_ = true;
          state_ = State::kContent;
          ++i;
        } else {
          after_line_end(piece, i);
        }
        break;
    }
  }
  if (last) {
    end_of_source(piece);
  } else if (raw_held_ || raw_start_ < n) {
    hold(piece);
  } else {
    raw_start_ = text_start_ = text_end_ = 0;  // the next line begins with the next piece
  }
}

void ContentLineReader::end_before_second_cr(std::string_view piece, std::size_t after) {
  if (after == 0) {
    if (!raw_cut_) raw_.pop_back();
    emit(piece, 0);
    begin_line(0);
    raw_held_ = true;
    raw_ = "\r";
  } else {
    emit(piece, after - 1);
    begin_line(after - 1);
    text_start_ = text_end_ = after;
  }
}

void ContentLineReader::after_line_end(std::string_view piece, std::size_t at) {
  const std::string_view text = text_of(piece);
  if (continues_quoted_printable(text)) {
    folded_ = true;
    if (text_copied_) {
      text_.pop_back();
    } else {
      --text_end_;
    }
    state_ = State::kContent;
    return;
  }
  emit(piece, at);
  begin_line(at);
}

bool ContentLineReader::continues_quoted_printable(std::string_view text) {
  if (!options_.quoted_printable_breaks || truncated_ || !text.ends_with('=')) return false;
  out_.text = text;
  parse();
  if (out_.fault != ContentLine::Fault::kNone) return false;
  const ContentParameter* encoding = out_.parameter("ENCODING");
  return (encoding && is_named(encoding->value(), "QUOTED-PRINTABLE")) ||
         out_.parameter("QUOTED-PRINTABLE");
}

void ContentLineReader::end_of_source(std::string_view piece) {
  const bool empty = !raw_held_ && raw_start_ == piece.size();
  switch (state_) {
    case State::kContent:
      if (!empty) emit(piece, piece.size());
      break;
    case State::kCr:
      ++physical_;
      emit(piece, piece.size());
      break;
    case State::kCrCr:
      // A CR that ends the line, and one that ends an empty line.
      ++physical_;
      end_before_second_cr(piece, piece.size());
      ++physical_;
      emit(piece, piece.size());
      break;
    case State::kEnded:
      emit(piece, piece.size());
      break;
  }
  begin_line(0);
}

void ContentLineReader::emit(std::string_view piece, std::size_t raw_end) {
  ContentLine& out = out_;
  out.line = line_;
  if (raw_held_) {
    keep_raw(piece, 0, raw_end);
    out.raw = raw_;
  } else {
    out.raw = piece.substr(raw_start_, raw_end - raw_start_);
  }
  out.text = text_of(piece);
  out.truncated = truncated_;
  out.folded = folded_;
  parse();
  handler_(out);
}

void ContentLineReader::parse() {
  ContentLine& out = out_;
  const std::string_view s = out.text;
  out.group = out.name = out.value = {};
  out.parameters = {};
  parameters_.clear();
  values_.clear();
  first_values_.clear();
  const auto done = [&](ContentLine::Fault fault) {
    for (std::size_t k = 0; k < parameters_.size(); ++k) {
      const std::size_t end = k + 1 < parameters_.size() ? first_values_[k + 1] : values_.size();
      parameters_[k].values = std::span<const std::string_view>(values_.data() + first_values_[k],
                                                                end - first_values_[k]);
    }
    out.parameters = parameters_;
    out.fault = fault;
  };
  std::size_t pos = name_end(s, 0);
  if (pos == 0 && std::all_of(s.begin(), s.end(), is_blank))
    return done(ContentLine::Fault::kBlank);
  if (pos < s.size() && s[pos] == '.' && pos > 0) {
    out.group = s.substr(0, pos);
    const std::size_t start = pos + 1;
    pos = name_end(s, start);
    out.name = s.substr(start, pos - start);
  } else {
    out.name = s.substr(0, pos);
  }
  if (out.name.empty()) return done(ContentLine::Fault::kNoName);
  if (pos < s.size() && s[pos] == ':') {  // most lines have no parameters
    out.value = s.substr(pos + 1);
    out.fault = ContentLine::Fault::kNone;
    return;
  }
  while (pos < s.size() && s[pos] == ';') {
    const std::size_t start = ++pos;
    pos = name_end(s, start);
    if (pos == start) return done(ContentLine::Fault::kBadParameter);
    parameters_.push_back({s.substr(start, pos - start), {}, false});
    first_values_.push_back(values_.size());
    if (pos == s.size() || s[pos] != '=') {
      parameters_.back().bare = true;
      continue;
    }
    // Values: quoted, or up to the next ; : or ,.
    do {
      ++pos;
      if (pos < s.size() && s[pos] == '"') {
        const std::size_t close = s.find('"', pos + 1);
        if (close == std::string_view::npos) return done(ContentLine::Fault::kUnclosedQuote);
        values_.push_back(s.substr(pos + 1, close - pos - 1));
        pos = close + 1;
      } else {
        const std::size_t start_value = pos;
        while (pos < s.size() && s[pos] != ';' && s[pos] != ':' && s[pos] != ',') ++pos;
        values_.push_back(s.substr(start_value, pos - start_value));
      }
    } while (pos < s.size() && s[pos] == ',');
  }
  if (pos == s.size() || s[pos] != ':') return done(ContentLine::Fault::kNoColon);
  out.value = s.substr(pos + 1);
  done(ContentLine::Fault::kNone);
}

void read_content_lines(std::string_view source, const ContentLineReader::Handler& handler,
                        ContentLineReader::Options options) {
  ContentLineReader reader(handler, options);
  const Mark mark = mark_of(source, true);
  reader.head_done_ = true;
  reader.encoding_ = mark.encoding;
  source.remove_prefix(mark.size);
  if (mark.encoding == ContentLineReader::Encoding::kUtf16Le ||
      mark.encoding == ContentLineReader::Encoding::kUtf16Be) {
    CharsetDecoder utf16(
        mark.encoding == ContentLineReader::Encoding::kUtf16Le ? "UTF-16LE" : "UTF-16BE", 2);
    std::string text(utf16.decode(source));
    text.append(utf16.finish());
    reader.scan(text, true);
    return;
  }
  reader.scan(source, true);
}

}  // namespace ev
