// The theme marker: placing it on a form links this module in, and with it the start-up
// request for the system's visual style and the manifest resource.
#pragma once

class TWinXPTheme {
public:
    TWinXPTheme();
};
