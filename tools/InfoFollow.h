#pragma once
// qmxtool info --follow: a status line each second a recording being written grows, until its
// recorder ends.

#include <string>

// File: any file of the recording. Returns the exit status: 0 when the recorder closed the
// recording (or none was writing it), 1 when it left a stale lock or standard output failed.
int FollowRecording(const std::string& File);
