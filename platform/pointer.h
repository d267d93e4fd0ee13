// The pointer's shape that shows nothing. Qt 6.4's Wayland platform does not
// pass Qt::BlankCursor on to the compositor, which then keeps drawing the
// last pointer it had, so there the shape is a fully transparent image.
#pragma once

#include <QCursor>

QCursor HiddenPointer();
