// The bridge's global flag and global object. The object may already exist when another
// start-up script ran first; its `plugins` member is the one place services add to.
(function () {
  'use strict';
  if (!Object.prototype.hasOwnProperty.call(window, '__BRIDGE_INTERNALS__')) {
    Object.defineProperty(window, '__BRIDGE_INTERNALS__', {
      value: { plugins: {} },
      writable: false,
      configurable: false,
      enumerable: false,
    });
  } else if (typeof window.__BRIDGE_INTERNALS__.plugins !== 'object') {
    window.__BRIDGE_INTERNALS__.plugins = {};
  }
  // The posted-message fallback: a frozen object that hands one text to the shell's "ipc"
  // message handler. The handler is captured now, before any page script can touch it.
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (handler && !Object.prototype.hasOwnProperty.call(window, 'ipc')) {
    Object.defineProperty(window, 'ipc', {
      value: Object.freeze({ postMessage: (text) => handler.postMessage(text) }),
      writable: false,
      configurable: false,
      enumerable: false,
    });
  }
  Object.defineProperty(window, 'isBridge', {
    value: true,
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
