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

  function encodePayload(payload) {
    if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload)) {
      return { contentType: 'application/octet-stream', body: payload };
    }
    if (Array.isArray(payload)) {
      return { contentType: 'application/octet-stream', body: Uint8Array.from(payload) };
    }
    return { contentType: 'application/json', body: JSON.stringify(payload, replacer) };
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
    window.ipc.postMessage(JSON.stringify(record, replacer));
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
    const headers = new Headers((message.options && message.options.headers) || {});
    headers.set('Content-Type', encoded.contentType);
    headers.set('Bridge-Callback', String(message.callback));
    headers.set('Bridge-Error', String(message.error));
    headers.set('Bridge-Invoke-Key', invokeKey);
    const url = 'ipc://localhost/' + encodeURIComponent(message.cmd);
    fetch(url, { method: 'POST', body: encoded.body, headers: headers }).then(
      (response) => {
        const id = response.headers.get('Bridge-Response') === 'ok' ? message.callback : message.error;
        decodeResponse(response).then(
          (value) => internals.runCallback(id, value),
          (error) => console.error(error));
      },
      () => {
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
  Object.defineProperty(internals, 'osName', {
    value: osName,
    writable: false,
    configurable: false,
    enumerable: true,
  });
  Object.defineProperty(internals, 'fetchChannelDataCommand', {
    value: fetchChannelDataCommand,
    writable: false,
    configurable: false,
    enumerable: true,
  });
})();
