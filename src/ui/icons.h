#pragma once
#include <QIcon>

// The program's icon (resources/icons/vostrelle.svg, also the desktop's).
QIcon applicationIcon();
// The preview toolbar's 16 px pictures, 1 to 7: printer, page with magnifier, page with
// PDF mark, red PDF document, page with gear, blue arrow left, blue arrow right.
QIcon toolbarIcon(int index);
