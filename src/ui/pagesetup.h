#pragma once
#include <QPageLayout>
#include <functional>

class QWidget;

// Opens a page setup dialog starting from `layout`, waiting for nothing: `accepted` gets the
// new layout once the user accepts it.
void askPageSetup(QWidget *parent, const QPageLayout &layout, std::function<void(const QPageLayout &)> accepted);
