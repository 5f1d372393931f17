#pragma once
// Whether a recording can be started under a base name, checked before anything is opened, so
// an unattended recorder refuses a wrong name at once instead of running without recording.

#include <string>

// Empty when BaseName can take a new recording; otherwise why not, naming the folder or file:
// the folder is missing, is no folder or cannot be written, or an earlier recording of that name
// (any of its ArchiveCount archives or loose segments) exists.
std::string CheckRecordTarget(const std::string& BaseName, int ArchiveCount = 20);
