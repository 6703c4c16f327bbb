// The transport, in the bridge's own script world. Page code cannot run in this world: its
// globals, prototypes and the message handler below are this world's own, so nothing the page
// replaces or hooks is ever called with the invoke key, which is a constant of this closure.
// The page side (page_transport.js) hands each encoded message over as a DOM event on the
// document; this world adds the key, sends it over the ipc:// scheme or as a posted message,
// and hands the answer back the same way.
//
// A small call (JSON text carried inside the request's event, no headers of the page's own,
// callback ids made of digits) goes in one hop instead: posted to the reply-capable handler
// `bridgeCall`, which exists only in this world, as the very scheme request it stands for
// (path, headers, body); the shell parses and answers it as it would the scheme request, and
// the message's promise brings the response back. A posted message costs about half a scheme
// request in the engine. Everything else (bytes, large bodies, the page's own headers, the
// channel-data fetches) still goes over the scheme.
//
// The shell's evaluated replies run here too, through this world's own
// `window.__BRIDGE_INTERNALS__`. They reach the page in the order the shell sent them, also
// when a value has to be fetched first: a channel's end marker never overtakes its values.
(function () {
  'use strict';
  const invokeKey = '@INVOKE_KEY@';
  const osName = 'linux';
  const fetchChannelDataCommand = 'plugin:__BRIDGE_CHANNEL__|fetch';
  const requestEvent = '__bridge_request__';
  const bodyEvent = '__bridge_request_body__';
  const postEvent = '__bridge_post__';
  const answerEvent = '__bridge_answer__';
  const separator = '\u0000';
  const handler = window.webkit.messageHandlers.bridge;
  const post = handler.postMessage.bind(handler);
  const keyMember = '{"__BRIDGE_INVOKE_KEY__":' + JSON.stringify(invokeKey);
  const callHandler = window.webkit.messageHandlers.bridgeCall;
  const call = callHandler ? callHandler.postMessage.bind(callHandler) : null;
  const digits = /^[0-9]+$/;
  // The transport the page side chose last; this world's own channel-data fetches follow it.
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

  function answer(detail) {
    document.dispatchEvent(new CustomEvent(answerEvent, { detail: detail }));
  }

  // A posted message: the page side's JSON text of the record, with the key put in front of
  // its members, so nothing in the page's text can reach it.
  function postText(text) {
    if (typeof text !== 'string' || text[0] !== '{') {
      return;
    }
    post(keyMember + (text === '{}' ? '}' : ',' + text.slice(1)));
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

  // Sends one request over the scheme; `done(ok, response)` gets the answer, `failed()` runs
  // when the scheme could not be used at all.
  function schemeRequest(path, contentType, body, extraHeaders, callback, error, done, failed) {
    let headers;
    if (extraHeaders) {
      // The page's headers first; ours replace any of the same name, whatever its case.
      headers = new Headers(extraHeaders);
      headers.set('Content-Type', contentType);
      headers.set('Bridge-Callback', callback);
      headers.set('Bridge-Error', error);
      headers.set('Bridge-Invoke-Key', invokeKey);
    } else {
      headers = {
        'Content-Type': contentType,
        'Bridge-Callback': callback,
        'Bridge-Error': error,
        'Bridge-Invoke-Key': invokeKey,
      };
    }
    fetch('ipc://localhost/' + path, { method: 'POST', body: body, headers: headers }).then(
      (response) => done(response.headers.get('Bridge-Response') === 'ok', response),
      () => {
        if (!leaving) {
          failed();
        }
      });
  }

  // The scheme request of `schemeRequest` for a JSON body and only our own headers, in one
  // hop: fields separated by NUL, the path, then header names and values, then the body.
  // `done(reply)` gets the shell's answer, a text "<o|e><j|t|b><body>": success or not as the
  // scheme's Bridge-Response says, then JSON, plain text or Base64 of bytes. A call the shell drops unanswered settles with undefined and is sent again over the
  // scheme.
  function callRequest(path, body, callback, error, done, failed) {
    call(path + separator + 'Content-Type' + separator + 'application/json' + separator + 'Bridge-Callback' +
      separator + callback + separator + 'Bridge-Error' + separator + error + separator + 'Bridge-Invoke-Key' +
      separator + invokeKey + separator + 'Origin' + separator + location.origin + separator + body).then(
      (reply) => {
        if (typeof reply !== 'string') {
          if (!leaving) {
            failed();
          }
          return;
        }
        done(reply);
      },
      () => {
        if (!leaving) {
          failed();
        }
      });
  }

  function answerCall(sequence, callback, error, reply) {
    const id = reply[0] === 'o' ? callback : error;
    if (reply[1] === 'b') {
      const text = atob(reply.slice(2));
      const bytes = new Uint8Array(text.length);
      for (let i = 0; i < text.length; i++) {
        bytes[i] = text.charCodeAt(i);
      }
      answer({ sequence: sequence, id: +id, value: bytes.buffer });
      return;
    }
    answer(reply[1] + sequence + '|' + id + '|' + reply.slice(2));
  }

  // A scheme answer for the page side: JSON and plain text pass as text, which crosses to the
  // page's world uncopied, and is read there; bytes pass as a clone.
  function answerPage(sequence, id, response) {
    const contentType = (response.headers.get('Content-Type') || '').split(',')[0];
    const kind = contentType === 'application/json' ? 'j' : (contentType === 'text/plain' ? 't' : '');
    if (kind === '') {
      // The page side looks callbacks up by number; `id` is still the text of the request.
      response.arrayBuffer().then((value) => answer({ sequence: sequence, id: +id, value: value }),
        (reason) => console.error(reason));
      return;
    }
    response.text().then((text) => answer(kind + sequence + '|' + id + '|' + text), (reason) => console.error(reason));
  }

  // A scheme request from the page side: its fields, then its headers' names and values, then
  // its body when that is small JSON text ("i"); otherwise ("s") the body follows in the next
  // event.
  function sendRequest(fields, headersEnd, body) {
    const sequence = fields[0];
    const callback = fields[2];
    const error = fields[3];
    const contentType = fields[4] === 'application/octet-stream' ? fields[4] : 'application/json';
    if (call !== null && fields[5] === 'i' && headersEnd <= 6 && digits.test(callback) && digits.test(error)) {
      // A call the shell lets go unanswered (while a popup shares this page's handlers, a
      // posted call cannot say which view sent it) goes again over the scheme, whose request
      // names its view.
      callRequest(fields[1], body, callback, error, (reply) => answerCall(sequence, callback, error, reply),
        () => schemeRequest(fields[1], contentType, body, null, callback, error,
          (ok, response) => answerPage(sequence, ok ? callback : error, response),
          () => answer('f' + sequence + '|')));
      return;
    }
    let headers = null;
    if (headersEnd > 6) {
      headers = [];
      for (let i = 6; i + 1 < headersEnd; i += 2) {
        headers.push([fields[i], fields[i + 1]]);
      }
    }
    schemeRequest(fields[1], contentType, body, headers, callback, error,
      (ok, response) => answerPage(sequence, ok ? callback : error, response),
      () => answer('f' + sequence + '|'));
  }

  let awaiting = null;
  document.addEventListener(requestEvent, (event) => {
    awaiting = null;
    const fields = typeof event.detail === 'string' ? event.detail.split(separator) : null;
    if (fields === null || fields.length < 6) {
      return;
    }
    if (fields[5] === 'i') {
      sendRequest(fields, fields.length - 1, fields[fields.length - 1]);
    } else {
      awaiting = fields;
    }
  });
  document.addEventListener(bodyEvent, (event) => {
    const fields = awaiting;
    awaiting = null;
    if (fields !== null) {
      sendRequest(fields, fields.length, event.detail);
    }
  });
  document.addEventListener(postEvent, (event) => {
    useCustomProtocol = false;
    postText(event.detail);
  });

  // Evaluated replies, in the order they were evaluated. An entry is ready at once, or once
  // the value it waits for has been fetched; entries leave the queue only from its head.
  const order = [];
  let inTurn = false;

  function drain() {
    while (order.length > 0 && order[0].ready) {
      const entry = order.shift();
      inTurn = true;
      try {
        entry.run();
      } finally {
        inTurn = false;
      }
    }
  }

  // Answers to this world's own posted requests (channel-data fetches on the fallback).
  const ownCallbacks = new Map();
  const idPool = new Uint32Array(16);
  let idNext = idPool.length;

  function ownId(callback) {
    let id;
    do {
      if (idNext === idPool.length) {
        crypto.getRandomValues(idPool);
        idNext = 0;
      }
      id = idPool[idNext++];
    } while (ownCallbacks.has(id));
    ownCallbacks.set(id, callback);
    return id;
  }

  function runCallback(id, value) {
    const own = ownCallbacks.get(id);
    if (own !== undefined) {
      own(value);
      return;
    }
    if (inTurn || order.length === 0) {
      answer({ id: id, value: value });
    } else {
      order.push({ ready: true, run: () => answer({ id: id, value: value }) });
    }
  }

  // The shell evaluates only the channel-data fetch (fetchChannelDataCommand) through this: it takes its place in the
  // order now and delivers when its value is in and every earlier reply has been delivered.
  function invoke(cmd, payload, options) {
    const entry = { ready: false, run: null };
    let handlers = null;
    order.push(entry);
    const settle = (ok, value) => {
      entry.run = () => {
        if (handlers !== null) {
          handlers[ok ? 0 : 1](value);
        }
      };
      entry.ready = true;
      drain();
    };
    const headers = (options && options.headers) || {};
    if (useCustomProtocol) {
      schemeRequest(encodeURIComponent(cmd), 'application/json', JSON.stringify(payload === undefined ? {} : payload),
        headers, '0', '0',
        (ok, response) => decodeResponse(response).then((value) => settle(ok, value), (reason) => settle(false, reason)),
        () => settle(false, 'the channel data could not be fetched'));
    } else {
      let success = 0;
      const failure = ownId((value) => {
        ownCallbacks.delete(success);
        ownCallbacks.delete(failure);
        settle(false, value);
      });
      success = ownId((value) => {
        ownCallbacks.delete(success);
        ownCallbacks.delete(failure);
        settle(true, value);
      });
      postText(JSON.stringify({
        cmd: cmd,
        callback: success,
        error: failure,
        payload: payload === undefined ? null : payload,
        options: { headers: headers, customProtocolIpcBlocked: true },
      }));
    }
    return {
      then(onSuccess, onFailure) {
        handlers = [onSuccess || (() => {}), onFailure || (() => {})];
      },
    };
  }

  Object.defineProperty(window, '__BRIDGE_INTERNALS__', {
    value: Object.freeze({ runCallback: runCallback, invoke: invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
