// The page bridge: the one script every page gets at document start, before its own scripts. It
// defines window.__webshell__ with invoke and listen and carries calls to the native side through
// the engine's message handler "webshell" (WebKit), or through the channel that a backend puts in
// the page before this script (WebView2). Whether a call may run is the gate's decision, not the
// script's.
//
// Each document marks its calls with a value of its own, drawn afresh when the script runs; the
// shell gives the mark back with the answer and with every event for a listener the document
// registered. A web view's next document (after a reload) numbers its calls and listeners from 1
// again: an answer or event carrying another document's mark is not this one's, and is dropped.

#include "core.hpp"

namespace webshell::detail {

const std::string_view bridge_script = R"js((function () {
  "use strict";
  if (window.__webshell__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = (handlers && handlers.webshell) || window.__webshell_channel__;
  if (!channel) return;
  var listeners = new Map();
  var nextListener = 1;
  var mark = (function () {
    var words = new Uint32Array(4);
    crypto.getRandomValues(words);
    var text = "";
    for (var i = 0; i < words.length; i++) text += ("0000000" + words[i].toString(16)).slice(-8);
    return text;
  })();

  function base64(bytes) {
    var text = "";
    for (var i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  function invoke(cmd, args) {
    var message = { cmd: String(cmd), doc: mark };
    if (args instanceof ArrayBuffer) {
      message.raw = base64(new Uint8Array(args));
    } else if (ArrayBuffer.isView(args)) {
      message.raw = base64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    } else {
      message.args = args === undefined ? {} : args;
    }
    var text;
    try {
      text = JSON.stringify(message);
    } catch (error) {
      return Promise.reject(String(error));
    }
    return channel.postMessage(text).then(function (answer) {
      var reply = JSON.parse(answer);
      if (reply.doc !== mark) return new Promise(function () {});
      if (reply.ok) return reply.value;
      throw reply.value;
    });
  }

  function listen(event, handler) {
    var name = String(event);
    var id = nextListener++;
    listeners.set(id, { event: name, handler: handler });
    return invoke("plugin:event|listen", { event: name, handler: id }).then(
      function () {
        return function unlisten() {
          if (!listeners.delete(id)) return;
          invoke("plugin:event|unlisten", { event: name, eventId: id }).catch(function () {});
        };
      },
      function (error) {
        listeners.delete(id);
        throw error;
      }
    );
  }

  function deliver(event, payload, doc) {
    if (doc !== mark) return;
    listeners.forEach(function (listener) {
      if (listener.event !== event) return;
      try {
        listener.handler(payload);
      } catch (error) {
        setTimeout(function () { throw error; });
      }
    });
  }

  var api = { invoke: invoke, listen: listen };
  Object.defineProperty(api, "__deliver", { value: deliver });
  Object.defineProperty(window, "__webshell__", { value: Object.freeze(api), enumerable: false });
})();
)js";

}  // namespace webshell::detail
