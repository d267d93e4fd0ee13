// xscreensaver's own choice of pictures for its image hacks: "Choose random
// images" in its settings dialog, with a folder or a feed's URL, saved in
// ~/.xscreensaver as chooseRandomImages and imageDirectory.
//
// Read here, in the library, rather than by a launcher: it then holds
// whichever host or command starts the program, and takes its rank among
// the library's other sources (settings.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The imageDirectory of the text of an ~/.xscreensaver file, as written
// there (a folder, "~/..." or a feed's URL), when chooseRandomImages is on;
// none when it is off or unset, or the value is empty.
std::optional<std::string> XscreensaverImageSource(std::string_view settings);

// The same for the user's ~/.xscreensaver; none without one.
std::optional<std::string> XscreensaverImageSource();
