// The library's side of its web module (webmodule.h): taken from the
// library's own folder on first need, closed when the library is unloaded.
#pragma once

#include <memory>
#include <string_view>

#include "librarysettings.h"
#include "webmodule.h"

// Whether a line of the settings names a web source. Only a line that starts
// like an http(s) URL opens the module, which reads it as the transfers
// would; without the module such a line still names one, which then yields
// nothing, as a source does offline.
bool NamesWebSource(std::string_view line);

// The settings' web sources: sources that yield nothing when the module
// cannot be opened.
std::unique_ptr<WebSupply> OpenWebSources(const LibrarySettings& settings);

// Closes the module once nothing it made is left: when the library is
// unloaded.
void CloseWebModule() noexcept;

// Leaves the module mapped for good, CloseWebModule closing nothing: its
// download thread did not end in time (WebSupply::Close) and still runs
// there.
void KeepWebModule() noexcept;
