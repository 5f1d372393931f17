#pragma once
// The pictures of the tool bar and the actions, drawn by the program itself so they stay sharp
// at any size. Indexes: 0 port closed, 3 open file, 5 port open, 7 enter the set-up page,
// 8 record, 18 start the display, 24 display running (pause), 25 and 26 distance zoom,
// 27 clear, 28 and 29 time zoom, 31 stop recording, 33 leave the set-up page, 34 fit the distance range.

#include <QIcon>

QIcon ToolIcon(int Index);
// The application's own icon.
QIcon AppIcon();
