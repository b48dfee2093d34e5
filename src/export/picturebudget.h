#pragma once
#include <QByteArray>
#include <QSize>

// A picture whose pixels would take more memory to draw than a page may use (a few kilobytes of
// PNG can declare 16000x16000 pixels, a gigabyte once drawn). Only the picture's header is read.
bool pictureTooLarge(const QByteArray &picture, QSize *size = nullptr);

// What the page shows in such a picture's place: its size in words, and that it is attached.
QByteArray tooLargePlaceholder(const QSize &size);
