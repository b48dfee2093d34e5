#pragma once
#include <QChar>

// Characters in text from a server or a message that hide, reorder or break what is shown
// around them, or steer a terminal: controls, format characters (bidirectional overrides,
// zero-width marks) and line separators.
inline bool steersDisplay(QChar c)
{
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}
