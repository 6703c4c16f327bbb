// The page's alert and confirm go through the dialog service instead of the engine's own
// dialogs. The argument is converted with its toString(), so a missing one throws.
(function () {
  'use strict';
  var invoke = window.__BRIDGE_INTERNALS__.invoke;

  window.alert = function (message) {
    // Returns at once; neither the answer nor a refusal reaches the caller.
    invoke('plugin:dialog|message', { message: message.toString() }).catch(function () {});
  };

  // Nothing in this shell can confirm, so the answer is "no", at once and without a dialog.
  // It is a plain false, not a promise: a promise is truthy, and page code written as
  // `if (confirm('Delete?'))` would go ahead without asking. Code that awaits it gets false.
  window.confirm = function () {
    return false;
  };
})();
