// The baseline window: what a plain Qt Widgets program with the main window's controls
// costs, written the obvious way and nothing more.
#pragma once

#include <memory>

class QMainWindow;

namespace bench {

// A 434 x 447 client area with two labels, two line edits, an editable combo box of
// 12 items, two buttons, a plain-text edit holding 14 lines, and a menu; not yet shown.
std::unique_ptr<QMainWindow> MakeMinimalWindow();

}  // namespace bench
