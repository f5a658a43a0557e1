#pragma once
// The composition of the main window's pages: every folder's page factory, registered in one
// place (see page_factories.h for how to add one).
#include "app/window/page_factories.h"

namespace voltaro::window {

PageFactories makeWindowPages();

}  // namespace voltaro::window
