// The names of JPEG files. A local file is a picture when its name says JPEG
// in any of the usual ways; the record the library hands out always names it
// ".jpg", the one extension the program takes, which tells it the bytes are
// JPEG. Its URL keeps the real name.
#pragma once

#include <string>
#include <string_view>

// Whether the name ends in .jpg, .jpeg, .jpe or .jfif, in any letter case.
bool HasJpegName(std::string_view name);

// The name with its extension made ".jpg" where it is another JPEG one:
// "a.jpeg" -> "a.jpg"; "B.JPG" stays.
std::string RecordName(std::string_view name);
