// Which folders the pictures come from: ZIBBLEDLLZ_PICTURES (colon-separated)
// whenever it is set, even empty; else the folders the settings file
// $XDG_CONFIG_HOME/zibbledllz/folders names; else the folder chosen in
// xscreensaver's settings for its image hacks (xscreensaver.h); else the
// user's XDG pictures folder and the shared backgrounds folder.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> PictureFolders();
