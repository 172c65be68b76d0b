#pragma once
// The page side of the command bridge: one global object, defined by a user
// script before any script of the page runs.
//
//   window.__OSTREL__.invoke(cmd, args)  -> Promise
//       Calls a program command ("get_log_path") or a plug-in command
//       ("plugin:store|load"). args is a JSON object (default {}), or an
//       ArrayBuffer / typed array for a raw-bytes call. The promise resolves
//       with the command's JSON answer and rejects with its error text.
//   window.__OSTREL__.transformCallback(fn, once = false) -> number
//       Registers a page callback that native code can run (event listeners
//       pass its id as `handler` to "plugin:event|listen").
//   window.__OSTREL__.unregisterCallback(id)
//   window.__OSTREL__.runCallback(id, payload)
//       Used by native code: events arrive as runCallback(handler,
//       {event, id, payload}).
//
// Each call goes to native code as {id, cmd, args} (raw bytes as {id, cmd,
// bytes: [byte values]}) on the script message channel "ostrel"; the answer
// is {id, ok, value} or {id, ok: false, error}.

#include <string_view>

namespace ostrel::shell {

inline constexpr std::string_view kBridgeGlobal = "__OSTREL__";
inline constexpr std::string_view kBridgeChannel = "ostrel";

inline constexpr std::string_view kBridgeScript = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__OSTREL__')) return;
  var channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.ostrel;
  var nextCall = 1;
  var nextCallback = 1;
  var callbacks = new Map();
  function invoke(cmd, args) {
    if (!channel) return Promise.reject('The native bridge is not available');
    var id = nextCall++;
    if (args === undefined || args === null) args = {};
    var message = { id: id, cmd: String(cmd), args: args };
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      // Raw bytes travel as a list of byte values.
      var view = args instanceof ArrayBuffer ? new Uint8Array(args)
          : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      message = { id: id, cmd: String(cmd), bytes: Array.from(view) };
    }
    var sent;
    try {
      sent = channel.postMessage(message);
    } catch (error) {
      return Promise.reject(String(error && error.message ? error.message : error));
    }
    return Promise.resolve(sent).then(function (reply) {
      if (!reply || reply.id !== id) throw 'The native bridge answered another call';
      if (reply.ok) return reply.value;
      throw reply.error;
    }, function (error) {
      throw String(error && error.message ? error.message : error);
    });
  }
  function transformCallback(callback, once) {
    var id = nextCallback++;
    callbacks.set(id, { callback: callback, once: !!once });
    return id;
  }
  function unregisterCallback(id) {
    callbacks.delete(id);
  }
  function runCallback(id, payload) {
    var entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    if (typeof entry.callback === 'function') entry.callback(payload);
  }
  Object.defineProperty(window, '__OSTREL__', {
    value: Object.freeze({
      invoke: invoke,
      transformCallback: transformCallback,
      unregisterCallback: unregisterCallback,
      runCallback: runCallback
    }),
    writable: false,
    enumerable: false,
    configurable: false
  });
})();
)JS";

}  // namespace ostrel::shell
