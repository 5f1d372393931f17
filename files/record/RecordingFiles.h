#pragma once
// Every file a recorder may have left under one name: the archives of a ring of any size, loose
// segments (also those written under a name of their own while an older one waited to be
// packed), segments kept unpacked, and the time side file of each. Replacing a recording
// removes all of them, so no piece of the earlier one is later read as part of the new one.

#include <string>
#include <vector>

// The files of the recording under BaseName that exist now, sorted by name.
std::vector<std::string> RecordingFiles(const std::string& BaseName);
