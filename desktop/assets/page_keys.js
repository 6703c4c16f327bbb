// Reports Alt with an arrow key to the shell once the page has had it: the engine keeps these
// keys for scrolling, so the shell never sees them otherwise. Runs in a script world of the
// shell's own; the page can neither see nor call the handler. A key the page cancelled (in
// any of its handlers, which may run after this one) is not reported.
(function () {
  const handler = window.webkit.messageHandlers.zarnPageKeys;
  window.addEventListener("keydown", function (event) {
    if (!event.altKey || (event.key !== "ArrowLeft" && event.key !== "ArrowRight")) {
      return;
    }
    const held = (event.ctrlKey ? "c" : "") + (event.shiftKey ? "s" : "") + "a" + (event.metaKey ? "m" : "");
    // After the whole dispatch: every handler of the page has decided by then.
    setTimeout(function () {
      if (!event.defaultPrevented) {
        handler.postMessage(event.key + " " + held);
      }
    }, 0);
  });
})();
