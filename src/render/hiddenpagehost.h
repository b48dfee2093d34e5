#pragma once
#include "render/pagerenderer.h"

class QWidget;

// Hosts each export page in a view that is never shown, the size of the preview's hidden
// browser, as a child of `owner`: a page without a view is laid out zero wide, every word on
// a line of its own, before it is laid out for the paper. Both programs' exports use it.
PageRenderer::PageHost hiddenPageHost(QWidget *owner);
