/*
 * Supplies the product name that message boxes without their own title show.
 */
#include "messagebox.h"

QString applicationTitle() { return QStringLiteral("Vostrelle"); }
