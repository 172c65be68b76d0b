#pragma once
// The page side of the speech-recognition service: the Web Speech API's
// SpeechRecognition class (also named webkitSpeechRecognition), defined for
// the application's own page before its scripts run. It is an EventTarget
// with the attributes lang, continuous, interimResults and maxAlternatives,
// the methods start(), stop() and abort(), and the events start, audiostart,
// speechstart, speechend, audioend, result, nomatch, error and end, both as
// listeners and as on... properties.
//
// The native side decides every event and its order; this script only turns
// them into DOM events. Each start() gets a session number of this page;
// the calls of one object reach the native side in order, after the
// script's listener for the event "speech-recognition" is in place. A
// result event carries the changed results from resultIndex on, which
// replace the tail of the object's result list. end makes the object
// startable again before its listeners run, so an end handler may call
// start().

#include <string_view>

namespace ostrel::shell {

inline constexpr std::string_view kSpeechRecognitionScript = R"JS((function () {
  'use strict';
  const bridge = window.__OSTREL__;
  if (!bridge || typeof EventTarget !== 'function') return;
  const COMMAND = 'plugin:speech-recognition|';
  const EVENT = 'speech-recognition';
  const TYPES = ['start', 'audiostart', 'speechstart', 'speechend', 'audioend', 'result',
                 'nomatch', 'error', 'end'];
  const states = new WeakMap();
  const sessions = new Map();
  let nextSession = 1;
  let listening = null;

  function listen() {
    if (!listening) {
      const handler = bridge.transformCallback(function (message) {
        const event = message && message.payload;
        const target = event && sessions.get(event.session);
        if (target) deliver(target, event);
      });
      listening = bridge.invoke('plugin:event|listen',
                                { event: EVENT, target: { kind: 'Any' }, handler: handler });
    }
    return listening;
  }

  // A read-only list with length, item() and indexes, like the standard's lists.
  function indexed(items, fields) {
    const list = Object.assign({}, fields);
    items.forEach(function (item, i) { list[i] = item; });
    list.length = items.length;
    list.item = function (index) {
      const i = index >>> 0;
      return i < items.length ? items[i] : null;
    };
    list[Symbol.iterator] = function () { return items[Symbol.iterator](); };
    return Object.freeze(list);
  }

  function resultOf(result) {
    const alternatives = (Array.isArray(result.alternatives) ? result.alternatives : [])
        .map(function (a) {
          return Object.freeze({ transcript: String(a.transcript), confidence: Number(a.confidence) });
        });
    return indexed(alternatives, { isFinal: !!result.isFinal });
  }

  // An event with read-only fields of its own (resultIndex and results; error
  // and message).
  function eventWith(type, fields) {
    const event = new Event(type);
    Object.keys(fields).forEach(function (name) {
      Object.defineProperty(event, name, { value: fields[name], enumerable: true });
    });
    return event;
  }

  function deliver(target, event) {
    const state = states.get(target);
    if (!state || state.session !== event.session) return;
    let dom;
    if (event.type === 'result' || event.type === 'nomatch') {
      const index = Math.min(Number(event.resultIndex) >>> 0, state.results.length);
      const changed = Array.isArray(event.results) ? event.results.map(resultOf) : [];
      state.results.splice.apply(state.results,
                                 [index, state.results.length - index].concat(changed));
      dom = eventWith(event.type, { resultIndex: index, results: indexed(state.results.slice(), {}) });
    } else if (event.type === 'error') {
      dom = eventWith('error', { error: String(event.error), message: String(event.message || '') });
    } else if (event.type === 'end') {
      state.session = 0;
      sessions.delete(event.session);
      dom = new Event('end');
    } else if (TYPES.indexOf(event.type) >= 0) {
      dom = new Event(event.type);
    } else {
      return;
    }
    target.dispatchEvent(dom);
  }

  // Sends one call of the object after the ones before it. A start that the
  // native side does not take ends the session here.
  function send(target, command, args) {
    const state = states.get(target);
    state.queue = state.queue.then(listen).then(function () {
      return bridge.invoke(COMMAND + command, args);
    }).then(function () {}, function (error) {
      if (command !== 'start') return;
      deliver(target, { session: args.session, type: 'error', error: 'service-not-allowed',
                        message: String(error) });
      deliver(target, { session: args.session, type: 'end' });
    });
  }

  function stateOf(object) {
    const state = states.get(object);
    if (!state) throw new TypeError('Illegal invocation');
    return state;
  }

  class SpeechRecognition extends EventTarget {
    constructor() {
      super();
      states.set(this, {
        session: 0, results: [], queue: Promise.resolve(), handlers: new Map(),
        lang: '', continuous: false, interimResults: false, maxAlternatives: 1
      });
    }
    get lang() { return stateOf(this).lang; }
    set lang(value) { stateOf(this).lang = String(value); }
    get continuous() { return stateOf(this).continuous; }
    set continuous(value) { stateOf(this).continuous = !!value; }
    get interimResults() { return stateOf(this).interimResults; }
    set interimResults(value) { stateOf(this).interimResults = !!value; }
    get maxAlternatives() { return stateOf(this).maxAlternatives; }
    set maxAlternatives(value) { stateOf(this).maxAlternatives = value >>> 0; }

    start() {
      const state = stateOf(this);
      if (state.session !== 0) {
        throw new DOMException('Speech recognition has already started.', 'InvalidStateError');
      }
      const session = nextSession++;
      state.session = session;
      state.results = [];
      sessions.set(session, this);
      const root = document.documentElement;
      send(this, 'start', {
        session: session, lang: state.lang, documentLang: root ? root.lang : '',
        continuous: state.continuous, interimResults: state.interimResults
      });
    }
    stop() {
      const state = stateOf(this);
      if (state.session !== 0) send(this, 'stop', { session: state.session });
    }
    abort() {
      const state = stateOf(this);
      if (state.session !== 0) send(this, 'abort', { session: state.session });
    }
  }

  TYPES.forEach(function (type) {
    Object.defineProperty(SpeechRecognition.prototype, 'on' + type, {
      configurable: true,
      enumerable: true,
      get: function () { return stateOf(this).handlers.get(type) || null; },
      set: function (value) {
        const handlers = stateOf(this).handlers;
        const first = !handlers.has(type);
        handlers.set(type, typeof value === 'function' ? value : null);
        if (first) {
          // Registered once, where the handler was first set.
          this.addEventListener(type, function (event) {
            const handler = handlers.get(type);
            if (handler) return handler.call(this, event);
          });
        }
      }
    });
  });

  ['SpeechRecognition', 'webkitSpeechRecognition'].forEach(function (name) {
    Object.defineProperty(window, name,
                          { value: SpeechRecognition, writable: true, configurable: true });
  });
})();
)JS";

}  // namespace ostrel::shell
