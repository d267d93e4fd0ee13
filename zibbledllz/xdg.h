// The user's folders as the XDG base directory and user-dirs rules name them.
#pragma once

#include <string>

// $HOME, else the password database's home; empty when there is none.
std::string HomeFolder();

// XDG_CONFIG_HOME, or ~/.config when it is unset, empty or relative (the XDG
// base directory rules ignore a relative one). Empty when there is no home.
std::string ConfigFolder();

// The user's pictures folder, as `xdg-user-dir PICTURES` finds it, with
// ~/Pictures when user-dirs.dirs does not name one. Empty when the entry
// points at the home folder itself, which is how xdg-user-dirs marks a
// disabled folder: scanning all of home would not be a pictures folder.
std::string XdgPicturesFolder();
