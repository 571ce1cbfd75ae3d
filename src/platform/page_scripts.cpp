/*
 * Holds the two scripts that carry requests and answers between the page and the native handler.
 * The page script numbers a request, keeps its promise's functions under that number and
 * dispatches an event; the relay script adds its random life and posts the fields as strings. An
 * answer takes the way back: the relay compares the life, dispatches a reply, and the page script
 * removes the pending entry and settles it. DOM events are not queued, so the relay must be
 * listening before the first request is sent, or that promise stays pending.
 */
#include "platform/page_scripts.h"

namespace kalvo::platform {

// In the page's world, before any script of the page runs.
const std::string_view kPageBridgeScript = R"js((() => {
  "use strict";
  if (window.kalvoBridge) return;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  const send = (request) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      document.dispatchEvent(
        new CustomEvent("kalvo-bridge-request", { detail: JSON.stringify({ ...request, id }) }),
      );
    });

  document.addEventListener("kalvo-bridge-reply", (event) => {
    if (typeof event.detail !== "string") return;
    const reply = JSON.parse(event.detail);
    const waiting = pending.get(reply.id);
    if (!waiting) return;
    pending.delete(reply.id);
    if (reply.ok) waiting.resolve(reply.body);
    else waiting.reject(reply.body);
  });

  document.addEventListener("kalvo-bridge-event", (event) => {
    if (typeof event.detail !== "string") return;
    const message = JSON.parse(event.detail);
    const handlers = listeners.get(message.event);
    if (!handlers || handlers.size === 0) return;
    const payload = JSON.parse(message.payload);
    for (const handler of [...handlers]) {
      try {
        handler(payload);
      } catch (error) {
        reportError(error);
      }
    }
  });

  const windowOp = (op, attention) =>
    send({ kind: "window", op, attention: attention ?? null }).then(() => undefined);

  const bridge = {
    invoke(command, args) {
      return send({
        kind: "invoke",
        command: String(command),
        args: JSON.stringify(args === undefined ? {} : args),
      }).then((body) => JSON.parse(body));
    },
    listen(event, handler) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (payload) => handler(payload);
      listeners.get(name).add(entry);
      return Promise.resolve(() => {
        listeners.get(name)?.delete(entry);
      });
    },
    // What this shell offers beyond the bridge itself.
    capabilities: Object.freeze({ nativeNotifications: true }),
    window: Object.freeze({
      show: () => windowOp("show"),
      unminimize: () => windowOp("unminimize"),
      setFocus: () => windowOp("setFocus"),
      requestUserAttention: (kind) => windowOp("requestUserAttention", kind),
    }),
  };
  Object.defineProperty(window, "kalvoBridge", {
    value: Object.freeze(bridge),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)js";

// In the bridge world. It alone sees the native message handler. Answers come back as calls of
// `kalvoRelay.answer`, addressed to this page life: a page loaded since the request has a relay
// with another life, which drops them.
const std::string_view kRelayScript = R"js((() => {
  "use strict";
  const handler = window.webkit.messageHandlers.kalvo;
  const life = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join("-");
  const reply = (id, ok, body) =>
    document.dispatchEvent(
      new CustomEvent("kalvo-bridge-reply", { detail: JSON.stringify({ id, ok, body }) }),
    );

  document.addEventListener("kalvo-bridge-request", (event) => {
    if (typeof event.detail !== "string") return;
    let request;
    try {
      request = JSON.parse(event.detail);
    } catch {
      return;
    }
    const id = request.id;
    if (typeof id !== "number") return;
    try {
      handler.postMessage({
        life,
        id: String(id),
        kind: String(request.kind),
        command: String(request.command ?? ""),
        args: String(request.args ?? "{}"),
        op: String(request.op ?? ""),
        attention: request.attention == null ? "" : String(request.attention),
      });
    } catch (error) {
      reply(id, false, String(error && error.message ? error.message : error));
    }
  });

  globalThis.kalvoRelay = Object.freeze({
    answer(to, id, ok, body) {
      if (to !== life) return;
      reply(Number(id), ok === "true", String(body));
    },
    deliver(event, payload) {
      document.dispatchEvent(
        new CustomEvent("kalvo-bridge-event", { detail: JSON.stringify({ event, payload }) }),
      );
    },
  });
})();
)js";

// The text is fixed and the values come in as arguments, so quotes or line breaks in a body need
// no escaping. The argument names must match the ones used here. The relay turns `id` back into a
// number because the page's map tells 7 from "7", and it compares `ok` with the text "true", so a
// boolean would count as a failure.
const std::string_view kAnswerRequestCall = "kalvoRelay.answer(life, id, ok, body);";
// No life is passed: whichever page holds the relay gets the event, and one without a listener for
// it drops it. The relay wraps `payload` as a string inside another JSON text, so the page parses
// twice, the second time only when a listener exists. A payload that is not JSON throws there,
// before a handler runs.
const std::string_view kDeliverEventCall = "kalvoRelay.deliver(event, payload);";

} // namespace kalvo::platform
