#pragma once
// The power-flow diagram's accessibility: the diagram is a group whose children are its tiles,
// each an element with the tile's label, value and help; the tiles that act (the computer, the
// port and the other-hardware tiles) are buttons whose press action runs the tile's action.
// The children follow the scene shown now, so tiles that come and go come and go here too.

namespace voltaro::views {

// Registers the diagram's accessibility elements; once per process. Every diagram calls it
// when it is made.
void installPowerFlowAccessibility();

}  // namespace voltaro::views
