#pragma once
// The application's look on every window it opens. Qt gives a top-level window its own palette,
// not its opener's: a dialog, sheet, confirmation, alert or menu would come up in Qt's light
// defaults with Qt's blue, whatever the window that opened it shows. Installed once on the
// application, the look filter gives every top-level window that has an opener (its parent
// widget) the opener's whole palette, accent (highlight) included, when it is polished or shown
// and again whenever the opener's palette changes, so an open dialog follows a switch between
// light and dark. A window without an opener (the main window, the popover, the companions)
// keeps the look its owner gives it; a details window takes its view's look by being made
// with the view as its parent, or through takeLook().
//
// Not for the look itself: the palettes are made by their owners (the main window's
// windowPalette, the popover's surfaces); this only carries them to the windows they open.
class QApplication;
class QWidget;

namespace voltaro::views {

// Installs the look filter on the application; again does nothing. Beside installApplicationFont.
void installWindowLook(QApplication& application);

// Gives `window` the look of `opener` now: what the filter does for a window with an opener.
void takeLook(QWidget& window, const QWidget& opener);

}  // namespace voltaro::views
