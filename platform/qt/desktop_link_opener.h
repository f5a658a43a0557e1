#pragma once
// Hands web links and folder URLs that platform::openURL() records on to the desktop's browser
// or file manager (QDesktopServices: xdg-open or the portal). The application installs it once in main;
// tests never do, so no browser opens from a test.
namespace platform::qt {

void installDesktopLinkOpener();

}  // namespace platform::qt
