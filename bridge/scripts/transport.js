// The transport: sends a command message over the ipc:// scheme, or, once the scheme has
// failed in this document, as a posted message. The invoke key is a constant of this closure;
// no global and no global function's source shows it.
(function () {
  'use strict';
  const invokeKey = '@INVOKE_KEY@';
  const osName = 'linux';
  const fetchChannelDataCommand = 'plugin:__BRIDGE_CHANNEL__|fetch';
  const internals = window.__BRIDGE_INTERNALS__;
  let useCustomProtocol = true;
  // Set while the document is being left: the engine then aborts the pending requests, which
  // says nothing about the scheme, and resending them would run their commands twice. The
  // engine aborts them right after beforeunload; should the navigation not happen after all,
  // the flag clears again.
  let leaving = false;
  window.addEventListener('beforeunload', () => {
    leaving = true;
    setTimeout(() => { leaving = false; }, 1000);
  });
  window.addEventListener('pagehide', () => { leaving = true; });

  function replacer(_key, value) {
    if (value instanceof Map) {
      return Object.fromEntries(value.entries());
    }
    if (value instanceof Uint8Array) {
      return Array.from(value);
    }
    if (value instanceof ArrayBuffer) {
      return Array.from(new Uint8Array(value));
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
    if (depth > 64 || value instanceof Map || value instanceof ArrayBuffer || ArrayBuffer.isView(value) ||
        typeof value.toJSON === 'function' || '__BRIDGE_TO_IPC_KEY__' in value) {
      return false;
    }
    if (Array.isArray(value)) {
      for (let i = 0; i < value.length; i++) {
        const item = value[i];
        if (item !== null && typeof item === 'object' && !isPlain(item, depth + 1)) {
          return false;
        }
      }
      return true;
    }
    for (const key of Object.keys(value)) {
      const item = value[key];
      if (item !== null && typeof item === 'object' && !isPlain(item, depth + 1)) {
        return false;
      }
    }
    return true;
  }

  function stringify(value) {
    return isPlain(value, 0) ? JSON.stringify(value) : JSON.stringify(value, replacer);
  }

  function encodePayload(payload) {
    if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload)) {
      return { contentType: 'application/octet-stream', body: payload };
    }
    if (Array.isArray(payload)) {
      return { contentType: 'application/octet-stream', body: Uint8Array.from(payload) };
    }
    return { contentType: 'application/json', body: stringify(payload) };
  }

  function sendFallback(message) {
    const options = Object.assign({}, message.options || {});
    options.customProtocolIpcBlocked = !useCustomProtocol;
    const record = {
      cmd: message.cmd,
      callback: message.callback,
      error: message.error,
      payload: message.payload === undefined ? null : message.payload,
      options: options,
      __BRIDGE_INVOKE_KEY__: invokeKey,
    };
    window.ipc.postMessage(stringify(record));
  }

  function decodeResponse(response) {
    const contentType = (response.headers.get('Content-Type') || '').split(',')[0];
    if (contentType === 'application/json') {
      return response.json();
    }
    if (contentType === 'text/plain') {
      return response.text();
    }
    return response.arrayBuffer();
  }

  function sendScheme(message) {
    const encoded = encodePayload(message.payload);
    const extra = message.options && message.options.headers;
    let headers;
    if (extra) {
      // The page's headers first; ours replace any of the same name, whatever its case.
      headers = new Headers(extra);
      headers.set('Content-Type', encoded.contentType);
      headers.set('Bridge-Callback', String(message.callback));
      headers.set('Bridge-Error', String(message.error));
      headers.set('Bridge-Invoke-Key', invokeKey);
    } else {
      headers = {
        'Content-Type': encoded.contentType,
        'Bridge-Callback': String(message.callback),
        'Bridge-Error': String(message.error),
        'Bridge-Invoke-Key': invokeKey,
      };
    }
    const url = 'ipc://localhost/' + encodeURIComponent(message.cmd);
    fetch(url, { method: 'POST', body: encoded.body, headers: headers }).then(
      (response) => {
        const id = response.headers.get('Bridge-Response') === 'ok' ? message.callback : message.error;
        decodeResponse(response).then(
          (value) => internals.runCallback(id, value),
          (error) => console.error(error));
      },
      () => {
        if (leaving) {
          return;
        }
        // The scheme is unusable in this document (a content security policy, say): from
        // now on every message goes the posted way, starting with this one.
        useCustomProtocol = false;
        sendFallback(message);
      });
  }

  function postMessage(message) {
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
