/*
 * Builds the status line from the parts that apply, so news with nothing to tell gives an empty
 * string; lost or unpacked bytes appear in that line but do not by themselves ask for a message
 * box.
 */
#include "files/record/RecordingNews.h"

#include <QStringList>

QString RecordingNewsText(const TLogFile::TNews& News) {
    QStringList parts;
    if (News.LostBytes > 0)
        parts << QString("记录数据丢失 %1 字节: %2").arg(News.LostBytes).arg(QString::fromStdString(News.LostReason));
    if (News.UnpackedBytes > 0)
        parts << QString("未能打包 %1 字节: %2").arg(News.UnpackedBytes).arg(QString::fromStdString(News.PackError));
    for (const std::string& repair : News.NewRepairs)
        parts << QString("已修复中断的打包 %1").arg(QString::fromStdString(repair));
    return parts.join("; ");
}

bool RecordingNewsNeedsMessage(const TLogFile::TNews& News) {
    return !News.NewKeptFiles.empty() || !News.NewRepairs.empty();
}
