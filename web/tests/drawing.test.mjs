// SPDX-License-Identifier: MIT
// The page's drawing policy (web/page/drawing.js) on a fake clock: what a
// write changes is drawn in one go a few times a second, between pages, and
// seldom where frames are slow or never come.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {pathToFileURL} from 'node:url';
import {SITE} from './engine.mjs';

// The built page's, as the browser gets it.
const {DRAW_EVERY_MS, FRAME_SHARE, FRAME_WAIT_MS, makeDrawing} =
  await import(pathToFileURL(path.join(SITE, 'drawing.js')).href);

const kFrameMs = 16;

// Time moves only when told; frames come every 16 ms, each taking
// `frameWork` ms from its callback to its end, unless `framesCome` is false.
class FakeClock {
  constructor({frameWork = 2, framesCome = true, shown = true} = {}) {
    Object.assign(this, {frameWork, framesCome, shown});
    this.time = 0;
    this.timers = new Map();
    this.nextId = 1;
    this.frameCallbacks = [];
    this.afterCallbacks = [];
  }
  now() { return this.time; }
  setTimeout(fn, ms) {
    const id = this.nextId++;
    this.timers.set(id, {at: this.time + ms, fn});
    return id;
  }
  clearTimeout(id) { this.timers.delete(id); }
  nextFrame(fn) { this.frameCallbacks.push(fn); }
  afterRendering(fn) { this.afterCallbacks.push(fn); }
  visible() { return this.shown; }

  // Runs what falls due up to `until`, in time order, letting promises settle.
  async advanceTo(until) {
    for (;;) {
      await new Promise((resolve) => setImmediate(resolve));
      const timer = [...this.timers.entries()].sort((a, b) => a[1].at - b[1].at)[0];
      const frameAt = this.framesCome && this.frameCallbacks.length > 0
        ? Math.floor(this.time / kFrameMs + 1) * kFrameMs : Infinity;
      const next = Math.min(timer ? timer[1].at : Infinity, frameAt);
      if (next > until) break;
      this.time = Math.max(this.time, next);
      if (frameAt === next) {
        for (const fn of this.frameCallbacks.splice(0)) fn();
        this.time += this.frameWork;
        for (const fn of this.afterCallbacks.splice(0)) fn();
      } else {
        this.timers.delete(timer[0]);
        timer[1].fn();
      }
    }
    this.time = Math.max(this.time, until);
    await new Promise((resolve) => setImmediate(resolve));
  }
}

function recorded(clock) {
  const drawings = [];
  const drawing = makeDrawing(clock, (lines, progress) => drawings.push({at: clock.now(), lines, progress}));
  return {drawing, drawings};
}

// A write's events as the engine gives them: a line and the bar's progress
// a page, every `everyMs`, the engine waiting for a frame when it is given
// one to wait for.
async function pages(clock, drawing, count, everyMs) {
  for (let page = 0; page < count; ++page) {
    drawing.addLine(`Page written: ${page}/${count}`);
    const frame = drawing.setProgress(page + 1, count);
    if (frame) {
      let drawn = false;
      frame.then(() => { drawn = true; });
      while (!drawn) await clock.advanceTo(clock.now() + 1);
    }
    await clock.advanceTo(clock.now() + everyMs);
  }
}

test('a write of many pages is drawn a few times a second, every line once and in order', async () => {
  const clock = new FakeClock();
  const {drawing, drawings} = recorded(clock);

  await pages(clock, drawing, 500, 2);
  await clock.advanceTo(clock.now() + 2 * DRAW_EVERY_MS);

  const seconds = clock.now() / 1000;
  assert.ok(drawings.length <= seconds * (1000 / DRAW_EVERY_MS) + 2, `${drawings.length} drawings in ${seconds} s`);
  assert.deepEqual(drawings.flatMap((d) => d.lines), Array.from({length: 500}, (_, page) => `Page written: ${page}/500`));
  assert.deepEqual(drawings.at(-1).progress, {position: 500, maximum: 500}, 'the last position is drawn');
});

test('a line after which nothing comes is drawn all the same, soon', async () => {
  const clock = new FakeClock();
  const {drawing, drawings} = recorded(clock);
  drawing.setProgress(0, 10);
  await clock.advanceTo(100);

  drawing.addLine('Corvale found.');
  const said = clock.now();
  await clock.advanceTo(said + 2 * DRAW_EVERY_MS);

  const line = drawings.find((d) => d.lines.includes('Corvale found.'));
  assert.ok(line, 'drawn');
  assert.ok(line.at - said <= 2 * DRAW_EVERY_MS, `after ${line.at - said} ms`);
});

test('slow frames space the drawings out to fifty times a frame\'s work', async () => {
  const cases = [
    {frameWork: 2, every: DRAW_EVERY_MS},
    {frameWork: 20, every: 20 / FRAME_SHARE},
  ];
  for (const c of cases) {
    const clock = new FakeClock({frameWork: c.frameWork});
    const {drawing} = recorded(clock);

    await pages(clock, drawing, 100, 50);

    assert.equal(drawing.drawEveryMs, c.every, `frames of ${c.frameWork} ms`);
  }
});

test('a frame that never comes holds the write no longer than its wait, and drawings become rare', async () => {
  const clock = new FakeClock({framesCome: false});
  const {drawing, drawings} = recorded(clock);

  const frame = drawing.setProgress(1, 10);
  assert.ok(frame, 'the engine is given a frame to wait for');
  let waited = null;
  frame.then(() => { waited = clock.now(); });
  await clock.advanceTo(2 * FRAME_WAIT_MS);

  assert.equal(waited, FRAME_WAIT_MS);
  assert.deepEqual(drawings.map((d) => d.progress), [{position: 1, maximum: 10}], 'drawn without its frame');
  assert.equal(drawing.drawEveryMs, FRAME_WAIT_MS / FRAME_SHARE);
});

test('a hidden page draws at once and gives the engine no frame to wait for', async () => {
  const clock = new FakeClock({shown: false});
  const {drawing, drawings} = recorded(clock);

  assert.equal(drawing.setProgress(3, 10), null);
  assert.deepEqual(drawings.map((d) => d.progress), [{position: 3, maximum: 10}]);
});
