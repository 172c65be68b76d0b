#pragma once
// The page's drag regions. The window has no system frame, so the page marks
// the parts of its header that move the window with the attribute
// data-ostrel-drag-region; this user script turns a primary-button press there
// (once the pointer moves) into the window command start_dragging and a double
// click into internal_toggle_maximize. Presses on controls inside a region (buttons,
// fields, links) are left to the controls.

#include <string_view>

namespace ostrel::shell {

inline constexpr std::string_view kDragRegionAttribute = "data-ostrel-drag-region";

inline constexpr std::string_view kDragRegionScript = R"JS((function () {
  'use strict';
  var CONTROLS = 'button, input, textarea, select, option, a[href], label, [role="button"], ' +
      '[contenteditable=""], [contenteditable="true"]';
  function regionAt(target) {
    if (!(target instanceof Element)) return null;
    var region = target.closest('[data-ostrel-drag-region]');
    if (!region) return null;
    var control = target.closest(CONTROLS);
    if (control && region.contains(control) && control !== region) return null;
    return region;
  }
  function windowCommand(name) {
    var bridge = window.__OSTREL__;
    if (bridge) bridge.invoke('plugin:window|' + name, {}).catch(function () {});
  }
  // The drag starts at the first move with the button held, not at the
  // press: once the window manager has the pointer, the second press of a
  // double click would never reach the page.
  var pressed = false;
  document.addEventListener('mousedown', function (event) {
    pressed = false;
    if (event.button !== 0 || !regionAt(event.target)) return;
    if (event.detail === 2) {
      windowCommand('internal_toggle_maximize');
    } else if (event.detail < 2) {
      pressed = true;
    }
  });
  document.addEventListener('mousemove', function (event) {
    if (!pressed) return;
    pressed = false;
    if ((event.buttons & 1) === 1) windowCommand('start_dragging');
  });
  document.addEventListener('mouseup', function () {
    pressed = false;
  });
})();
)JS";

}  // namespace ostrel::shell
