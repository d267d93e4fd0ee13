// Opening a URL with the desktop's handler for it.
#pragma once

#include <string_view>

// Hands the URL to the desktop's handler for it, as one argument, never
// through a shell. The outcome is not reported.
void OpenURL(std::string_view url);
