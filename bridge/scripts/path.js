// The path service publishes this platform's separators.
(function () {
  'use strict';
  window.__BRIDGE_INTERNALS__.plugins.path = Object.freeze({ sep: '/', delimiter: ':' });
})();
