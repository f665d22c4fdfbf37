// SPDX-License-Identifier: MIT
// When the page draws what a write changes (its log lines, the bar).
//
// All of it is drawn in one go, four times a second at most however many
// pages went by, and between two pages: the browser's style, layout and
// paint run on the thread that also hands the engine the device's answers,
// and an answer held up behind them reads as a device that stalled, which
// costs a look at the link an answer's usual time later. So the page hands
// the engine a promise with the bar's progress, and the engine sends its
// next page once the frame is drawn: a drawing then costs one frame, once.
// Where a frame takes long (a slow or emulated machine), the drawings are
// spaced out to fifty times a frame's own work: the work it leaves to the
// browser's other threads, which hold up answers all the same, grows with
// it. A line a page, each its own DOM change and screen-reader
// announcement, would cost more than the page.
//
// The clock and the frames are passed in, so that Node can run this with a
// fake clock:
//   clock.now()                  milliseconds, as performance.now()
//   clock.setTimeout(fn, ms), clock.clearTimeout(id)
//   clock.nextFrame(fn)          fn runs in the next frame, before it is drawn
//   clock.afterRendering(fn)     fn runs once the frame asked from is drawn
//   clock.visible()              whether the page is shown (a hidden one
//                                draws no frame)
// `render(lines, progress)` draws the lines that came and the bar's
// progress ({position, maximum}, or null when it did not change).
export const DRAW_EVERY_MS = 250;
export const FRAME_SHARE = 0.02;
// A frame that does not come (a page hidden meanwhile draws none) holds no
// page longer than this.
export const FRAME_WAIT_MS = 1000;

export function makeDrawing(clock, render) {
  const pendingLines = [];
  let progressDue = null;
  let drawTimer = null; // draws what came after the last drawing if no event draws it
  let drawing = null; // the promise of the frame being drawn, if one is
  let drawnAt = -Infinity;
  let drawEveryMs = DRAW_EVERY_MS;
  // The work of the last frames drawn: the least of three is the machine's,
  // one long frame (the first after a click restyles the page) is not.
  const frameCosts = [];

  function draw() {
    clock.clearTimeout(drawTimer);
    drawTimer = null;
    drawnAt = clock.now();
    if (pendingLines.length === 0 && progressDue === null) return;
    const progress = progressDue;
    progressDue = null;
    render(pendingLines.splice(0), progress);
  }

  // Draws in the next frame; resolves once that frame is drawn.
  function drawInNextFrame() {
    let over = false;
    return new Promise((resolve) => {
      // `frameMs`: how long the frame took from its callback to its end.
      const done = (frameMs) => {
        clock.clearTimeout(late);
        if (frameMs !== null) {
          frameCosts.push(frameMs);
          if (frameCosts.length > 3) frameCosts.shift();
          if (frameCosts.length === 3) drawEveryMs = Math.max(DRAW_EVERY_MS, Math.min(...frameCosts) / FRAME_SHARE);
        }
        if (over) return; // the frame came after its wait ran out
        over = true;
        drawing = null;
        if (frameMs === null) {
          draw(); // drawn whenever frames come again
          // A page still shown whose frames take this long is drawn seldom.
          if (clock.visible()) drawEveryMs = Math.max(drawEveryMs, FRAME_WAIT_MS / FRAME_SHARE);
        }
        resolve();
        // What came during the frame is drawn even if no event follows.
        if ((pendingLines.length > 0 || progressDue !== null) && drawTimer === null) {
          drawTimer = clock.setTimeout(draw, drawEveryMs);
        }
      };
      const late = clock.setTimeout(() => done(null), FRAME_WAIT_MS);
      clock.nextFrame(() => {
        const start = clock.now();
        draw();
        clock.afterRendering(() => done(clock.now() - start));
      });
    });
  }

  // Called as the engine tells of a line or of its progress, between two
  // pages; the engine waits for the promise it returns, if any.
  function drawSoon() {
    if (drawing !== null) return drawing;
    const since = clock.now() - drawnAt;
    if (since < drawEveryMs) {
      // Later than the next page's event would draw it: while pages go by,
      // they draw; this is for a line after which none comes.
      if (drawTimer === null) drawTimer = clock.setTimeout(draw, drawEveryMs + DRAW_EVERY_MS - since);
      return null;
    }
    if (!clock.visible()) {
      draw();
      return null;
    }
    drawnAt = clock.now(); // no second frame asked for meanwhile
    drawing = drawInNextFrame();
    return drawing;
  }

  return {
    addLine(line) {
      pendingLines.push(line);
      drawSoon();
    },
    // The engine waits for the promise it gives, if any.
    setProgress(position, maximum) {
      progressDue = {position, maximum};
      return drawSoon();
    },
    // Everything that came, now (a command's end).
    drawNow: draw,
    // How far apart drawings are now.
    get drawEveryMs() {
      return drawEveryMs;
    },
  };
}
