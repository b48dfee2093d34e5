#pragma once
#include <QString>

// Where an error report says a failure in the main window happened: one text per handler.
namespace Location {
inline const QString Form1Load = QStringLiteral("in Kestrumb11/7/2013.Form1.Form_Load ");
inline const QString PushButton1 = QStringLiteral("in Kestrumb11/7/2013.Form1.PushButton1_Click ");
inline const QString PushButton2 = QStringLiteral("in Kestrumb11/7/2013.Form1.PushButton2_Click ");
inline const QString PushButton3 = QStringLiteral("in Kestrumb11/7/2013.Form1.PushButton3_Click ");
inline const QString PushButton4 = QStringLiteral("in Kestrumb11/7/2013.Form1.PushButton4_Click ");
inline const QString PushButton5 = QStringLiteral("in Kestrumb11/7/2013.Form1.PushButton5_Click ");
inline const QString PushButton6 = QStringLiteral("in Kestrumb11/7/2013.Form1.PushButton6_Click ");
inline const QString PushButton7 = QStringLiteral("in Kestrumb11/7/2013.Form1.PushButton7_Click ");
inline const QString PushButton8 = QStringLiteral("in Kestrumb11/7/2013.Form1.PushButton8_Click ");
} // namespace Location
