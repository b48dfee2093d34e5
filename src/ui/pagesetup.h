#pragma once
#include <QPageLayout>

class QWidget;

// Shows a page setup dialog starting from `layout`; true and the new layout when accepted.
bool askPageSetup(QWidget *parent, QPageLayout &layout);
