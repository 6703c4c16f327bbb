// Reports each real press of a key, a mouse button or a touch to the shell, with the origin of
// the frame it happened in. The engine's clipboard request names no frame and its Permissions
// Policy does not cover reading the clipboard, so the shell takes the frame of the press that
// allowed the read. Runs in every frame, in a script world of the shell's own: the page can
// neither see nor call the handler, and cannot make an event trusted.
(function () {
  const handler = window.webkit.messageHandlers.zarnUserActivation;
  for (const type of ["pointerdown", "mousedown", "keydown", "touchstart"]) {
    window.addEventListener(type, function (event) {
      if (event.isTrusted) {
        handler.postMessage(self.origin);
      }
    }, true);
  }
})();
