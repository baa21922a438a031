// Drawing idioms shared by the screens of both programs.
#pragma once

#include <optional>
#include <string_view>

#include "console/console.h"

namespace ev {

inline constexpr std::uint8_t kBoxTopLeft = 218;
inline constexpr std::uint8_t kBoxHorizontal = 196;
inline constexpr std::uint8_t kBoxTopRight = 191;
inline constexpr std::uint8_t kBoxVertical = 179;
inline constexpr std::uint8_t kBoxBottomLeft = 192;
inline constexpr std::uint8_t kBoxBottomRight = 217;
inline constexpr std::uint8_t kArrowUp = 24;
inline constexpr std::uint8_t kArrowDown = 25;

// Black on light grey, background first.
void set_highlight(Console& con);
// Light grey on black, background first.
void set_normal(Console& con);

enum class FrameClosing { kCornersFirst, kEdgeFirst };

struct FrameTitle {
  std::string_view text;
  int column;
};

// A box drawn one character at a time with a pause after each edge character and each side
// row; coordinates relative to the window, in the current colours.
void animated_frame(Console& con, int left, int top, int right, int bottom, int last_side_row,
                    int pause, FrameClosing closing,
                    std::optional<FrameTitle> title = std::nullopt);

// A field revealed column by column on an absolute screen row, optionally to a rising tone
// (column + 100 Hz). Leaves the window set to the field, cursor at its first column.
void field_sweep(Console& con, int row, int first_column, int last_column, int pause,
                 bool with_tone = false);

// "ENTER to confirm or ESC to cancel..." in white and light grey, at the cursor.
void key_hint_line(Console& con);

}  // namespace ev
