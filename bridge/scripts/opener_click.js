// Link clicks that ask for a new tab (target "_blank", or Ctrl or Shift held) are handed to
// the desktop's default handler through the opener service instead of the window.
(function () {
  'use strict';
  var invoke = window.__BRIDGE_INTERNALS__.invoke;
  var handled = ['http:', 'https:', 'mailto:', 'tel:'];

  function nearestLink(event) {
    var path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node && typeof node.nodeName === 'string' && node.nodeName.toUpperCase() === 'A') {
        return node;
      }
    }
    return null;
  }

  // An HTML link gives its resolved href as a string; an SVG link gives an animated value.
  function hrefOf(link) {
    var href = link.href;
    if (href && typeof href === 'object' && typeof href.baseVal === 'string') {
      href = href.baseVal;
    }
    return typeof href === 'string' ? href : '';
  }

  // Likewise for the target: an SVG link's `target` is an animated value, not the text.
  function targetOf(link) {
    var target = link.target;
    if (target && typeof target === 'object' && typeof target.baseVal === 'string') {
      target = target.baseVal;
    }
    return typeof target === 'string' ? target : '';
  }

  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) {
      return;
    }
    var link = nearestLink(event);
    if (!link) {
      return;
    }
    var href = hrefOf(link);
    if (!href) {
      return;
    }
    if (targetOf(link) !== '_blank' && !event.ctrlKey && !event.shiftKey) {
      return;
    }
    var url;
    try {
      url = new URL(href, document.baseURI);
    } catch (e) {
      return;
    }
    if (handled.indexOf(url.protocol) === -1) {
      return;
    }
    event.preventDefault();
    // Not awaited: the desktop opens the link on its own time.
    invoke('plugin:opener|open_url', { url: url.href }).catch(function () {});
  });
})();
