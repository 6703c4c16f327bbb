// The page's alert and confirm go through the dialog service instead of the engine's own
// dialogs. The argument is converted with its toString(), so a missing one throws.
(function () {
  'use strict';
  var invoke = window.__BRIDGE_INTERNALS__.invoke;

  window.alert = function (message) {
    // Returns at once; neither the answer nor a refusal reaches the caller.
    invoke('plugin:dialog|message', { message: message.toString() }).catch(function () {});
  };

  window.confirm = async function (message) {
    return invoke('plugin:dialog|confirm', { message: message.toString() });
  };
})();
