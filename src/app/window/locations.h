/*
 * Texts that an error report uses to name the main-window handler where a failure happened.
 */
#pragma once
#include <QString>

// Where an error report says a failure in the main window happened: one text per handler.
namespace Location {
inline const QString WindowLoad = QStringLiteral("in Kestrumb11/7/2013.Form1.Form_Load ");
inline const QString ChooseFolder = QStringLiteral("in Kestrumb11/7/2013.Form1.PushButton1_Click ");
// Get Some reports under GetRange and Get All under GetAll, as InboxListing::location picks them
// by the pressed button.
inline const QString GetRange = QStringLiteral("in Kestrumb11/7/2013.Form1.PushButton2_Click ");
inline const QString GetAll = QStringLiteral("in Kestrumb11/7/2013.Form1.PushButton3_Click ");
inline const QString ExportSelected = QStringLiteral("in Kestrumb11/7/2013.Form1.PushButton4_Click ");
inline const QString SelectAll = QStringLiteral("in Kestrumb11/7/2013.Form1.PushButton5_Click ");
inline const QString DeselectAll = QStringLiteral("in Kestrumb11/7/2013.Form1.PushButton6_Click ");
inline const QString ClearList = QStringLiteral("in Kestrumb11/7/2013.Form1.PushButton7_Click ");
inline const QString Help = QStringLiteral("in Kestrumb11/7/2013.Form1.PushButton8_Click ");
} // namespace Location
