#include "WinXPTheme.h"

#include "platform/forms.h"

namespace {
// Module start-up: before any window exists.
const bool style_requested = (platform::RequestNativeVisualStyle(), true);
}  // namespace

TWinXPTheme::TWinXPTheme() { (void)style_requested; }
