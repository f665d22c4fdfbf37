// SPDX-License-Identifier: MIT
// The event loop as the page's engine waits on it, and as the tests' fake
// device answers by it: its next turn (a task of its own, without a
// timer's millisecond), how late its timers may fire, and whether its
// timers are held back (a hidden page's fire once a second at most). A
// browser's clock also has what the page's drawing (drawing.js) goes by:
// the time, timers, frames, and whether the page is seen. Whoever starts
// the engine hands it one: the page a browser's, the tests and the
// benchmarks Node's. Nothing here asks where it runs.

// A browser's: a timer set from a task that is no timer's keeps to a
// fraction of a millisecond; the next turn is a message to ourselves.
export function browserClock() {
  const waiting = [];
  const channel = new MessageChannel();
  channel.port1.onmessage = () => waiting.shift()();
  return {
    nextTask: () => new Promise((resolve) => {
      waiting.push(resolve);
      channel.port2.postMessage(null);
    }),
    timerLateMs: 0,
    held: () => document.visibilityState === 'hidden',
    now: () => performance.now(),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id),
    nextFrame: (fn) => requestAnimationFrame(fn),
    // A message sent from a frame's callback arrives after its rendering.
    afterRendering: (fn) => {
      const after = new MessageChannel();
      after.port1.onmessage = () => {
        after.port1.close();
        fn();
      };
      after.port2.postMessage(null);
    },
    visible: () => document.visibilityState === 'visible',
  };
}

// Node's: timers count whole milliseconds and may fire one late; the next
// turn is setImmediate's (a MessagePort would keep the process alive).
export function nodeClock() {
  return {
    nextTask: () => new Promise((resolve) => setImmediate(resolve)),
    timerLateMs: 1,
    held: () => false,
  };
}
