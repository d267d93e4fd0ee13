// The mouse pointer: the program's display count, and the shape that shows
// nothing.
#pragma once

class QCursor;

// The pointer's display count: false lowers it, true raises it; the pointer
// is visible while it is 0 or more. Returns the new count. Inside a host
// window only the count is kept: the pointer is the host's.
int ShowCursor(bool show);
bool PointerShown() noexcept;
// Drawing in a window another program handed over: the pointer is left alone.
void LeavePointerToHost();

// The shape that shows nothing. Qt 6.4's Wayland platform does not pass
// Qt::BlankCursor on to the compositor, which then keeps drawing the last
// pointer it had, so there it is a fully transparent image.
QCursor HiddenPointer();

// On Wayland each form chooses its own pointer (see ShowCursor); it gets an
// event of this type whenever the count crosses between shown and hidden.
int PointerChangeEventType();
