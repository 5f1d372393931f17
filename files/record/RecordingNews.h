#pragma once
// What the window tells the operator about a recording's trouble, as one line for the status bar.

#include "files/record/LogFile.h"

#include <QString>

// "记录数据丢失 N 字节: reason", "未能打包 N 字节, 已保留为 FILE: reason", "已修复: ..." joined by "; ".
QString RecordingNewsText(const TLogFile::TNews& News);
// True when the news deserves a message box and not only the status bar: a segment was left
// unpacked or an archive was repaired.
bool RecordingNewsNeedsMessage(const TLogFile::TNews& News);
