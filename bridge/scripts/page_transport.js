// The page side of the transport: encodes each command message and hands it to the transport
// in the bridge's own script world, as a DOM event on the document (the one thing both worlds
// share). The invoke key never comes here: the bridge's world adds it, so nothing page code
// replaces or hooks in this world can see it. Answers come back the same way.
(function () {
  'use strict';
  const internals = window.__BRIDGE_INTERNALS__;
  const requestEvent = '__bridge_request__';
  const answerEvent = '__bridge_answer__';

  // Captured before any page script runs, so page code replacing them later does not change
  // how messages are built.
  const apply = Reflect.apply;
  const doc = document;
  const dispatchEvent = EventTarget.prototype.dispatchEvent;
  const addEventListener = EventTarget.prototype.addEventListener;
  const CustomEventClass = CustomEvent;
  const EventSourceClass = EventSource;
  const closeEventSource = EventSource.prototype.close;
  const HeadersClass = Headers;
  const headersForEach = Headers.prototype.forEach;
  const jsonStringify = JSON.stringify;
  const objectKeys = Object.keys;
  const defineProperty = Object.defineProperty;
  const objectCreate = Object.create;
  const objectFromEntries = Object.fromEntries;
  const isArray = Array.isArray;
  const arrayFrom = Array.from;
  const isView = ArrayBuffer.isView;
  const MapClass = Map;
  const mapEntries = Map.prototype.entries;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const ArrayBufferClass = ArrayBuffer;
  const Uint8ArrayClass = Uint8Array;
  const uint8From = Uint8Array.from.bind(Uint8Array);
  const encodeComponent = encodeURIComponent;
  const toText = String;

  let useCustomProtocol = true;
  // Messages sent over the scheme, until the bridge's world answers them: one that fails
  // there is sent again over the fallback.
  const pending = new MapClass();
  let nextSequence = 0;

  function replacer(_key, value) {
    if (value instanceof MapClass) {
      return objectFromEntries(apply(mapEntries, value, []));
    }
    if (value instanceof Uint8ArrayClass) {
      return arrayFrom(value);
    }
    if (value instanceof ArrayBufferClass) {
      return arrayFrom(new Uint8ArrayClass(value));
    }
    if (value !== null && typeof value === 'object' && '__BRIDGE_TO_IPC_KEY__' in value &&
        typeof value.__BRIDGE_TO_IPC_KEY__ === 'function') {
      return value.__BRIDGE_TO_IPC_KEY__();
    }
    return value;
  }

  // True when JSON.stringify needs no replacer for `value`: nothing below it is a Map, binary
  // data, an object with its own serialization hook or one with toJSON. Strings are leaves,
  // so the walk costs as much as the number of members, never the length of the text. The
  // engine serializes much faster without a replacer (tens of milliseconds for 64 MiB).
  function isPlain(value, depth) {
    if (value === null || typeof value !== 'object') {
      return true;
    }
    if (depth > 64 || value instanceof MapClass || value instanceof ArrayBufferClass || isView(value) ||
        typeof value.toJSON === 'function' || '__BRIDGE_TO_IPC_KEY__' in value) {
      return false;
    }
    if (isArray(value)) {
      for (let i = 0; i < value.length; i++) {
        const item = value[i];
        if (item !== null && typeof item === 'object' && !isPlain(item, depth + 1)) {
          return false;
        }
      }
      return true;
    }
    for (const key of objectKeys(value)) {
      const item = value[key];
      if (item !== null && typeof item === 'object' && !isPlain(item, depth + 1)) {
        return false;
      }
    }
    return true;
  }

  function stringify(value) {
    return isPlain(value, 0) ? jsonStringify(value) : jsonStringify(value, replacer);
  }

  function encodePayload(payload) {
    if (payload instanceof ArrayBufferClass || isView(payload)) {
      return { contentType: 'application/octet-stream', body: payload };
    }
    if (isArray(payload)) {
      return { contentType: 'application/octet-stream', body: uint8From(payload) };
    }
    return { contentType: 'application/json', body: stringify(payload) };
  }

  function hand(detail) {
    apply(dispatchEvent, doc, [new CustomEventClass(requestEvent, { detail: detail })]);
  }

  // The bridge's world is exempt from the page's content security policy, so whether the
  // page's own policy lets it connect to the scheme is asked here, in the page's world. An
  // event source is checked against the same directive as fetch when it is created, and one
  // closed at once never connects.
  function schemeBlockedByPolicy() {
    try {
      apply(closeEventSource, new EventSourceClass('ipc://localhost/'), []);
      return false;
    } catch (_error) {
      return true;
    }
  }

  // A copy of the page's own members of `source` in an object without a prototype, defined
  // rather than assigned, so no setter, getter or toJSON of Object.prototype takes part.
  function ownCopy(source) {
    const copy = objectCreate(null);
    if (source !== null && source !== undefined) {
      for (const name of objectKeys(source)) {
        defineProperty(copy, name, { value: source[name], writable: true, enumerable: true, configurable: true });
      }
    }
    return copy;
  }

  function sendFallback(message) {
    const options = ownCopy(message.options);
    options.customProtocolIpcBlocked = !useCustomProtocol;
    const record = objectCreate(null);
    record.cmd = message.cmd;
    record.callback = message.callback;
    record.error = message.error;
    record.payload = message.payload === undefined ? null : message.payload;
    record.options = options;
    hand({ text: stringify(record) });
  }

  function sendScheme(message) {
    const encoded = encodePayload(message.payload);
    const extra = message.options && message.options.headers;
    let headers = null;
    if (extra) {
      // The page's headers, read here as the engine reads them; the bridge's world sets its own
      // over them.
      headers = [];
      apply(headersForEach, new HeadersClass(extra), [(value, name) => { headers[headers.length] = [name, value]; }]);
    }
    const sequence = ++nextSequence;
    apply(mapSet, pending, [sequence, message]);
    hand({
      sequence: sequence,
      path: encodeComponent(message.cmd),
      callback: toText(message.callback),
      error: toText(message.error),
      contentType: encoded.contentType,
      body: encoded.body,
      headers: headers,
    });
  }

  apply(addEventListener, doc, [answerEvent, (event) => {
    const answer = event.detail;
    if (answer === null || typeof answer !== 'object') {
      return;
    }
    if (answer.sequence !== undefined) {
      const message = apply(mapGet, pending, [answer.sequence]);
      apply(mapDelete, pending, [answer.sequence]);
      if (answer.failed) {
        if (message !== undefined) {
          // The scheme is unusable in this document: from now on every message goes the
          // posted way, starting with this one.
          useCustomProtocol = false;
          sendFallback(message);
        }
        return;
      }
    }
    internals.runCallback(answer.id, answer.value);
  }]);

  function postMessage(message) {
    if (useCustomProtocol && message.cmd !== undefined && schemeBlockedByPolicy()) {
      useCustomProtocol = false;
    }
    if (useCustomProtocol && message.cmd !== undefined) {
      sendScheme(message);
    } else {
      sendFallback(message);
    }
  }

  Object.defineProperty(internals, 'postMessage', {
    value: postMessage,
    writable: false,
    configurable: false,
    enumerable: true,
  });
})();
