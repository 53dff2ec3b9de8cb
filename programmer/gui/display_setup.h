#pragma once
// How the program meets the display: the window is a fixed pixel layout sized for 9-point text
// of Arial's metrics at 96 dpi. On a denser display (desktop scaling of 125 % or 150 %, 120 or
// 144 dpi) the text grows with the density; the layout must grow with it, as a whole, or labels
// such as "Baudrate" and the fixed address are clipped.

// Call before the QApplication exists: scales the whole window by the display's density, in any
// ratio (not rounded to whole numbers, which would leave 120 dpi unscaled).
void prepare_display_scaling();

// Call once the QApplication exists: the font the layout was sized for. Wider default fonts
// (DejaVu Sans on many Linux desktops) clip labels such as "Baudrate" and the fixed address.
void apply_layout_font();
