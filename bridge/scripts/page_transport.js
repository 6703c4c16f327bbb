// The page side of the transport: encodes each command message and hands it to the transport
// in the bridge's own script world, as DOM events on the document (the one thing both worlds
// share). The invoke key never comes here: the bridge's world adds it, so nothing page code
// replaces or hooks in this world can see it. Answers come back the same way.
//
// An event's detail crosses between the worlds unchanged when it is a string and as a
// structured clone otherwise, so everything that may be large travels as a string of its
// own: the message text, the request body, the answer's text. A small JSON body rides in the
// request's own text, so the usual call costs one event each way.
(function () {
  'use strict';
  const internals = window.__BRIDGE_INTERNALS__;
  const requestEvent = '__bridge_request__';
  const bodyEvent = '__bridge_request_body__';
  const postEvent = '__bridge_post__';
  const answerEvent = '__bridge_answer__';
  const separator = '\u0000';
  // JSON text up to this length goes inside the request's text; a longer one travels in an
  // event of its own, so the bridge's world passes it on without cutting it out of a copy.
  const inlineBodyLimit = 65536;

  // Captured before any page script runs, so page code replacing them later does not change
  // how messages are built.
  const apply = Reflect.apply;
  const doc = document;
  const dispatchEvent = EventTarget.prototype.dispatchEvent;
  const addEventListener = EventTarget.prototype.addEventListener;
  const CustomEventClass = CustomEvent;
  const EventSourceClass = EventSource;
  const closeEventSource = EventSource.prototype.close;
  const headOf = Object.getOwnPropertyDescriptor(Document.prototype, 'head').get;
  const elementsByTagName = Element.prototype.getElementsByTagName;
  const collectionLength = Object.getOwnPropertyDescriptor(HTMLCollection.prototype, 'length').get;
  const collectionItem = HTMLCollection.prototype.item;
  const HeadersClass = Headers;
  const headersForEach = Headers.prototype.forEach;
  const jsonStringify = JSON.stringify;
  const jsonParse = JSON.parse;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  const logError = console.error;
  const objectKeys = Object.keys;
  const defineProperty = Object.defineProperty;
  const objectCreate = Object.create;
  const objectFromEntries = Object.fromEntries;
  const isArray = Array.isArray;
  const isInteger = Number.isInteger;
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

  function hand(type, detail) {
    apply(dispatchEvent, doc, [new CustomEventClass(type, { detail: detail })]);
  }

  // The bridge's world is exempt from the page's content security policy, so whether the
  // page's own policy lets it connect to the scheme is asked here, in the page's world. An
  // event source is checked against the same directive as fetch when it is created, and one
  // closed at once never connects.
  function probePolicy() {
    try {
      apply(closeEventSource, new EventSourceClass('ipc://localhost/'), []);
      return false;
    } catch (_error) {
      return true;
    }
  }

  // A document's policy comes from its response, which never changes, and from meta elements
  // in its head, which the engine reads as they are inserted there. So the answer is asked
  // once and again only when the head or its meta elements are no longer those seen then.
  let probedHead;
  let probedMetas = null;
  let probedCount = -1;
  let probedLast = null;

  function metaCount() {
    return probedMetas === null ? 0 : apply(collectionLength, probedMetas, []);
  }

  function lastMeta(count) {
    return count === 0 ? null : apply(collectionItem, probedMetas, [count - 1]);
  }

  function schemeBlockedByPolicy() {
    const head = apply(headOf, doc, []);
    if (head !== probedHead) {
      probedHead = head;
      probedMetas = head ? apply(elementsByTagName, head, ['meta']) : null;
      probedCount = -1;
    }
    const count = metaCount();
    if (count === probedCount && lastMeta(count) === probedLast) {
      return false;
    }
    if (probePolicy()) {
      return true;
    }
    probedCount = count;
    probedLast = lastMeta(count);
    return false;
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
    hand(postEvent, stringify(record));
  }

  function sendScheme(message) {
    const encoded = encodePayload(message.payload);
    const extra = message.options && message.options.headers;
    // The request's fields in one text; header names and values cannot hold the separator.
    let fields = '';
    if (extra) {
      // The page's headers, read here as the engine reads them; the bridge's world sets its own
      // over them.
      apply(headersForEach, new HeadersClass(extra), [(value, name) => {
        fields += separator + name + separator + value;
      }]);
    }
    const sequence = ++nextSequence;
    apply(mapSet, pending, [sequence, message]);
    // JSON text holds no raw separator (JSON.stringify escapes control characters), so a
    // small one can close the request's text.
    const body = encoded.body;
    const inline = typeof body === 'string' && body.length <= inlineBodyLimit;
    const request = sequence + separator + encodeComponent(message.cmd) + separator + toText(message.callback) +
      separator + toText(message.error) + separator + encoded.contentType + separator + (inline ? 'i' : 's') + fields;
    if (inline) {
      hand(requestEvent, request + separator + body);
      return;
    }
    hand(requestEvent, request);
    hand(bodyEvent, body);
  }

  // Answers of the bridge's world: a text "<kind><sequence>|<id>|<value>" for a scheme answer
  // (kind "j": JSON text, "t": plain text, "f": the scheme failed, no id or value), or an
  // object {sequence, id, value} for bytes and for the shell's evaluated replies.
  function readAnswer(text) {
    const bar = apply(indexOf, text, ['|']);
    const sequence = +apply(slice, text, [1, bar]);
    const message = apply(mapGet, pending, [sequence]);
    apply(mapDelete, pending, [sequence]);
    if (text[0] === 'f') {
      if (message !== undefined) {
        // The scheme is unusable in this document: from now on every message goes the
        // posted way, starting with this one.
        useCustomProtocol = false;
        sendFallback(message);
      }
      return;
    }
    const next = apply(indexOf, text, ['|', bar + 1]);
    const id = +apply(slice, text, [bar + 1, next]);
    const value = apply(slice, text, [next + 1]);
    if (text[0] !== 'j') {
      internals.runCallback(id, value);
      return;
    }
    let parsed;
    try {
      parsed = jsonParse(value);
    } catch (error) {
      apply(logError, console, [error]);
      return;
    }
    internals.runCallback(id, parsed);
  }

  apply(addEventListener, doc, [answerEvent, (event) => {
    const answer = event.detail;
    if (typeof answer === 'string') {
      readAnswer(answer);
      return;
    }
    if (answer === null || typeof answer !== 'object') {
      return;
    }
    if (answer.sequence !== undefined) {
      apply(mapDelete, pending, [answer.sequence]);
    }
    internals.runCallback(answer.id, answer.value);
  }]);

  // An array payload is raw bytes on both transports, so each element must be a byte: one
  // that is not is refused here, with the call's own error callback, rather than wrapped
  // around into some other byte.
  function arrayPayloadFault(payload) {
    if (!isArray(payload)) {
      return null;
    }
    for (let i = 0; i < payload.length; i++) {
      const element = payload[i];
      if (!isInteger(element) || element < 0 || element > 255) {
        return 'array payload element ' + i + ' is not a byte (an integer from 0 to 255): ' +
          (typeof element === 'number' ? toText(element) : 'a value of type ' + typeof element);
      }
    }
    return null;
  }

  function postMessage(message) {
    const fault = message.cmd !== undefined ? arrayPayloadFault(message.payload) : null;
    if (fault !== null) {
      internals.runCallback(message.error, fault);
      return;
    }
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
