#pragma once
// The plug-ins every application has: window, web view, application, events
// and resources. What the page sends and gets back:
//
//   plugin:window|<command> {label?}   the window named by label, else the
//       caller's. close, hide, show, minimize, unminimize, maximize,
//       unmaximize, toggle_maximize, internal_toggle_maximize, set_focus and
//       start_dragging answer null; the is_* queries a boolean; inner_size and
//       outer_size {width, height} and inner_position and outer_position
//       {x, y} in physical pixels; scale_factor a number; title a text; theme
//       "light" or "dark"; current_monitor and primary_monitor a monitor
//       record or null; get_all_windows the labels.
//   plugin:event|listen {event, target: {kind: "Any"} | {kind, label}, handler}
//       -> the listener id; handler is a callback id of the bridge object,
//       which then receives {event, id, payload} for each event.
//   plugin:event|unlisten {event, eventId} -> null
//   plugin:event|emit {event, payload}; emit_to {target, event, payload} -> null
//   plugin:app|name, version, identifier, bundle_type, shell_version,
//       supports_multiple_windows
//   plugin:resources|close {rid} -> null
//
// Allowed commands of the configuration that this shell does not offer
// (menus, tray, images, paths, application listeners, the page's own
// global-shortcut commands) are answered "Command {} is not supported by this
// shell".

#include <memory>
#include <vector>

#include "shell/plugin.hpp"

namespace ostrel::shell {

std::vector<std::unique_ptr<Plugin>> make_builtin_plugins();

}  // namespace ostrel::shell
