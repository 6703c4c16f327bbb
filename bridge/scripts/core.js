// The page-facing bridge API: ipc, convertFileSrc, the callback registry, invoke, and the
// event part.
(function () {
  'use strict';
  const internals = window.__BRIDGE_INTERNALS__;

  function define(target, name, value) {
    Object.defineProperty(target, name, {
      value: value,
      writable: false,
      configurable: false,
      enumerable: true,
    });
  }

  function deepFreeze(object) {
    for (const key of Object.getOwnPropertyNames(object)) {
      const value = object[key];
      if (value && typeof value === 'object') {
        deepFreeze(value);
      }
    }
    return Object.freeze(object);
  }

  // Messages go straight to postMessage: there is no isolating frame in between.
  Object.defineProperty(window, '__BRIDGE_PATTERN__', {
    value: deepFreeze({ pattern: 'direct' }),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  define(internals, 'ipc', Object.freeze(function ipc(message) {
    internals.postMessage(message);
  }));

  define(internals, 'convertFileSrc', function convertFileSrc(filePath, protocol) {
    const scheme = protocol === undefined ? 'asset' : protocol;
    return scheme + '://localhost/' + encodeURIComponent(filePath);
  });

  const callbacks = new Map();

  // Callback ids are random 32-bit values from the engine's random source. They are drawn 64
  // at a time into this closure's own array, so an invoke (two ids) costs one call into the
  // engine every 32 invokes instead of two each time.
  const idPool = new Uint32Array(64);
  let idNext = idPool.length;

  function randomId() {
    if (idNext === idPool.length) {
      window.crypto.getRandomValues(idPool);
      idNext = 0;
    }
    return idPool[idNext++];
  }

  function freshId() {
    let id;
    do {
      id = randomId();
    } while (callbacks.has(id));
    return id;
  }

  function transformCallback(callback, once) {
    const id = freshId();
    callbacks.set(id, (value) => {
      if (once) {
        callbacks.delete(id);
      }
      return callback ? callback(value) : undefined;
    });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, value) {
    const callback = callbacks.get(id);
    if (callback) {
      callback(value);
    } else {
      console.warn('[bridge] no callback with id ' + id +
        '; the page was probably reloaded while the shell was still working on a call');
    }
  }

  const queue = [];
  let retry = null;

  function flushQueue() {
    if (typeof internals.ipc !== 'function') {
      return;
    }
    clearInterval(retry);
    retry = null;
    while (queue.length > 0) {
      internals.ipc(queue.shift());
    }
  }

  function send(message) {
    if (typeof internals.ipc === 'function') {
      internals.ipc(message);
      return;
    }
    queue.push(message);
    if (retry === null) {
      retry = setInterval(flushQueue, 50);
    }
  }

  function invoke(cmd, payload, options) {
    return new Promise((resolve, reject) => {
      const callback = transformCallback((result) => {
        resolve(result);
        unregisterCallback(error);
      }, true);
      const error = transformCallback((failure) => {
        reject(failure);
        unregisterCallback(callback);
      }, true);
      send({
        cmd: cmd,
        callback: callback,
        error: error,
        payload: payload === undefined ? {} : payload,
        options: options,
      });
    });
  }

  define(internals, 'transformCallback', transformCallback);
  define(internals, 'unregisterCallback', unregisterCallback);
  define(internals, 'runCallback', runCallback);
  define(internals, 'callbacks', callbacks);
  define(internals, 'invoke', invoke);

  // Events: the shell calls this function with the event data; every listener registered
  // for the event under the listeners object is called through runCallback.
  Object.defineProperty(window, '__internal_unstable_listeners_function_id__', {
    value: function (eventData) {
      const listeners = window.__internal_unstable_listeners_object_id__;
      const registered = listeners && eventData ? listeners[eventData.event] : undefined;
      if (!Array.isArray(registered)) {
        return;
      }
      for (const listener of registered) {
        const id = typeof listener === 'number' ? listener : listener && listener.handlerId;
        if (typeof id === 'number') {
          runCallback(id, eventData);
        }
      }
    },
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
